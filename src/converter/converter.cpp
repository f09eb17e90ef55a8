#include "converter/converter.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "digest/digest.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "shared_state/names.h"

namespace {

// A path as one process argument: its bytes on Linux, UTF-8 on Windows.
std::string argument(const std::filesystem::path& path) { return platform::path_argument(path); }

}  // namespace

platform::ProcessSpec converter_command(const std::filesystem::path& data_dir,
                                        const std::filesystem::path& converter_exe,
                                        const std::filesystem::path& disc) {
    platform::ProcessSpec spec;
    spec.program = converter_exe;
    spec.working_dir = data_dir;
    spec.args = {argument(disc), argument(data_dir / CONVERTED_DIR), "--all"};
    spec.no_window = true;
    return spec;
}

std::string converter_error_text(std::string_view stderr_bytes) {
    // Line feeds and the prefix are ASCII, which no ill-formed sequence swallows: the line
    // found in the raw bytes is the line of the decoded text, and only it is decoded.
    const auto line = text::last_line_starting_with(stderr_bytes, CONVERTER_MESSAGE_PREFIX);
    if (!line) return std::string(WRONG_DISC_TEXT);
    return text::utf8_lossy(line->substr(CONVERTER_MESSAGE_PREFIX.size()));
}

void converter_thread(ConverterJob job) {
    const auto converter_exe = job.game_dir / CONVERTER_EXE;
    const auto outcome = platform::run_and_wait(converter_command(job.data_dir, converter_exe, job.disc));

    // The error text is made before the lock is taken: the window waits for that lock every
    // frame, and standard error may be huge.
    std::optional<std::string> error;
    if (!outcome)
        error = fmt::format("The converter didn't start: {}", outcome.error());
    else if (outcome->exit_code != 0)
        error = converter_error_text(outcome->err);

    // One locked step: whoever takes the lock next sees the running flag cleared together
    // with the error, or with the stamp already on disk.
    SharedState& shared = *job.shared;
    std::lock_guard lock(shared.mutex);
    shared.converter_running = false;
    if (error) {
        shared.converter_error = std::move(error);
    } else if (const auto digest = sha256_file(converter_exe)) {
        // Best effort: without a stamp the updater only converts again.
        (void)platform::write_file(job.data_dir / CONVERTED_DIR / CONVERTER_STAMP, *digest);
    }
}
