/*
 * Reads the shipped defaults file and the player's settings file into ordered maps, works out each
 * setting's effective value, and writes the player's file back. load reads both files through
 * read_cfg, then parse_cfg_text, then parse_cfg_line. The paths and the account flag come from the
 * player's file alone, while the server and the URLs fall back from the player's file to the
 * defaults file to the built-in value. to_file_text writes only values the player's file owns, and
 * save replaces that file whole.
 */
#include "settings/settings.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/text.h"

CfgMap read_cfg(const std::filesystem::path& path) {
    const auto content = platform::read_file(path, SETTINGS_FILE_LIMIT);
    // A missing, oversized or unreadable file acts like a file that sets nothing.
    if (!content) return {};
    return parse_cfg_text(*content);
}

CfgMap parse_cfg_text(std::string_view bytes) {
    CfgMap map;
    // Invalid UTF-8 anywhere rejects the whole content, not just the bad line.
    if (!text::is_valid_utf8(bytes)) return map;

    while (const auto line = text::next_line(bytes))
        if (auto pair = parse_cfg_line(*line)) map.insert_or_assign(std::move(pair->first), std::move(pair->second));
    return map;
}

std::optional<std::pair<std::string, std::string>> parse_cfg_line(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = text::trim(line.substr(0, eq));
    // Quotes are stripped after trimming, any number and from each end separately, so ` "C:\Games"
    // ` becomes C:\Games. A lone leading quote is removed too. Spaces just inside the quotes stay.
    auto value = text::trim(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::pair{std::string(key), std::string(value)};
}

std::optional<std::string> lookup_setting(const CfgMap& user, const CfgMap& defaults,
                                          std::string_view key,
                                          std::optional<std::string_view> builtin) {
    // The first map that has the key decides even when its value is empty, so "SERVER=" in the
    // player's file hides both the defaults file and the built-in value and gives nothing.
    for (const CfgMap* map : {&user, &defaults}) {
        if (auto it = map->find(key); it != map->end()) {
            if (it->second.empty()) return std::nullopt;
            return it->second;
        }
    }
    if (builtin) return std::string(*builtin);
    return std::nullopt;
}

namespace {

std::optional<std::string> non_empty(const CfgMap& map, std::string_view key) {
    if (auto it = map.find(key); it != map.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

// Unlike non_empty, this keeps an empty value, so an explicit "SERVER=" survives into user_server
// and is written back on save.
std::optional<std::string> raw(const CfgMap& map, std::string_view key) {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
}

std::optional<std::filesystem::path> as_path(std::optional<std::string> s) {
    if (!s) return std::nullopt;
    return platform::path_from_utf8(*s);
}

}  // namespace

Settings Settings::load(const std::filesystem::path& defaults_dir, const std::filesystem::path& user_dir) {
    const auto defaults = read_cfg(defaults_dir / DEFAULTS_FILE);
    const auto user = read_cfg(user_dir / USER_FILE);
    Settings s;
    // wow_dir, ctr_disc and proton are read from the player's file only; the defaults file cannot
    // set them.
    s.wow_dir = as_path(non_empty(user, "WOW_DIR"));
    s.ctr_disc = as_path(non_empty(user, "CTR_DISC"));
    s.server = lookup_setting(user, defaults, "SERVER", DEFAULT_SERVER);
    s.update_url = lookup_setting(user, defaults, "UPDATE_URL", DEFAULT_UPDATE_URL);
    s.register_url = lookup_setting(user, defaults, "REGISTER_URL", DEFAULT_REGISTER_URL);
    // These keep the player's own entry rather than the effective value, so a save never copies a
    // value from the defaults file or a built-in into brimwheel.cfg.
    s.user_server = raw(user, "SERVER");
    s.user_update_url = raw(user, "UPDATE_URL");
    s.proton = as_path(non_empty(user, "PROTON"));
    // Any ACCOUNT_SEEN line counts, whatever its value, even an empty one.
    s.account_seen = user.contains("ACCOUNT_SEEN");
    return s;
}

bool fits_settings_line(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

bool path_fits_settings_line(const std::filesystem::path& path) { return fits_settings_line(platform::display(path)); }

std::string Settings::to_file_text() const {
    std::string out;
    auto line = [&out](std::string_view key, std::string_view value) {
        // Lines end in CR LF; parse_cfg_text takes the CR as part of the line end, so values read
        // back unchanged.
        if (fits_settings_line(value)) out += fmt::format("{}={}\r\n", key, value);
    };
    if (wow_dir) line("WOW_DIR", platform::display(*wow_dir));
    if (user_server) line("SERVER", *user_server);
    if (ctr_disc) line("CTR_DISC", platform::display(*ctr_disc));
    if (user_update_url) line("UPDATE_URL", *user_update_url);
    if (account_seen) line("ACCOUNT_SEEN", "1");
    if (proton) line("PROTON", platform::display(*proton));
    return out;
}

void Settings::save(const std::filesystem::path& user_dir) const {
    std::error_code ec;
    // A failure here is ignored; replace_file then fails as well, and that result is discarded
    // too.
    std::filesystem::create_directories(user_dir, ec);
    (void)platform::replace_file(user_dir / USER_FILE, to_file_text());
}

std::optional<std::string> Settings::update_base_url() const {
    std::string base;
    if (update_url)
        base = *update_url;
    else if (server)
        base = fmt::format("http://{}:8080", *server);
    else
        return std::nullopt;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}
