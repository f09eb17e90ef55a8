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

bool ConverterMessageScan::line_may_qualify() const {
    const auto prefix = CONVERTER_MESSAGE_PREFIX;
    return line_.size() < prefix.size() ? prefix.starts_with(line_) : line_.starts_with(prefix);
}

void ConverterMessageScan::feed(std::string_view bytes) {
    // A line is kept up to the prefix and `limit_` bytes of rest, and one byte more: a CR
    // that ends a rest of exactly `limit_` bytes before its line feed is still seen.
    const std::size_t keep = CONVERTER_MESSAGE_PREFIX.size() + limit_ + 1;
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        const auto piece = bytes.substr(0, lf);
        // Once its head shows that the line does not begin with the prefix, no more of it
        // is kept.
        if (line_may_qualify() && line_.size() < keep) line_.append(piece.substr(0, keep - line_.size()));
        line_length_ += piece.size();
        if (lf == std::string_view::npos) return;
        if (line_.starts_with(CONVERTER_MESSAGE_PREFIX)) last_ = line_rest(true);
        line_.clear();
        line_length_ = 0;
        bytes.remove_prefix(lf + 1);
    }
}

ConverterMessageScan::Rest ConverterMessageScan::line_rest(bool ended) const {
    std::string_view rest = std::string_view(line_).substr(CONVERTER_MESSAGE_PREFIX.size());
    std::size_t length = line_length_ - CONVERTER_MESSAGE_PREFIX.size();
    // Whenever a CR before the line feed decides the length, it is among the kept bytes.
    if (ended && length == rest.size() && rest.ends_with('\r')) {
        rest.remove_suffix(1);
        --length;
    }
    return Rest{std::string(rest.substr(0, limit_)), length > limit_};
}

std::string ConverterMessageScan::message() const {
    std::optional<Rest> found = last_;
    // A last line without a line feed counts too, and keeps a CR at its end.
    if (line_.starts_with(CONVERTER_MESSAGE_PREFIX)) found = line_rest(false);
    if (!found) return std::string(WRONG_DISC_TEXT);
    if (!found->cut) return text::utf8_lossy(found->bytes);
    // The cut may fall inside a character, which would decode as U+FFFD: then the last
    // character goes, so that the message is the head of the one the whole line gives.
    const std::string_view bytes = found->bytes;
    std::size_t last_start = 0;
    char32_t last = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        last_start = i;
        last = text::next_code_point(bytes, i);
    }
    return text::utf8_lossy(last == U'\uFFFD' ? bytes.substr(0, last_start) : bytes);
}

std::string converter_error_text(std::string_view stderr_bytes) {
    ConverterMessageScan scan;
    scan.feed(stderr_bytes);
    return scan.message();
}

void write_converter_stamp(const std::filesystem::path& data_dir, std::string_view text) {
    (void)platform::replace_file(data_dir / CONVERTED_DIR / CONVERTER_STAMP, text);
}

void converter_thread(ConverterJob job) {
    const auto converter_exe = job.game_dir / CONVERTER_EXE;
    // Standard error is scanned as it arrives, never kept: a converter may write gigabytes.
    ConverterMessageScan scan;
    const auto outcome = platform::run_and_wait(converter_command(job.data_dir, converter_exe, job.disc),
                                                [&scan](std::string_view bytes) { scan.feed(bytes); });

    // The error text is made before the lock is taken: the window waits for that lock every
    // frame.
    std::optional<std::string> error;
    if (!outcome)
        error = fmt::format("The converter didn't start: {}", outcome.error());
    else if (outcome->exit_code != 0)
        error = scan.message();

    // One locked step: whoever takes the lock next sees the running flag cleared together
    // with the error, or with the stamp already on disk.
    SharedState& shared = *job.shared;
    std::lock_guard lock(shared.mutex);
    shared.converter_running = false;
    if (error) {
        shared.converter_error = std::move(error);
    } else if (const auto digest = sha256_file(converter_exe)) {
        write_converter_stamp(job.data_dir, *digest);
    }
}
