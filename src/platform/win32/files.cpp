// Files, paths and machine facts on Windows, through the wide-character API.
#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle open_handle(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name with an embedded NUL is malformed: the API would act on the shorter name before it.
bool malformed(const fs::path& path) { return path.native().find(L'\0') != std::wstring::npos; }
std::string malformed_text() { return os_error_text(ERROR_INVALID_NAME); }

// While it lives, a drive that is not ready (a card reader or disc drive without its
// medium) fails the calling thread's queries instead of asking the player with a system
// message box; the search asks every drive from C: to Z:.
class NoCriticalErrorBoxes {
public:
    NoCriticalErrorBoxes() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
    ~NoCriticalErrorBoxes() { SetThreadErrorMode(old_, nullptr); }
    NoCriticalErrorBoxes(const NoCriticalErrorBoxes&) = delete;
    NoCriticalErrorBoxes& operator=(const NoCriticalErrorBoxes&) = delete;

private:
    DWORD old_ = 0;
};

// The attributes of what is at the path, links and junctions followed.
std::optional<DWORD> followed_attributes(const fs::path& path) {
    if (malformed(path)) return std::nullopt;
    NoCriticalErrorBoxes quiet;
    // No access rights: only the metadata is asked for. BACKUP_SEMANTICS opens folders too.
    Handle h = open_handle(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
        // A device (CON, NUL, COM1, ...) or a pipe is neither a file nor a folder.
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
            return std::nullopt;
        return info.dwFileAttributes;
    }
    // A file that the system holds open without sharing (a page file) still has a
    // directory entry to read.
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(path.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return std::nullopt;
        FindClose(find);
        return data.dwFileAttributes;
    }
    return std::nullopt;
}

// Opens a regular file for reading, or gives nothing. Device names (CON, NUL, COM1, ...)
// and pipes open without waiting but would block or never end a read: only a file on a
// disk that is not a folder is kept.
Handle open_regular(const fs::path& path) {
    if (malformed(path)) return nullptr;
    NoCriticalErrorBoxes quiet;
    Handle h = open_handle(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return nullptr;
    return h;
}

// A file opened for writing from its start, created as `disposition` says (CREATE_ALWAYS,
// CREATE_NEW); on failure, the os error text.
std::expected<HANDLE, std::string> open_for_writing(const fs::path& path, DWORD disposition) {
    if (malformed(path)) return std::unexpected(malformed_text());
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error_text());
    return h;
}

}  // namespace

std::optional<fs::path> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool is_regular_file(const fs::path& path) {
    const auto attributes = followed_attributes(path);
    return attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_folder(const fs::path& path) {
    const auto attributes = followed_attributes(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

fs::path path_from_utf8(std::string_view text) { return fs::path(win32::widen(text)); }

std::expected<void, std::string> create_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    if (malformed(folder)) return std::unexpected(malformed_text());
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) {
        if (is_folder(folder)) return {};
        return std::unexpected(os_error_text(static_cast<int>(err)));
    }
    if (folder.parent_path() == folder) return std::unexpected(os_error_text(static_cast<int>(err)));
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    err = GetLastError();
    if (is_folder(folder)) return {};
    return std::unexpected(os_error_text(static_cast<int>(err)));
}

std::expected<void, std::string> rename_replace(const fs::path& from, const fs::path& to) {
    if (malformed(from) || malformed(to)) return std::unexpected(malformed_text());
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(last_os_error_text());
    return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    const auto opened = open_for_writing(path, CREATE_ALWAYS);
    if (!opened) return std::unexpected(opened.error());
    Handle h(*opened);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error_text());
        bytes.remove_prefix(written);
    }
    if (!CloseHandle(h.release())) return std::unexpected(last_os_error_text());
    return {};
}

std::expected<FileWriter, std::string> FileWriter::create(const fs::path& path) {
    const auto h = open_for_writing(path, CREATE_ALWAYS);
    if (!h) return std::unexpected(h.error());
    return FileWriter(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<FileWriter, std::string> FileWriter::create_new(const fs::path& path) {
    const auto h = open_for_writing(path, CREATE_NEW);
    if (!h) return std::unexpected(h.error());
    return FileWriter(reinterpret_cast<std::intptr_t>(*h));
}

FileWriter::~FileWriter() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr))
            return std::unexpected(last_os_error_text());
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    const auto h = std::exchange(handle_, -1);
    if (h != -1 && !CloseHandle(reinterpret_cast<HANDLE>(h))) return std::unexpected(last_os_error_text());
    return {};
}

std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
    Handle h = open_regular(path);
    if (!h) return std::nullopt;
    // One byte past the limit tells that the file is too long.
    const std::size_t wanted = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string out;
    std::array<char, 65536> buffer;
    while (out.size() < wanted) {
        const auto size = static_cast<DWORD>(std::min(buffer.size(), wanted - out.size()));
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer.data(), size, &n, nullptr)) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer.data(), n);
    }
    return std::nullopt;
}

bool read_in_blocks(const fs::path& path, std::span<char> buffer,
                    const std::function<void(std::string_view)>& feed) {
    Handle h = open_regular(path);
    if (!h) return false;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer.data(), size, &n, nullptr)) return false;
        if (n == 0) return true;
        feed(std::string_view(buffer.data(), n));
    }
}

void make_executable(const fs::path&) {}

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    if (malformed(folder)) return std::nullopt;
    NoCriticalErrorBoxes quiet;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // A drive's root folder has no "." and "..": when it is empty, nothing matches.
        if (GetLastError() == ERROR_FILE_NOT_FOUND && is_folder(folder)) return std::vector<FolderEntry>{};
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({fs::path(name), (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow});
    } while (FindNextFileW(find, &data));  // the end, or an error part-way: keep what was read
    FindClose(find);
    return entries;
}

std::vector<fs::path> drive_roots() {
    std::vector<fs::path> roots;
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) roots.emplace_back(std::wstring{letter, L':', L'\\'});
    return roots;
}

std::optional<fs::path> profile_folder() {
    const DWORD needed = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return fs::path();  // set, and empty
    }
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", value.data(), needed);
    if (n == 0 || n >= needed) return std::nullopt;
    value.resize(n);
    return fs::path(value);
}

}  // namespace platform
