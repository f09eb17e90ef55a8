// Whole-file replacement through a temporary file, the same on every system.
#include "platform/platform.h"

namespace platform {

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    auto written = write_file(tmp, bytes);
    if (written) written = rename_replace(tmp, path);
    if (!written) {
        std::error_code ec;
        fs::remove(tmp, ec);
    }
    return written;
}

}  // namespace platform
