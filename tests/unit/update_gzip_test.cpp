/*
 * Tests the streaming gzip decoder and the progress-counting wrapper over in-memory sources.
 * zlib's deflate builds each member in gzip mode, MemorySource feeds it in chosen piece sizes, and
 * unpack drains the reader until a zero-length read. The tests check the decoded bytes, the exact
 * error texts for damaged input, and how many source bytes the wrapper counted.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>

#include "update/download.h"
#include "update/gzip.h"

namespace {

// Serves bytes from memory in pieces of at most `piece` bytes, counting what was taken.
struct MemorySource : ByteSource {
    explicit MemorySource(std::string d, std::size_t p = 1 << 20) : data(std::move(d)), piece(p) {}
    // Each call hands out the smallest of the buffer size, the piece limit and what is left. It
    // returns 0 once pos reaches the end and records the biggest buffer ever asked for.
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        largest_request = std::max(largest_request, buffer.size());
        const auto n = std::min({buffer.size(), piece, data.size() - pos});
        std::copy_n(data.data() + pos, n, buffer.data());
        pos += n;
        return n;
    }
    std::string data;
    std::size_t piece;
    std::size_t pos = 0;
    std::size_t largest_request = 0;
};

// Window bits of 16 plus MAX_WBITS make deflate write a gzip header and trailer. A non-empty
// header_extra becomes a NUL-terminated file name with a header CRC-16. The output is sized with
// 64 spare bytes so that a single Z_FINISH call completes the member.
std::string gzip(std::string_view data, std::string header_extra = {}) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    gz_header head{};
    std::string name = header_extra;
    if (!name.empty()) {
        name.push_back('\0');
        head.name = reinterpret_cast<Bytef*>(name.data());
        head.name_max = static_cast<uInt>(name.size());
        head.hcrc = 1;
        deflateSetHeader(&zs, &head);
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + name.size() + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Everything the reader yields, or its error.
std::expected<std::string, std::string> unpack(ByteSource& source) {
    GzipReader reader(source);
    std::string out;
    char block[8192];
    for (;;) {
        auto n = reader.read(block);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.append(block, *n);
    }
}

std::expected<std::string, std::string> unpack(std::string bytes) {
    MemorySource source(std::move(bytes));
    return unpack(source);
}

// Seed 7 makes the sample the same on every run, drawn from eight letters, a space and a newline.
std::string sample(std::size_t size) {
    std::mt19937 rng(7);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>("abcdefgh \n"[rng() % 10]);
    return s;
}

}  // namespace

TEST(GzipReader, UnpacksOneMemberInAnyPieceSizeAndStopsThere) {
    const auto data = sample(300'000);
    // Pieces of 1 and 7 bytes split headers and blocks at awkward places, while 1 MiB lets a read
    // return all it asks for. In every case, the appended trailing text must not appear in the
    // output.
    for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
        MemorySource source(gzip(data) + "trailing bytes that are never unpacked", piece);
        EXPECT_EQ(unpack(source), data) << piece;
        EXPECT_LE(source.largest_request, GZIP_INPUT_BLOCK);
    }
    EXPECT_EQ(unpack(gzip("")), "");
    EXPECT_EQ(unpack(gzip("named", "file.bin")), "named");
}

TEST(GzipReader, FailureTexts) {
    const auto good = gzip(sample(5000));
    auto with = [&](std::size_t at, char value) {
        auto bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto flipped_payload = good;
    flipped_payload[good.size() / 2] ^= 0x55;
    auto long_name = gzip("x", std::string(65536, 'n'));
    auto bad_hcrc = gzip("x", "name");
    bad_hcrc[10 + 5] ^= 1;  // the CRC-16 after the ten fixed bytes and "name\0"

    // Byte 2 is the compression method and byte 3 the flag byte, where 0x20 sets a reserved bit.
    // Cutting at 6 bytes stops inside the ten-byte fixed header, 20 short stops inside the deflate
    // data, and 3 short stops inside the eight-byte trailer.
    const std::pair<std::string, std::string> cases[] = {
        {"<html>not gzip</html>", "invalid gzip header"},
        {with(2, 9), "invalid gzip header"},
        {with(3, '\x20'), "invalid gzip header"},
        {"", "incomplete gzip header"},
        {good.substr(0, 6), "incomplete gzip header"},
        {good.substr(0, good.size() - 20), "incomplete deflate stream"},
        {good.substr(0, good.size() - 3), "incomplete gzip trailer"},
        {with(good.size() - 8, static_cast<char>(good[good.size() - 8] ^ 1)),
         "corrupt gzip stream does not have a matching checksum"},
        {with(good.size() - 1, 1), "corrupt gzip stream does not have a matching checksum"},
        {bad_hcrc, "corrupt gzip stream does not have a matching checksum"},
        {long_name, "gzip header field too long"},
        {std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03\xff\xff\xff", 13), "corrupt deflate stream"},
    };
    for (const auto& [bytes, text] : cases) {
        auto result = unpack(bytes);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), text);
    }
    // A name of exactly 65,535 bytes is fine.
    EXPECT_EQ(unpack(gzip("y", std::string(65535, 'n'))), "y");
    // Damage in the middle is caught by one check or the other.
    EXPECT_FALSE(unpack(flipped_payload));
}

TEST(ProgressReader, CountsEveryByteTheDecoderPullsAndReportsEachRead) {
    auto shared = std::make_shared<SharedState>();
    const auto packed = gzip(sample(100'000)) + "extra";
    MemorySource body(packed, 1000);
    std::uint64_t done = 10;  // runs on from earlier entries
    ProgressSink sink{shared, 999};
    // The reader adds each byte it pulls to done and reports the new total to the sink, which
    // stores it beside its 999. With a null sink, as below, it still counts.
    ProgressReader counted(body, done, &sink);
    ASSERT_TRUE(unpack(counted));
    // Every byte that was pulled counts, the extra bytes after the member included.
    EXPECT_EQ(done, 10 + packed.size());
    EXPECT_EQ(shared->progress, (Progress{10 + packed.size(), 999}));

    MemorySource again(packed);
    std::uint64_t silent = 0;
    ProgressReader unreported(again, silent, nullptr);
    ASSERT_TRUE(unpack(unreported));
    EXPECT_EQ(silent, packed.size());
}
