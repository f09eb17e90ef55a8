// The converter thread: runs dev-ozudiri.exe on the disc image, then reports its error or
// writes the converter stamp in one locked step. converter_thread runs on its own worker
// thread; the other functions are pure and callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared_state/shared_state.h"

// The converter's messages for the player are the standard-error lines that begin with this.
inline constexpr std::string_view CONVERTER_MESSAGE_PREFIX = "dev-ozudiri: ";
// Shown when a failed run left no such line.
inline constexpr std::string_view WRONG_DISC_TEXT =
    "That isn't the disc the game needs: it has to be the US Crash Team Racing (SCUS-94426), "
    "as a .bin with its .cue, or an .iso.";

struct ConverterJob {
    std::filesystem::path data_dir;
    std::filesystem::path game_dir;
    std::filesystem::path disc;
    SharedRef shared;
};

// `<converter_exe> <disc> <data_dir>/kart-data --all`, run in the data folder without a
// console window, with the launcher's own environment.
platform::ProcessSpec converter_command(const std::filesystem::path& data_dir,
                                        const std::filesystem::path& converter_exe,
                                        const std::filesystem::path& disc);

// The error line for a failed run: standard error decoded as UTF-8 (ill-formed bytes become
// U+FFFD), then the rest of its last line that begins exactly with "dev-ozudiri: " (a CR
// before the line feed is dropped; a final line without one keeps its CR), else the
// wrong-disc text.
std::string converter_error_text(std::string_view stderr_bytes);

// Runs the converter, waits for it and makes the error text from its output, all without
// holding the lock; then in one locked step clears SharedState::converter_running and
// either stores the error in SharedState::converter_error or, after exit code 0, writes
// kart-data/.converter with the converter's SHA-256.
void converter_thread(ConverterJob job);
