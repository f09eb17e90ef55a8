/*
 * Implements the root and last-component rules for char and wchar_t paths, with Windows or POSIX
 * syntax chosen by a flag, and instantiates the templates for both. path_root_length underlies
 * last_component and joined_path. The fs::path wrappers at the end pass the native string with
 * WINDOWS_PATHS, so the flag is a plain parameter and either rule set can be applied to either
 * string type.
 */
#include "platform/path_rules.h"

#include "platform/platform.h"

namespace platform {

namespace {

template <class Char>
bool is_separator(Char c, bool windows) {
    return c == Char('/') || (windows && c == Char('\\'));
}

template <class Char>
bool is_ascii_letter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

// The Windows root. libstdc++ takes only drives for root names, so "\\server\share" and
// "\\?\..." are worked out here.
template <class Char>
std::size_t windows_root_length(std::basic_string_view<Char> s) {
    const std::size_t n = s.size();
    auto separator = [&](std::size_t i) { return i < n && is_separator(s[i], true); };
    auto component_end = [&](std::size_t i) {
        while (i < n && !separator(i)) ++i;
        return i;
    };
    auto past_separator = [&](std::size_t i) { return separator(i) ? i + 1 : i; };

    if (separator(0) && separator(1)) {
        // For "\\?\C:\x", component_end(4) stops at 6 after "C:", which is not UNC, and
        // past_separator gives a root of 7.
        if (n >= 4 && (s[2] == Char('?') || s[2] == Char('.')) && separator(3)) {
            // A device path: \\?\ or \\.\ and the name of what it opens (a drive, a volume),
            // or UNC\server\share.
            std::size_t end = component_end(4);
            // The three letters are read only when the component is three characters long, so s[5]
            // and s[6] exist. For "\\?\UNC\srv\sh\x", the component ends at 7, then server and
            // share are walked (11, 14), and past_separator gives 15.
            const bool unc = end - 4 == 3 && (s[4] == Char('U') || s[4] == Char('u')) &&
                             (s[5] == Char('N') || s[5] == Char('n')) && (s[6] == Char('C') || s[6] == Char('c'));
            if (unc) end = component_end(past_separator(component_end(past_separator(end))));
            return past_separator(end);
        }
        // \\server\share
        return past_separator(component_end(past_separator(component_end(2))));
    }
    // "C:x" gives 2 and "C:\x" gives 3, so a drive-relative path keeps its drive as its root.
    if (n >= 2 && is_ascii_letter(s[0]) && s[1] == Char(':')) return past_separator(2);
    return separator(0) ? 1 : 0;
}

}  // namespace

template <class Char>
std::size_t path_root_length(std::basic_string_view<Char> path, bool windows) {
    if (windows) return windows_root_length(path);
    return !path.empty() && path[0] == Char('/') ? 1 : 0;
}

template <class Char>
std::optional<LastComponent> last_component(std::basic_string_view<Char> path, bool windows) {
    const std::size_t root = path_root_length(path, windows);
    std::optional<LastComponent> last;
    std::size_t i = root;
    while (i < path.size()) {
        if (is_separator(path[i], windows)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end], windows)) ++end;
        const bool dot = end - i == 1 && path[i] == Char('.');
        // Each new component's parent ends where the previous name ended, or at the root. For
        // "a/b/" the result is {1, 2, 3}: parent "a" with no trailing separator, name "b", and the
        // trailing separator adds nothing.
        if (!dot || (root == 0 && !last)) last = LastComponent{last ? last->name_end : root, i, end};
        i = end;
    }
    return last;
}

template <class Char>
std::basic_string<Char> joined_path(std::basic_string_view<Char> folder, std::basic_string_view<Char> name,
                                    bool windows) {
    const std::size_t name_root = path_root_length(name, windows);
    // With folder "\\srv\sh\dir" and name "\x", the folder's root "\\srv\sh\" is trimmed to
    // "\\srv\sh", giving "\\srv\sh\x".
    if (name_root == 1 && windows) {
        // A single leading separator: the root of the folder's drive or share.
        std::basic_string_view<Char> root = folder.substr(0, path_root_length(folder, true));
        while (!root.empty() && is_separator(root.back(), true)) root.remove_suffix(1);
        return std::basic_string<Char>(root).append(name);
    }
    if (name_root > 0) return std::basic_string<Char>(name);
    std::basic_string<Char> out(folder);
    // A bare drive "C:" joined with "x" gives "C:x", with no separator, so the result stays
    // drive-relative.
    const bool bare_drive = windows && !folder.empty() && path_root_length(folder, true) == folder.size() &&
                            folder.back() == Char(':');
    if (!folder.empty() && !is_separator(folder.back(), windows) && !bare_drive)
        out += windows ? Char('\\') : Char('/');
    return out.append(name);
}

template std::size_t path_root_length(std::basic_string_view<char>, bool);
template std::size_t path_root_length(std::basic_string_view<wchar_t>, bool);
template std::optional<LastComponent> last_component(std::basic_string_view<char>, bool);
template std::optional<LastComponent> last_component(std::basic_string_view<wchar_t>, bool);
template std::string joined_path(std::string_view, std::string_view, bool);
template std::wstring joined_path(std::wstring_view, std::wstring_view, bool);

#ifdef _WIN32
constexpr bool WINDOWS_PATHS = true;
#else
constexpr bool WINDOWS_PATHS = false;
#endif

bool beyond_longest_path(const fs::path& path) { return path.native().size() > longest_path(WINDOWS_PATHS); }

bool text_beyond_longest_path(std::string_view utf8) {
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    return utf8.size() > longest_path(WINDOWS_PATHS) * (WINDOWS_PATHS ? 3 : 1);
}

fs::path join_path(const fs::path& folder, const fs::path& name) {
    return fs::path(joined_path<fs::path::value_type>(folder.native(), name.native(), WINDOWS_PATHS));
}

std::optional<PathTail> split_last_component(const fs::path& path) {
    const std::basic_string_view<fs::path::value_type> s = path.native();
    const auto last = last_component(s, WINDOWS_PATHS);
    if (!last) return std::nullopt;
    // For "\\server\share\WoW" the root is 15, so parent_length is 15, giving "\\server\share\",
    // and the name is "WoW".
    return PathTail{fs::path(s.substr(0, last->parent_length)),
                    fs::path(s.substr(last->name_begin, last->name_end - last->name_begin))};
}

}  // namespace platform
