// Cue sheet reader: any bytes as a sheet, both as text for cue_data_file and as a file for
// resolve_disc. A named file comes from a FILE line and lies where the sheet's folder and
// the name put it; resolve_disc gives nothing or an existing file, never for a sheet that
// is not UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "locations/locations.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch_folder() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "cue-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
        const fs::path d(tmpl);
        // Images the seeds name, and the sheet's same-named fall-back.
        FUZZ_CHECK(platform::write_file(d / "track.bin", "image").has_value());
        FUZZ_CHECK(platform::write_file(d / "ctr.bin", "image").has_value());
        FUZZ_CHECK(platform::write_file(d / "disc.iso", "image").has_value());
        fs::create_directories(d / "sub");
        FUZZ_CHECK(platform::write_file(d / "sub" / "ctr.img", "image").has_value());
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path dir = scratch_folder();
    const fs::path sheet = dir / "ctr.cue";

    const auto named = cue_data_file(bytes, sheet);
    if (named) {
        FUZZ_CHECK(bytes.find("FILE ") != std::string_view::npos);
        FUZZ_CHECK(bytes.find('"') != std::string_view::npos);
        // The name never runs past its line or its closing quote.
        const std::string tail = named->lexically_relative(dir).string();
        FUZZ_CHECK(tail.find('\n') == std::string::npos);
        FUZZ_CHECK(tail.find('"') == std::string::npos);
    }

    FUZZ_CHECK(platform::write_file(sheet, bytes).has_value());
    const auto image = resolve_disc(sheet);
    if (!text::is_valid_utf8(bytes)) FUZZ_CHECK(!image.has_value());
    if (image) {
        FUZZ_CHECK(image->native().find('\0') == std::string::npos);
        FUZZ_CHECK(platform::is_regular_file(*image));
        FUZZ_CHECK(named ? (*image == *named || *image == dir / "ctr.bin") : *image == dir / "ctr.bin");
    }
    return 0;
}
