// A fresh folder under the system's temporary folder for one test, removed afterwards,
// with small helpers to lay out files in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// A new, empty folder with a random name below the system's temporary folder (mkdtemp's
// job, which Windows lacks).
inline std::filesystem::path make_temp_folder() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("brimwheel-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec) && !ec) return candidate;
    }
    std::abort();
}

class ScratchFolder {
public:
    ScratchFolder() : root_(make_temp_folder()) {}
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

    // Writes the bytes to the file below the folder, creating the folders on the way.
    std::filesystem::path file(const std::filesystem::path& rel, std::string_view bytes = {}) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::filesystem::path folder(const std::filesystem::path& rel) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path root_;
};

// Reads a whole file as bytes; the empty text when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
