/*
 * Hashes a file with SHA-256 by streaming it through platform::read_in_blocks into
 * platform::Sha256, then spells the 32-byte digest as lowercase hex. A failed read or a failed
 * digest gives nothing; there is no partial result.
 */
#include "digest/digest.h"

#include <vector>

#include "platform/platform.h"

namespace {

constexpr std::size_t BLOCK_SIZE = 64 * 1024;

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte gives two digits, high nibble first: 0xA7 gives "a7".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
    platform::Sha256 sha;

    // One zero-filled block on the heap: the file is never held whole in memory.
    std::vector<char> buffer(BLOCK_SIZE);
    const bool read_whole = platform::read_in_blocks(path, buffer, [&](std::string_view bytes) {
        sha.update(bytes);
    });
    if (!read_whole) return std::nullopt;

    const auto digest = sha.finish();
    if (!digest) return std::nullopt;
    return lower_hex(digest->data(), digest->size());
}
