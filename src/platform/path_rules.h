// Where a path's root ends and where its final component lies, by the Windows or the POSIX
// path rules. The one place that knows drives, network shares and device prefixes; the
// platform layer's split_last_component and join_path stand on it. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The length of the path's root, the part that is never a component; 0 for a relative path.
// POSIX: "/". Windows ('\' and '/' both separate): a drive ("C:", "C:\"), a share
// ("\\server\share", "\\server\share\"), a device prefix with the name after it ("\\?\C:\",
// "\\?\UNC\server\share\", "\\.\Volume{...}\"), or one separator ("\" alone: the current
// drive's root). A root includes one separator after it, when there is one.
template <class Char>
std::size_t path_root_length(std::basic_string_view<Char> path, bool windows);

// The final component of a path: its name runs from name_begin to name_end, and the path's
// parent is the path's first parent_length characters.
struct LastComponent {
    std::size_t parent_length = 0;
    std::size_t name_begin = 0;
    std::size_t name_end = 0;
};

// The path's final component. Repeated and trailing separators are not components, and
// neither is "." (except as the first component of a relative path, as in ".\Data"). The
// parent is the root when no other component precedes the final one, and the empty path
// for a relative path of one component. Nothing when the path has no component beyond its
// root (an empty path, "/", "C:\", "\\server\share\", "\\?\UNC\server\share").
template <class Char>
std::optional<LastComponent> last_component(std::basic_string_view<Char> path, bool windows);

// `name` joined onto `folder`. A relative name lands inside the folder (a separator between
// them unless the folder is empty, ends in one or is a bare drive such as "C:"); a name with
// a root of its own stands alone: on POSIX one that begins with "/", on Windows one with a
// drive (also a drive-relative "C:name", which names a folder on that drive, not inside this
// one), a share or a device prefix. On Windows a name that begins with a single separator
// is taken on the folder's drive or share.
template <class Char>
std::basic_string<Char> joined_path(std::basic_string_view<Char> folder, std::basic_string_view<Char> name,
                                    bool windows);

// The longest path the system opens, in the units of its native paths: 32,767 UTF-16 units
// on Windows, PATH_MAX bytes on Linux.
inline constexpr std::size_t longest_path(bool windows) { return windows ? 32'767 : 4'096; }

}  // namespace platform
