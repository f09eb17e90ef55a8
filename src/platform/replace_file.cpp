// Whole-file replacement through a temporary file, the same on every system.
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"

namespace platform {

namespace {

// A name that no other write, in this process or another, is using: 64 random bits from the
// system, drawn anew for each write. The file is created exclusively, so that even a clash
// (or a leftover of a killed write) is never written through: that write fails instead.
fs::path temporary_name(const fs::path& path) {
    std::random_device device;
    const std::uint64_t key = (std::uint64_t{device()} << 32) | device();
    fs::path tmp = path;
    tmp += fmt::format(".{:016x}.tmp", key);
    return tmp;
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path tmp = temporary_name(path);
    auto file = FileWriter::create_new(tmp);
    if (!file) return std::unexpected(file.error());
    auto written = file->write(bytes);
    if (written) written = file->close();
    if (written) written = rename_replace(tmp, path);
    if (!written) {
        (void)file->close();
        std::error_code ec;
        fs::remove(tmp, ec);
    }
    return written;
}

}  // namespace platform
