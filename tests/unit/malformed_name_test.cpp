#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "digest/digest.h"
#include "locations/locations.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

// A name with an embedded NUL (from a cue sheet or a manifest) is malformed: no file
// operation may quietly act on the shorter name before the NUL.
TEST(MalformedName, EmbeddedNulIsNoFileAndCannotBeWritten) {
    const fs::path dir = fs::path(testing::TempDir()) / "malformed-name";
    fs::create_directories(dir);
    ASSERT_TRUE(platform::write_file(dir / "track.bin", "image"));
    const fs::path with_nul = dir / "track.bin\0.x"s;

    EXPECT_FALSE(platform::is_regular_file(with_nul));
    EXPECT_FALSE(platform::read_file(with_nul));
    EXPECT_FALSE(sha256_file(with_nul));
    EXPECT_FALSE(platform::write_file(with_nul, "x"));
    EXPECT_FALSE(platform::rename_replace(dir / "track.bin", with_nul));
    EXPECT_EQ(platform::read_file(dir / "track.bin"), "image");

    ASSERT_TRUE(platform::write_file(dir / "ctr.cue", "FILE \"track.bin\0junk\" BINARY\n"s));
    EXPECT_EQ(resolve_disc(dir / "ctr.cue"), std::nullopt);
}
