// The two settings files of KEY=VALUE lines: defaults.cfg (shipped, read only) and
// brimwheel.cfg (the player's, rewritten whole on every change). GUI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The built-in defaults, used when neither file mentions the key.
inline constexpr std::string_view DEFAULT_SERVER = "play.brimwheel.example";
inline constexpr std::string_view DEFAULT_UPDATE_URL = "https://updates.brimwheel.example/release";
inline constexpr std::string_view DEFAULT_REGISTER_URL = "https://www.brimwheel.example";

inline constexpr std::string_view DEFAULTS_FILE = "defaults.cfg";
inline constexpr std::string_view USER_FILE = "brimwheel.cfg";

// A settings file holds a few short lines (a few hundred bytes); one larger than this counts
// as unreadable, so that neither a huge file nor one of countless distinct keys, each a node
// of the map, fills memory.
inline constexpr std::size_t SETTINGS_FILE_LIMIT = 1u << 20;

using CfgMap = std::map<std::string, std::string, std::less<>>;

// Reads a settings file; a missing, unreadable (also: not a regular file, or larger than
// SETTINGS_FILE_LIMIT) or non-UTF-8 file gives the empty map.
CfgMap read_cfg(const std::filesystem::path& path);

// The map of a settings file's whole content; bytes that are not valid UTF-8 give the
// empty map. Lines end at LF, a CR before it belongs to the line end; later keys win.
CfgMap parse_cfg_text(std::string_view bytes);

// Splits one line at its first '=': trimmed key, value trimmed then stripped of quotes.
std::optional<std::pair<std::string, std::string>> parse_cfg_line(std::string_view line);

// The key's effective value: the user file decides when it has the key, else the
// defaults file, else the built-in default. An empty value in the deciding file is unset.
std::optional<std::string> lookup_setting(const CfgMap& user, const CfgMap& defaults,
                                          std::string_view key,
                                          std::optional<std::string_view> builtin);

// True when a settings line can hold the value as it is: it holds no carriage return and no
// line feed. A line break inside a value would end the line there, and what follows it would
// read as lines of the player's own (a folder named "WoW\nUPDATE_URL=http://..." would set
// the update server). Paths that fail this are never adopted, picked or written.
bool fits_settings_line(std::string_view value);
// The same for a path, in the display form in which a save writes it.
bool path_fits_settings_line(const std::filesystem::path& path);

struct Settings {
    std::optional<std::filesystem::path> wow_dir;
    std::optional<std::filesystem::path> ctr_disc;
    std::optional<std::string> server;
    std::optional<std::string> update_url;
    std::optional<std::string> register_url;
    std::optional<std::string> user_server;
    std::optional<std::string> user_update_url;
    std::optional<std::filesystem::path> proton;
    bool account_seen = false;

    static Settings load(const std::filesystem::path& defaults_dir,
                         const std::filesystem::path& user_dir);

    // The text that save writes: one CR LF line per set value in a fixed order. A value that
    // does not fit a settings line is left out, its key's line with it.
    std::string to_file_text() const;

    // Rewrites brimwheel.cfg in the folder; failures are swallowed.
    void save(const std::filesystem::path& user_dir) const;

    // The update server's base URL without trailing slashes, or nothing.
    std::optional<std::string> update_base_url() const;
};
