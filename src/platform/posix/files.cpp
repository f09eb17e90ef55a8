// Files, paths and machine facts on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/text.h"

namespace platform {

namespace {

// A name with an embedded NUL is malformed (Windows refuses it); the C calls below would
// silently act on the shorter name before the NUL instead.
bool malformed(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Opens a regular file for reading, or gives -1. The path is looked at first, so that a
// device is never opened at all; O_NONBLOCK keeps the open from waiting for a FIFO's writer
// should one take the file's place meanwhile, and fstat then tells what was opened.
int open_regular(const fs::path& path) {
    // Checking the path before opening means a FIFO or device is never opened; the fstat below
    // catches a file swapped in after this check.
    struct stat st {};
    if (malformed(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // Setting the flags to 0 turns O_NONBLOCK off again, so reads block as usual; a failure there
    // also closes the file and gives -1.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens a file for writing from its start. O_NONBLOCK keeps the open from waiting for a
// reader when a FIFO has taken the file's name (it fails with ENXIO instead); the writes
// themselves block as usual.
int open_for_writing(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    // errno is kept across close, so that the caller's error text tells why fcntl failed.
    if (fd >= 0 && ::fcntl(fd, F_SETFL, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string error_code_text(const std::error_code& code) { return os_error_text(code.value()); }

std::string timed_out_text() { return os_error_text(ETIMEDOUT); }

std::optional<fs::path> current_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return !malformed(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return !malformed(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Bytes that aren't valid UTF-8 become U+FFFD, so the text is for showing and can't be turned back
// into the path.
std::string display(const fs::path& path) { return text::utf8_lossy(path.native()); }

std::string path_argument(const fs::path& path) { return path.native(); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

// Makes the folder and any missing parents. It tries the folder itself first and climbs only on
// ENOENT, so when the parents exist it costs one mkdir.
std::expected<void, std::string> create_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    int err = errno;
    // Any other failure, EEXIST included, is success when a folder now has the name, whether it
    // was there already or another process made it; a file there is an error.
    if (err != ENOENT) {
        if (is_folder(folder)) return {};
        return std::unexpected(os_error_text(err));
    }
    // The root is its own parent, so the climb ends there. For '/a/b' with '/a' missing, '/a' is
    // made, then '/a/b' is tried again.
    if (folder.parent_path() == folder) return std::unexpected(os_error_text(err));
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    err = errno;
    if (is_folder(folder)) return {};
    return std::unexpected(os_error_text(err));
}

fs::path path_from_external(std::string_view s) {
    // Every backslash becomes '/', so 'saves\slot1.dat' turns into 'saves/slot1.dat'; a backslash
    // can't survive as part of a name.
    std::string native(s);
    for (auto& c : native)
        if (c == '\\') c = '/';
    return fs::path(native);
}

std::expected<void, std::string> rename_replace(const fs::path& from, const fs::path& to) {
    if (malformed(from) || malformed(to)) return std::unexpected(os_error_text(EINVAL));
    // On one file system, rename replaces an existing target in a single step.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error_text());
    return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    if (malformed(path)) return std::unexpected(os_error_text(EINVAL));
    const int fd = open_for_writing(path);
    if (fd < 0) return std::unexpected(last_os_error_text());
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each pass goes on from what was written; EINTR
    // retries the same write.
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = last_os_error_text();
            ::close(fd);
            return std::unexpected(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report an error from earlier writes, so its failure fails the whole write.
    if (::close(fd) != 0) return std::unexpected(last_os_error_text());
    return {};
}

std::expected<FileWriter, std::string> FileWriter::create(const fs::path& path) {
    if (malformed(path)) return std::unexpected(os_error_text(EINVAL));
    const int fd = open_for_writing(path);
    if (fd < 0) return std::unexpected(last_os_error_text());
    return FileWriter(fd);
}

std::expected<FileWriter, std::string> FileWriter::create_new(const fs::path& path) {
    if (malformed(path)) return std::unexpected(os_error_text(EINVAL));
    // O_EXCL fails when anything, even a dangling link, already has the name, so an existing file
    // is never truncated or written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_os_error_text());
    return FileWriter(fd);
}

FileWriter::~FileWriter() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    // The handle becomes -1 before the close, so a second close() or the destructor never closes
    // the descriptor again, even after this close failed.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_os_error_text());
    return {};
}

// Gives the whole file only when it's a regular file of at most limit bytes; a longer file, a
// failed read or anything else gives nothing.
std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
    const int fd = open_regular(path);
    if (fd < 0) return std::nullopt;
    // One byte past the limit tells that the file is too long.
    const std::size_t wanted = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string out;
    char buf[65536];
    while (out.size() < wanted) {
        // Never reads past wanted: with limit 100 it stops at 101 bytes, which ends the loop and
        // gives nothing.
        const auto n = ::read(fd, buf, std::min(sizeof buf, wanted - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

// False when the file can't be opened or a read fails part-way, after feed has already got the
// earlier chunks.
bool read_in_blocks(const fs::path& path, std::span<char> buffer,
                    const std::function<void(std::string_view)>& feed) {
    const int fd = open_regular(path);
    if (fd < 0) return false;
    bool ok = true;
    for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;  // a signal, not a failed read
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return ok;
}

void make_executable(const fs::path& path) { ::chmod(path.c_str(), 0755); }

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const int dfd = ::dirfd(dir);
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;  // the end, or an error part-way: keep what was read
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = fs::path(std::string(name));
        struct stat st {};
        // fstatat follows links, so a link's size is its target's; when fstatat fails, the entry
        // keeps the size a fresh FolderEntry has.
        if (::fstatat(dfd, e->d_name, &st, 0) == 0) entry.size = static_cast<std::uint64_t>(st.st_size);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::vector<fs::path> drive_roots() { return {fs::path("/")}; }

std::optional<fs::path> profile_folder() {
    // USERPROFILE is looked at before HOME, so it wins when both are set.
    if (const char* p = std::getenv("USERPROFILE")) return fs::path(p);
    if (const char* p = std::getenv("HOME")) return fs::path(p);
    return std::nullopt;
}

}  // namespace platform
