// Whole-file replacement through a temporary file, the same on every system.
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"

namespace platform {

namespace {

// A name that no other write, in this process or another, is using: 64 random bits from the
// system, drawn anew for each write. Creating the file exclusively makes a clash harmless; it
// only costs another name.
fs::path temporary_name(const fs::path& path) {
    std::random_device device;
    const std::uint64_t key = (std::uint64_t{device()} << 32) | device();
    fs::path tmp = path;
    tmp += fmt::format(".{:016x}.tmp", key);
    return tmp;
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    constexpr int NAMES_TRIED = 4;
    std::expected<void, std::string> written;
    for (int attempt = 0; attempt < NAMES_TRIED; ++attempt) {
        const fs::path tmp = temporary_name(path);
        auto file = FileWriter::create_new(tmp);
        if (!file) {
            // Another name is worth a try only when something stands at this one.
            std::error_code ec;
            written = std::unexpected(file.error());
            if (fs::symlink_status(tmp, ec).type() != fs::file_type::not_found && !ec) continue;
            return written;
        }
        written = file->write(bytes);
        if (written) written = file->close();
        if (written) written = rename_replace(tmp, path);
        if (!written) {
            (void)file->close();
            std::error_code ec;
            fs::remove(tmp, ec);
        }
        return written;
    }
    return written;
}

}  // namespace platform
