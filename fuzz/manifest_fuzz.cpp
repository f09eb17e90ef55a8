// Manifest reader from the body bytes on: any bytes as the body of manifest.json. It never
// fails other than by its error text; what it keeps is valid UTF-8, one entry for each
// element of "files" whose "path", "sha256" and "gz" are strings, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "platform/text.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto manifest = parse_manifest(bytes);

    // The JSON library skips a byte-order mark; a manifest that begins with one is no JSON.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(!manifest && manifest.error().starts_with("expected value at line 1 column 1"));
        return 0;
    }
    const auto document = nlohmann::json::parse(text::utf8_lossy(bytes), nullptr, false);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty() && text::is_valid_utf8(manifest.error()));
        if (manifest.error().starts_with("recursion limit exceeded")) return 0;  // stricter than the library
        if (!document.is_discarded()) {
            FUZZ_CHECK(manifest.error() == "the manifest lists no files");
            FUZZ_CHECK(!document.is_object() || !document.contains("files") || !document["files"].is_array());
        } else {
            FUZZ_CHECK(manifest.error().find(" at line ") != std::string::npos);
        }
        return 0;
    }

    FUZZ_CHECK(!document.is_discarded() && document.is_object() && document["files"].is_array());
    FUZZ_CHECK(text::is_valid_utf8(manifest->version));
    if (manifest->converter) FUZZ_CHECK(text::is_valid_utf8(*manifest->converter));
    std::size_t usable = 0;
    for (const auto& element : document["files"]) {
        if (!element.is_object()) continue;
        const auto is_text = [&](const char* key) { return element.contains(key) && element[key].is_string(); };
        if (!is_text("path") || !is_text("sha256") || !is_text("gz")) continue;
        FUZZ_CHECK(usable < manifest->files.size());
        const auto& entry = manifest->files[usable++];
        FUZZ_CHECK(entry.path == element["path"].get<std::string>());
        FUZZ_CHECK(entry.sha256 == element["sha256"].get<std::string>());
        FUZZ_CHECK(entry.gz == element["gz"].get<std::string>());
        const bool counted = element.contains("gz_size") && element["gz_size"].is_number_unsigned();
        FUZZ_CHECK(entry.gz_size == (counted ? element["gz_size"].get<std::uint64_t>() : 0));
        FUZZ_CHECK(text::is_valid_utf8(entry.path) && text::is_valid_utf8(entry.sha256) && text::is_valid_utf8(entry.gz));
    }
    FUZZ_CHECK(usable == manifest->files.size());
    return 0;
}
