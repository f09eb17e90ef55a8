// Helpers of the Windows platform layer that its files share and that the Windows unit
// tests call directly. Windows only; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::win32 {

// UTF-8 <-> the system's UTF-16 (wchar_t). Ill-formed UTF-8 and unpaired surrogates
// become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The command line for CreateProcessW (windows_command_line, in UTF-16). An argument or
// path with a NUL character, or a path with a double quote, cannot be passed: the os error
// text then.
std::expected<std::wstring, std::string> command_line(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);

// The environment block that CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: the
// launcher's own variables with the added ones replacing those of the same name (compared
// without regard to case, merge_environment), sorted by name without regard to case, each
// entry ended by a NUL and the block by another.
std::wstring environment_block(const std::vector<std::string>& own,
                               const std::vector<std::pair<std::string, std::string>>& added);

// The launcher's own environment, one "NAME=value" entry each, in UTF-8.
std::vector<std::string> own_environment();

}  // namespace platform::win32
