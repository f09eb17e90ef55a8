// The converter's standard-error rule: any bytes as the converter's standard error, read
// whole or in pieces. The message is valid UTF-8 and is what a plain walk over the decoded
// lines, from the last, finds after the first "dev-ozudiri: " line start; else the
// wrong-disc text. When that line's rest is longer than the scan's limit, the message is a
// head of it instead.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "converter/converter.h"
#include "platform/text.h"

namespace {

constexpr std::string_view PREFIX = "dev-ozudiri: ";
constexpr std::string_view WRONG_DISC =
    "That isn't the disc the game needs: it has to be the US Crash Team Racing (SCUS-94426), "
    "as a .bin with its .cue, or an .iso.";

// The lines of a text, each without its line end; a last piece keeps a CR at its end.
std::vector<std::string_view> plain_lines(std::string_view rest) {
    std::vector<std::string_view> lines;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back(rest);  // a last piece keeps a CR at its end
            break;
        }
        auto line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        rest = rest.substr(lf + 1);
    }
    return lines;
}

// The rest of the last line that begins with the prefix.
std::optional<std::string_view> last_rest(std::string_view text) {
    const auto lines = plain_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->starts_with(PREFIX)) return it->substr(PREFIX.size());
    return std::nullopt;
}

std::string expected_message(std::string_view bytes) {
    const std::string decoded = text::utf8_lossy(bytes);
    const auto rest = last_rest(decoded);
    return rest ? std::string(*rest) : std::string(WRONG_DISC);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string message = converter_error_text(bytes);
    FUZZ_CHECK(text::is_valid_utf8(message));
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    const std::string expected = expected_message(bytes);
    // Fuzz inputs stay far below the launcher's limit.
    FUZZ_CHECK(bytes.size() > CONVERTER_MESSAGE_LIMIT || message == expected);

    // The same read in pieces, with a limit small enough to be met. Line feeds and the
    // prefix are ASCII, so the raw bytes hold the same lines as the decoded text.
    if (size < 2) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::size_t limit = data[1] % 32;
    ConverterMessageScan scan(limit);
    for (std::size_t at = 0; at < bytes.size(); at += piece) scan.feed(bytes.substr(at, piece));
    const std::string cut = scan.message();
    FUZZ_CHECK(text::is_valid_utf8(cut));
    const auto raw_rest = last_rest(bytes);
    if (!raw_rest || raw_rest->size() <= limit)
        FUZZ_CHECK(cut == expected);
    else
        FUZZ_CHECK(expected.starts_with(cut) && (limit < 4 || !cut.empty()));
    return 0;
}
