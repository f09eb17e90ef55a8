/*
 * Checks sha256_file on files in a scratch folder: against well-known digests, against a one-shot
 * reference digest of the same bytes held in memory, for its output form and repeatability, and
 * for no result on paths that cannot be read as files.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <openssl/sha.h>
#endif

#include "digest/digest.h"
#include "platform/platform.h"
#include "scratch_folder.h"

namespace {

// An independent one-shot digest of bytes held in memory (OpenSSL's; on Windows, where the
// launcher has no OpenSSL, the system's digest fed the bytes at once).
std::string reference_sha256(const std::string& bytes) {
#ifdef _WIN32
    platform::Sha256 sha;
    sha.update(bytes);
    // value() throws if the platform digest fails, which ends the test with an error rather than
    // comparing garbage.
    const auto md = sha.finish().value();
#else
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
#endif
    // Each byte becomes two lowercase hex digits, high half first: 0x3f gives b >> 4 = 3 and b &
    // 15 = 15, so "3f".
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

TEST(Sha256File, KnownDigests) {
    ScratchFolder dir;
    EXPECT_EQ(sha256_file(dir.file("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(dir.file("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file(dir.file("million", std::string(1'000'000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256File, WholeFileAcrossBlockBoundaries) {
    ScratchFolder dir;
    // Sizes just below, at and just past 65,536 bytes and its multiples, so any byte lost or
    // repeated where one read ends and the next begins changes the digest.
    for (const std::size_t size : {65'535u, 65'536u, 65'537u, 131'072u, 200'000u}) {
        std::string bytes(size, '\0');
        // A varying fill, so bytes out of place also show: i = 1 gives 7919 >> 3 = 989, stored as
        // 221.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
        const auto got = sha256_file(dir.file("f", bytes));
        EXPECT_EQ(got, reference_sha256(bytes)) << size;
    }
}

TEST(Sha256File, LowercaseHexWithoutLineEndAndStable) {
    ScratchFolder dir;
    const auto path = dir.file("f", "Brimwheel\n");
    const auto first = sha256_file(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
    // A second digest of the unchanged file must match the first.
    EXPECT_EQ(sha256_file(path), first);
}

TEST(Sha256File, NothingWhenTheFileCannotBeRead) {
    ScratchFolder dir;
    dir.folder("folder");
    EXPECT_EQ(sha256_file(dir / "folder"), std::nullopt);
    EXPECT_EQ(sha256_file(dir / "missing"), std::nullopt);
#ifndef _WIN32  // symbolic links need a privilege on Windows
    std::filesystem::create_symlink("missing", dir / "broken");
    EXPECT_EQ(sha256_file(dir / "broken"), std::nullopt);
#endif
}

}  // namespace
