// Settings file reader: any bytes as brimwheel.cfg. The map holds valid UTF-8 with trimmed
// keys; the record that Settings::load builds saves to a text that reads back to the same
// set values, each as it looks after one more pass of the line rule (values are written
// bare, so blanks that stood inside quotes go), through the real file as well; a value with
// a line break in it is left out, so that no CR or LF but the line ends is written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch_folder() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "settings-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
        return fs::path(tmpl);
    }();
    return dir;
}

// What a value becomes when it is written bare and read again.
std::string reread(std::string_view value) {
    auto pair = parse_cfg_line(std::string("K=") + std::string(value));
    FUZZ_CHECK(pair.has_value());
    return pair->second;
}

void check_value(const CfgMap& map, std::string_view key, const std::optional<std::string>& value) {
    const auto it = map.find(key);
    if (!value) {
        FUZZ_CHECK(it == map.end());
        return;
    }
    FUZZ_CHECK(it != map.end());
    FUZZ_CHECK(it->second == reread(*value));
}

std::optional<std::string> as_text(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    return p->string();
}

// A value that a settings line cannot hold (a CR inside it) is not written at all.
std::optional<std::string> written(const std::optional<std::string>& value) {
    if (value && fits_settings_line(*value)) return value;
    return std::nullopt;
}

void check_saved(const Settings& s, const CfgMap& back) {
    const std::optional<std::string> values[] = {written(as_text(s.wow_dir)), written(s.user_server),
                                                 written(as_text(s.ctr_disc)), written(s.user_update_url),
                                                 written(as_text(s.proton))};
    const std::string_view keys[] = {"WOW_DIR", "SERVER", "CTR_DISC", "UPDATE_URL", "PROTON"};
    std::size_t count = s.account_seen;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        check_value(back, keys[i], values[i]);
        count += values[i].has_value();
    }
    FUZZ_CHECK(back.contains("ACCOUNT_SEEN") == s.account_seen);
    FUZZ_CHECK(back.size() == count);
}

// Every CR and LF of a saved text belongs to a line end.
void check_line_ends(std::string_view saved) {
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\r') FUZZ_CHECK(i + 1 < saved.size() && saved[i + 1] == '\n');
        if (saved[i] == '\n') FUZZ_CHECK(i > 0 && saved[i - 1] == '\r');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const CfgMap map = parse_cfg_text(bytes);
    if (!text::is_valid_utf8(bytes)) FUZZ_CHECK(map.empty());
    for (const auto& [key, value] : map) {
        FUZZ_CHECK(text::is_valid_utf8(key) && text::is_valid_utf8(value));
        FUZZ_CHECK(text::trim(key) == key);
        FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != '"' && value.back() != '"'));
    }

    // Through the file, as the launcher reads it.
    const fs::path dir = scratch_folder();
    FUZZ_CHECK(platform::write_file(dir / USER_FILE, bytes).has_value());
    FUZZ_CHECK(read_cfg(dir / USER_FILE) == map);
    const Settings loaded = Settings::load(dir, dir);
    FUZZ_CHECK(loaded.account_seen == map.contains("ACCOUNT_SEEN"));

    const std::string saved = loaded.to_file_text();
    FUZZ_CHECK(text::is_valid_utf8(saved));
    check_line_ends(saved);
    check_saved(loaded, parse_cfg_text(saved));

    // The same through save and load.
    loaded.save(dir);
    FUZZ_CHECK(platform::read_file(dir / USER_FILE) == saved);
    const Settings again = Settings::load(dir, dir);
    check_saved(again, parse_cfg_text(again.to_file_text()));
    return 0;
}
