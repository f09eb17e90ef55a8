/*
 * Decodes a single gzip member. The constructor parses the header byte by byte from the same input
 * buffer that zlib later consumes, then opens a raw inflate stream that expects no header of its
 * own. Each read refills the input from the source, inflates into the caller's buffer and folds
 * the output into a running CRC-32 and size. At the end of the stream, the 8-byte trailer is read
 * from the leftover input and compared against those totals. The first failure is stored in State,
 * and every later read returns that same text.
 */
#include "update/gzip.h"

#include <zlib.h>

#include <array>

namespace {

// This is the upper bound on the name and comment fields: up to 65535 non-zero bytes before the
// terminating zero are accepted.
constexpr std::size_t MAX_HEADER_FIELD = 65535;

constexpr unsigned char FLAG_HCRC = 0x02;
constexpr unsigned char FLAG_EXTRA = 0x04;
constexpr unsigned char FLAG_NAME = 0x08;
constexpr unsigned char FLAG_COMMENT = 0x10;
// RFC 1952 requires these flag bits to be zero, so a header that sets any of them is refused.
constexpr unsigned char FLAG_RESERVED = 0xE0;

const char* const INVALID_HEADER = "invalid gzip header";
const char* const INCOMPLETE_HEADER = "incomplete gzip header";
const char* const BAD_CHECKSUM = "corrupt gzip stream does not have a matching checksum";

enum class Phase { body, done, failed };

}  // namespace

struct GzipReader::State {
    explicit State(ByteSource& s) : source(s) {}
    ~State() {
        // inflateEnd runs only when inflateInit2 succeeded, because `inflating` is set only after
        // that call.
        if (inflating) inflateEnd(&zs);
    }

    ByteSource& source;
    z_stream zs{};
    bool inflating = false;
    std::array<unsigned char, GZIP_INPUT_BLOCK> input{};
    bool source_ended = false;
    Phase phase = Phase::body;
    std::string error;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint32_t size = 0;

    // Refills the input when it is used up. False at the end of the source or on an error
    // (then `error` holds the source's text).
    std::expected<bool, std::string> refill() {
        // Leftover bytes are kept, so the bytes that follow the header, and later the trailer, are
        // still there for inflate and check_trailer.
        if (zs.avail_in > 0) return true;
        if (source_ended) return false;
        auto n = source.read(std::span<char>(reinterpret_cast<char*>(input.data()), input.size()));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
            source_ended = true;
            return false;
        }
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(*n);
        return true;
    }

    // The next input byte, -1 at the end of the source.
    std::expected<int, std::string> next_byte() {
        auto more = refill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return -1;
        const int b = *zs.next_in;
        ++zs.next_in;
        --zs.avail_in;
        return b;
    }

    std::expected<void, std::string> parse_header() {
        // The header CRC covers every byte taken so far; FHCRC compares the low 16 bits of that
        // CRC with the two bytes that follow.
        uLong header_crc = crc32(0L, Z_NULL, 0);
        auto take = [&]() -> std::expected<unsigned char, std::string> {
            auto b = next_byte();
            if (!b) return std::unexpected(b.error());
            if (*b < 0) return std::unexpected(INCOMPLETE_HEADER);
            const auto byte = static_cast<unsigned char>(*b);
            header_crc = crc32(header_crc, &byte, 1);
            return byte;
        };

        std::array<unsigned char, 10> fixed{};
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            auto b = take();
            if (!b) return std::unexpected(b.error());
            fixed[i] = *b;
            // Bytes 0 and 1 are the gzip identification, byte 2 must be method 8 (deflate) and
            // byte 3 holds the flags. Bytes 4 to 9 are read and included in the CRC, but they are
            // not checked.
            const bool bad = (i == 0 && *b != 31) || (i == 1 && *b != 139) || (i == 2 && *b != 8) ||
                             (i == 3 && (*b & FLAG_RESERVED) != 0);
            if (bad) return std::unexpected(INVALID_HEADER);
        }
        const unsigned char flags = fixed[3];

        if (flags & FLAG_EXTRA) {
            auto lo = take();
            if (!lo) return std::unexpected(lo.error());
            auto hi = take();
            if (!hi) return std::unexpected(hi.error());
            // XLEN is little-endian: a low byte of 0x10 and a high byte of 0x01 give 272 extra
            // bytes to skip.
            const std::size_t length = *lo | (static_cast<std::size_t>(*hi) << 8);
            for (std::size_t i = 0; i < length; ++i)
                if (auto b = take(); !b) return std::unexpected(b.error());
        }
        // The name field comes before the comment field, in the order RFC 1952 lays them out; each
        // one ends at a zero byte.
        for (const unsigned char field : {FLAG_NAME, FLAG_COMMENT}) {
            if (!(flags & field)) continue;
            for (std::size_t length = 0;; ++length) {
                auto b = take();
                if (!b) return std::unexpected(b.error());
                if (*b == 0) break;
                if (length >= MAX_HEADER_FIELD) return std::unexpected("gzip header field too long");
            }
        }
        if (flags & FLAG_HCRC) {
            const auto expected = static_cast<unsigned>(header_crc & 0xFFFF);
            auto lo = take();
            if (!lo) return std::unexpected(lo.error());
            auto hi = take();
            if (!hi) return std::unexpected(hi.error());
            if ((*lo | (static_cast<unsigned>(*hi) << 8)) != expected) return std::unexpected(BAD_CHECKSUM);
        }
        return {};
    }

    std::expected<void, std::string> check_trailer() {
        // The trailer bytes go through next_byte rather than take, so they stay out of the header
        // CRC. Holding them as uint32 lets the shifts by 24 stay within unsigned arithmetic.
        std::array<std::uint32_t, 8> t{};
        for (auto& v : t) {
            auto b = next_byte();
            if (!b) return std::unexpected(b.error());
            if (*b < 0) return std::unexpected("incomplete gzip trailer");
            v = static_cast<std::uint32_t>(*b);
        }
        // The values are little-endian: bytes 0x78, 0x56, 0x34 and 0x12 give 0x12345678.
        const std::uint32_t want_crc = t[0] | t[1] << 8 | t[2] << 16 | t[3] << 24;
        const std::uint32_t want_size = t[4] | t[5] << 8 | t[6] << 16 | t[7] << 24;
        if (want_crc != static_cast<std::uint32_t>(crc) || want_size != size)
            return std::unexpected(BAD_CHECKSUM);
        return {};
    }

    // This moves the reader to Phase::failed, so the same text is returned by every later read.
    std::expected<std::size_t, std::string> fail(std::string text) {
        phase = Phase::failed;
        error = std::move(text);
        return std::unexpected(error);
    }

    void count(const unsigned char* data, std::size_t n) {
        crc = crc32(crc, data, static_cast<uInt>(n));
        size += static_cast<std::uint32_t>(n);  // the trailer keeps the size modulo 2^32
    }
};

