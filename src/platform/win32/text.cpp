// UTF-8 <-> UTF-16 at the boundary to the Windows API, and the system's error texts.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/utf16.h"
#include "platform/win32/win32.h"

namespace platform {

namespace win32 {

std::wstring widen(std::string_view utf8) {
    const std::u16string u16 = text::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view utf16) {
    const std::u16string u16(utf16.begin(), utf16.end());
    return text::utf16_to_utf8(u16);
}

}  // namespace win32

namespace {

// The text without trailing white space (FormatMessageW ends its messages with CR LF).
// Every White_Space character lies in the Basic Multilingual Plane.
std::wstring_view trim_end(std::wstring_view s) {
    while (!s.empty() && text::is_white_space(static_cast<char32_t>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string os_error_text(int code) {
    wchar_t buffer[2048];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)),
                                   nullptr);
    if (n == 0) {
        const DWORD format_error = GetLastError();
        return fmt::format("OS Error {} (FormatMessageW() returned error {})", code, format_error);
    }
    return fmt::format("{} (os error {})", win32::narrow(trim_end(std::wstring_view(buffer, n))), code);
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

std::string error_code_text(const std::error_code& code) {
    if (code.category() == std::system_category()) return os_error_text(code.value());
    // The C runtime's errno values, back to the Windows errors they were made from.
    int windows_error = ERROR_INVALID_FUNCTION;
    switch (code.value()) {
        case EAGAIN:
        case ENOMEM: windows_error = ERROR_NOT_ENOUGH_MEMORY; break;
        case EACCES:
        case EPERM: windows_error = ERROR_ACCESS_DENIED; break;
        case ENOENT: windows_error = ERROR_FILE_NOT_FOUND; break;
        case EEXIST: windows_error = ERROR_ALREADY_EXISTS; break;
        case ENOTDIR: windows_error = ERROR_DIRECTORY; break;
        case ENOSPC: windows_error = ERROR_DISK_FULL; break;
        case EINVAL: windows_error = ERROR_INVALID_PARAMETER; break;
        default: break;
    }
    return os_error_text(windows_error);
}

std::string timed_out_text() { return os_error_text(WSAETIMEDOUT); }

std::string display(const fs::path& path) { return win32::narrow(path.native()); }

std::string path_argument(const fs::path& path) { return win32::narrow(path.native()); }

fs::path path_from_external(std::string_view text) { return fs::path(win32::widen(text)); }

}  // namespace platform
