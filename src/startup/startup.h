// The launcher's entry: removes a previous launcher copy, chooses and creates the game
// folder, and runs the window. Main thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// The folder that holds the launcher, "." when its own path is unknown or has no parent.
std::filesystem::path launcher_folder(const std::optional<std::filesystem::path>& exe);

// The game folder for a launcher in `folder`: the folder itself when brimwheel.cfg or
// Brimwheel.exe is a file there (unless its defaults.cfg points at a staging server),
// else its subfolder Brimwheel.
std::filesystem::path game_dir_for(const std::filesystem::path& folder);

// game_dir_for the running launcher's folder.
std::filesystem::path game_dir();

// Writes the message to standard error and shows it in a blocking error box.
void show_error(const std::string& message);

// Loads the settings and runs the window until it closes; the shell's error otherwise.
std::expected<void, std::string> run_gui();

// The whole start: the process's exit status.
int launcher_main();
