// Rules for starting processes that both the Linux and the Windows starters follow: how a
// started process's variables replace the launcher's own, and the Windows command line.
#include "platform/platform.h"
#include "platform/text.h"

namespace platform {

namespace {

// The name of a "NAME=VALUE" entry. Windows keeps hidden entries such as "=C:=C:\games",
// whose name begins with '='; the name's first character is therefore never the separator.
std::string_view entry_name(std::string_view entry) {
    const auto eq = entry.find('=', 1);
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
    return ignore_case ? text::ascii_iequals(a, b) : a == b;
}

}  // namespace

std::vector<std::string> merge_environment(const std::vector<std::string>& inherited,
                                           const std::vector<std::pair<std::string, std::string>>& added,
                                           bool ignore_case) {
    std::vector<std::string> env = inherited;
    for (const auto& [name, value] : added) {
        std::erase_if(env, [&](const std::string& e) { return same_name(entry_name(e), name, ignore_case); });
        env.push_back(name + "=" + value);
    }
    return env;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program name is read up to the closing quote, without escapes.
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about "\"" + std::string.
    std::string line = "\"";
    line += program;
    line += '"';
    for (const auto& arg : args) {
        line += ' ';
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        // Backslashes are literal unless a quote follows them: then each is doubled, and a
        // quote inside the argument gets one more to escape it.
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else {
                if (c == '"') line.append(backslashes + 1, '\\');
                backslashes = 0;
            }
            line += c;
        }
        if (quote) {
            line.append(backslashes, '\\');
            line += '"';
        }
    }
    return line;
}

}  // namespace platform