GzipReader::GzipReader(ByteSource& source) : state_(std::make_unique<State>(source)) {
    auto& s = *state_;
    if (auto header = s.parse_header(); !header) {
        s.phase = Phase::failed;
        s.error = header.error();
        return;
    }
    // Negative window bits select raw deflate, because the header has already been consumed by
    // hand.
    if (inflateInit2(&s.zs, -MAX_WBITS) != Z_OK) {
        s.phase = Phase::failed;
        s.error = "corrupt deflate stream";
        return;
    }
    s.inflating = true;
}

GzipReader::~GzipReader() = default;

std::expected<std::size_t, std::string> GzipReader::read(std::span<char> buffer) {
    auto& s = *state_;
    if (s.phase == Phase::failed) return std::unexpected(s.error);
    // An empty buffer returns 0 without reading anything, which is the same value that marks the
    // end.
    if (s.phase == Phase::done || buffer.empty()) return 0;

    auto* out = reinterpret_cast<unsigned char*>(buffer.data());
    // Output pieces stay far below 4 GiB; zlib counts in uInt.
    const auto room = static_cast<uInt>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
        auto more = s.refill();
        if (!more) return s.fail(more.error());
        s.zs.next_out = out;
        s.zs.avail_out = room;
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        const std::size_t produced = room - s.zs.avail_out;
        // The output is counted before rc is examined, so the last bytes before Z_STREAM_END are
        // included when the trailer is checked.
        s.count(out, produced);
        if (rc == Z_STREAM_END) {
            if (auto trailer = s.check_trailer(); !trailer) return s.fail(trailer.error());
            s.phase = Phase::done;
            return produced;
        }
        // Z_BUF_ERROR only means inflate could not make progress this round, so the loop refills
        // and tries again.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return s.fail("corrupt deflate stream");
        if (produced > 0) return produced;
        // With no output, no input left and the source at its end, the deflate data stopped before
        // its final block.
        if (s.zs.avail_in == 0 && s.source_ended) return s.fail("incomplete deflate stream");
    }
}
