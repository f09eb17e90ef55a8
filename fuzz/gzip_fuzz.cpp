// Gzip decoding of a download: the first byte picks how the bytes arrive (in pieces of
// 1 to 64 bytes, or as they fit), the rest is the response body. The reader must give
// exactly what zlib's own gzip decoding gives for the first member, trailer checked, and
// fail where zlib fails; it never reads past the member's end.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/text.h"
#include "update/gzip.h"

namespace {

class MemorySource : public ByteSource {
public:
    MemorySource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, n, buffer.data());
        pos_ += n;
        return n;
    }
    std::size_t consumed() const { return pos_; }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

// zlib's reading of the first gzip member, or nothing when zlib rejects it.
std::optional<std::string> reference(std::string_view bytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    std::array<char, 16384> block;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(block.data());
        zs.avail_out = static_cast<uInt>(block.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(block.data(), block.size() - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] < 128 ? (data[0] % 64) + 1 : GZIP_INPUT_BLOCK;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    MemorySource source(body, piece);
    GzipReader reader(source);
    std::string out;
    std::optional<std::string> error;
    std::array<char, 8192> block;
    for (;;) {
        const std::size_t want = 1 + (out.size() % block.size());  // varied read sizes
        auto n = reader.read(std::span<char>(block.data(), want));
        if (!n) {
            error = n.error();
            break;
        }
        if (*n == 0) break;
        FUZZ_CHECK(*n <= want);
        out.append(block.data(), *n);
    }

    const auto expected = reference(body);
    if (error) {
        FUZZ_CHECK(!error->empty() && text::is_valid_utf8(*error));
        FUZZ_CHECK(!expected.has_value());
        // A later read repeats the failure rather than going on.
        FUZZ_CHECK(!reader.read(std::span<char>(block.data(), block.size())).has_value());
    } else {
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(out == *expected);
        // The end stays the end, and the source is not read after it.
        const std::size_t consumed = source.consumed();
        auto again = reader.read(std::span<char>(block.data(), block.size()));
        FUZZ_CHECK(again.has_value() && *again == 0);
        FUZZ_CHECK(source.consumed() == consumed);
    }
    return 0;
}
