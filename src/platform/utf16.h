// UTF-8 <-> UTF-16 for the Windows boundary (paths, environment, the system's texts).
// Pure functions, platform-neutral so that the rules are tested on every build; any thread.
#pragma once

#include <string>
#include <string_view>

namespace text {

// UTF-16 as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// UTF-8 as UTF-16; each ill-formed sequence becomes U+FFFD, as utf8_lossy replaces it.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace text
