// The converter thread: runs dev-ozudiri.exe on the disc image, then reports its error or
// writes the converter stamp in one locked step. converter_thread runs on its own worker
// thread; the other functions are pure and callable from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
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

// The most bytes of a message that a run keeps: a real one is a sentence, and a converter
// may write without end.
inline constexpr std::size_t CONVERTER_MESSAGE_LIMIT = 64u << 10;

// Finds the error line of a failed run in standard error as it is read, piece by piece,
// keeping only what the message can still need: the rest of the last line so far that
// begins exactly with "dev-ozudiri: ", and the first bytes of the line being read, each
// at most `limit` bytes past the prefix. Its memory stays the same whatever the converter
// writes. One thread at a time.
class ConverterMessageScan {
public:
    explicit ConverterMessageScan(std::size_t limit = CONVERTER_MESSAGE_LIMIT) : limit_(limit) {}

    void feed(std::string_view bytes);

    // The message found in all that was fed (see converter_error_text), the last qualifying
    // line's rest cut to its first `limit` bytes, and then to whole characters, when it is
    // longer; else the wrong-disc text.
    std::string message() const;

private:
    // What a line that begins with the prefix gives: its rest, cut; `cut` when the whole
    // rest was longer than the limit.
    struct Rest {
        std::string bytes;
        bool cut = false;
    };
    Rest line_rest(bool ended) const;
    // False once the head of the line being read shows that it does not begin with the
    // prefix.
    bool line_may_qualify() const;

    std::size_t limit_;
    std::string line_;              // the head of the line being read
    std::size_t line_length_ = 0;   // its whole length so far
    std::optional<Rest> last_;      // from the last qualifying line that ended
};

// The error line for a failed run: standard error decoded as UTF-8 (ill-formed bytes become
// U+FFFD), then the rest of its last line that begins exactly with "dev-ozudiri: " (a CR
// before the line feed is dropped; a final line without one keeps its CR), else the
// wrong-disc text. A rest longer than CONVERTER_MESSAGE_LIMIT bytes is cut there.
std::string converter_error_text(std::string_view stderr_bytes);

// Writes the converter stamp, kart-data/.converter in the data folder, whole: whenever the
// process is ended, it holds its old text or the new one. Errors are ignored: without a
// stamp the updater only converts again.
void write_converter_stamp(const std::filesystem::path& data_dir, std::string_view text);

// Runs the converter, waits for it and finds the error text in its standard error as it is
// read, all without holding the lock; then in one locked step clears
// SharedState::converter_running and either stores the error in SharedState::converter_error
// or, after exit code 0, writes kart-data/.converter with the converter's SHA-256.
void converter_thread(ConverterJob job);
