// SHA-256 of a file as 64 lowercase hexadecimal characters. Any thread; no lock taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Reads the file in 64 KiB blocks; nothing when it cannot be opened or read to its end.
std::optional<std::string> sha256_file(const std::filesystem::path& path);
