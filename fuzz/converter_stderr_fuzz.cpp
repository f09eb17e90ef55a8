// The converter's standard-error rule: any bytes as the converter's standard error. The
// message is valid UTF-8 and is what a plain walk over the decoded lines, from the last,
// finds after the first "dev-ozudiri: " line start; else the wrong-disc text.
#include <cstddef>
#include <cstdint>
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

std::string expected_message(std::string_view bytes) {
    const std::string decoded = text::utf8_lossy(bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = decoded;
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
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->starts_with(PREFIX)) return std::string(it->substr(PREFIX.size()));
    return std::string(WRONG_DISC);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string message = converter_error_text(bytes);
    FUZZ_CHECK(text::is_valid_utf8(message));
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    FUZZ_CHECK(message == expected_message(bytes));
    return 0;
}
