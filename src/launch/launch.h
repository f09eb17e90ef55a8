// The game launch behind PLAY: records that the account row was seen, starts Brimwheel.exe
// with the environment that points it at its data and server, and closes the window, or
// shows why the game did not start. GUI thread only (game_command is pure, any thread).
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/platform.h"
#include "settings/settings.h"
#include "shared_state/shared_state.h"

class LauncherApp;
class GuiContext;

inline constexpr std::string_view WOW_DATA_SUBFOLDER = "Data";
inline constexpr std::string_view GAME_CONFIG_DIR = "velmora-config";

// `game_exe` with no arguments, run in the data folder with the launcher's environment plus
// WOW_DATA, WOW_KART_DATA, VELMORA_HOME and, when the settings have a server, WOW_HOST.
// `wow_dir` is the accepted WoW folder (never its Data subfolder).
platform::ProcessSpec game_command(const std::filesystem::path& data_dir, const Settings& settings,
                                   const std::filesystem::path& game_exe,
                                   const std::filesystem::path& wow_dir);

enum class LaunchOutcome {
    not_ready,  // no accepted WoW folder: nothing was changed, saved or shown
    started,    // the game runs; the window should close
    failed,     // SharedState::detail holds "The game didn't start: {}"
};

// The launch without the window: checks the WoW folder, sets and saves the account-seen
// flag, starts the game without waiting, and on failure stores the reason in
// SharedState::detail (the only lock it takes).
LaunchOutcome start_game(const std::filesystem::path& game_dir, const std::filesystem::path& data_dir,
                         Settings& settings, SharedState& shared);

// What a click on PLAY does: start_game, then on success marks the app launched and closes
// the window at the end of the frame.
void launch_game(LauncherApp& app, GuiContext& ctx);
