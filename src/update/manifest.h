// The update server's manifest: fetched from "{base}/manifest.json" and read into the
// list of files of the current release. Update thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "update/http_client.h"

struct FileEntry {
    std::string path;    // relative to the game folder; LAUNCHER_ENTRY is the launcher itself
    std::string sha256;  // of the unpacked file, lowercase hexadecimal
    std::string gz;      // the compressed file, relative to the update base URL
    std::uint64_t gz_size = 0;  // only for the progress total
    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::string version;
    std::vector<FileEntry> files;
    std::optional<std::string> converter;
};

// One element of "files"; nothing when "path", "sha256" or "gz" is not a string.
std::optional<FileEntry> parse_file_entry(const nlohmann::json& element);

// Everything from the raw body bytes on: invalid UTF-8 replaced, the JSON read (errors as
// "{message} at line {l} column {c}"), "files" required, the members picked.
std::expected<Manifest, std::string> parse_manifest(std::string_view body_bytes);

// GET "{base_url}/manifest.json" and parse_manifest on its body.
std::expected<Manifest, std::string> fetch_manifest(const std::string& base_url, HttpSettings settings = {});
