#include "digest/digest.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/platform.h"

namespace {

constexpr std::size_t BLOCK_SIZE = 64 * 1024;

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

    // One zero-filled block on the heap: the file is never held whole in memory.
    std::vector<char> buffer(BLOCK_SIZE);
    const bool read_whole = platform::read_in_blocks(path, buffer, [&](std::string_view bytes) {
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    });
    if (!read_whole) return std::nullopt;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
    return lower_hex(digest, len);
}
