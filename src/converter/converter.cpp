#include "converter/converter.h"

#include <mutex>
#include <optional>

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
    const std::string decoded = text::utf8_lossy(stderr_bytes);
    std::optional<std::string_view> message;
    for (const auto line : text::split_lines(decoded))
        if (line.starts_with(CONVERTER_MESSAGE_PREFIX)) message = line.substr(CONVERTER_MESSAGE_PREFIX.size());
    return message ? std::string(*message) : std::string(WRONG_DISC_TEXT);
}

void converter_thread(ConverterJob job) {
    const auto converter_exe = job.game_dir / CONVERTER_EXE;
    const auto outcome = platform::run_and_wait(converter_command(job.data_dir, converter_exe, job.disc));

    // One locked step: whoever takes the lock next sees the running flag cleared together
    // with the error, or with the stamp already on disk.
    SharedState& shared = *job.shared;
    std::lock_guard lock(shared.mutex);
    shared.converter_running = false;
    if (!outcome) {
        shared.converter_error = fmt::format("The converter didn't start: {}", outcome.error());
    } else if (outcome->exit_code != 0) {
        shared.converter_error = converter_error_text(outcome->err);
    } else if (const auto digest = sha256_file(converter_exe)) {
        // Best effort: without a stamp the updater only converts again.
        (void)platform::write_file(job.data_dir / CONVERTED_DIR / CONVERTER_STAMP, *digest);
    }
}
