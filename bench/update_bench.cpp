// Times the updater's download of a 512 MB release (four large files and 1,024 small ones,
// gzip-compressed, from the test server on 127.0.0.1) against the same work as a shell
// pipeline per file (curl | gzip -d > file; sha256sum file), and the up-to-date check with
// needs_download against sha256sum over the installed files. Prints both ratios
// (launcher time / pipeline time).
//
// Usage: update_bench [--dir FOLDER] [--runs N] [--keep]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "update/download.h"

// Declared for posix_spawnp, so the server gets this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// 4 × 96 MiB = 384 MiB and 1,024 × 128 KiB = 128 MiB, which makes the 512 MiB release.
constexpr std::size_t LARGE_FILES = 4, LARGE_SIZE = 96u << 20;
constexpr std::size_t SMALL_FILES = 1024, SMALL_SIZE = 128u << 10;

// Four parts in five compress like text, one like packed data.
void fill(std::vector<char>& block, std::uint64_t& state) {
    // The table is 63 characters long once sizeof's terminating NUL is dropped.
    static const char words[] = "the kart wheel track lap drift boost sound music model texture ";
    for (std::size_t i = 0; i < block.size();) {
        // The xorshift step chooses once per run of up to 4,096 bytes whether that run is noise.
        // The block's last run may be shorter.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const bool noisy = state % 5 == 0;
        const std::size_t run = std::min<std::size_t>(4096, block.size() - i);
        for (std::size_t j = 0; j < run; ++j) {
            // Each byte advances a 64-bit linear congruential state. Noise takes the top 8 bits;
            // text takes the top 6 bits modulo 63 as a table index.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            block[i + j] = noisy ? static_cast<char>(state >> 56) : words[(state >> 58) % (sizeof words - 1)];
        }
        i += run;
    }
}

// Writes `size` bytes of sample data gzip-compressed to `gz`; returns the entry.
FileEntry make_file(const fs::path& root, const std::string& path, std::size_t size, std::uint64_t seed) {
    // The compressed file's path relative to the server root, e.g. files/data/large0.pak.gz.
    const std::string gz = "files/" + path + ".gz";
    fs::create_directories((root / gz).parent_path());
    std::ofstream out(root / gz, std::ios::binary);
    z_stream zs{};
    // Adding 16 to the window bits makes deflate write a gzip header and trailer instead of a zlib
    // one.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> block(1 << 20), packed(1 << 21);
    // Each file gets its own seed, so no two files hold the same data.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        block.resize(n);
        fill(block, state);
        // The digest covers the uncompressed bytes, which is what the installed file must hash to.
        EVP_DigestUpdate(md, block.data(), n);
        zs.next_in = reinterpret_cast<Bytef*>(block.data());
        zs.avail_in = static_cast<uInt>(n);
        // left is reduced before deflate runs, so the last block is the one sent with Z_FINISH.
        left -= n;
        // Calls deflate until it leaves room in the 2 MiB output buffer. A full buffer means more
        // output may be pending.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(packed.data());
            zs.avail_out = static_cast<uInt>(packed.size());
            deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.write(packed.data(), static_cast<std::streamsize>(packed.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    unsigned char digest[32];
    EVP_DigestFinal_ex(md, digest, nullptr);
    EVP_MD_CTX_free(md);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    out.close();
    // out is closed first, so file_size sees every flushed byte of the compressed file.
    return FileEntry{path, hex, gz, static_cast<std::uint64_t>(fs::file_size(root / gz))};
}

// The release under dir/root, made once and listed in dir/release.txt.
std::vector<FileEntry> release(const fs::path& dir) {
    const auto list = dir / "release.txt";
    std::vector<FileEntry> entries;
    // A saved list is reused only when it holds all 1,028 entries; otherwise every file is made
    // again and the list rewritten.
    if (std::ifstream in(list); in) {
        FileEntry e;
        while (in >> e.path >> e.sha256 >> e.gz >> e.gz_size) entries.push_back(e);
        if (entries.size() == LARGE_FILES + SMALL_FILES) return entries;
        entries.clear();
    }
    std::fprintf(stderr, "making the 512 MB release in %s…\n", dir.c_str());
    std::uint64_t seed = 1;
    for (std::size_t i = 0; i < LARGE_FILES; ++i)
        entries.push_back(make_file(dir / "root", fmt::format("data/large{}.pak", i), LARGE_SIZE, seed++));
    for (std::size_t i = 0; i < SMALL_FILES; ++i)
        entries.push_back(make_file(dir / "root", fmt::format("data/small/{:02}/s{}.bin", i % 32, i), SMALL_SIZE, seed++));
    std::ofstream out(list);
    for (const auto& e : entries) out << e.path << ' ' << e.sha256 << ' ' << e.gz << ' ' << e.gz_size << '\n';
    return entries;
}

// Runs the Python test server over a root folder. The server's first number on standard output is
// read as its port. The destructor closes the server's stdin, sends SIGTERM and waits for the
// process.
struct Server {
    pid_t pid = 0;
    FILE* out = nullptr;
    int stdin_fd = -1;
    std::string url;

    explicit Server(const fs::path& root) {
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) std::exit(2);
        std::string script = BRIMWHEEL_SOURCE_DIR "/tests/update/server.py";
        std::string root_text = root.string();
        char python[] = "python3", root_flag[] = "--root";
        char* argv[] = {python, script.data(), root_flag, root_text.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's stdin becomes the first pipe's read end and its stdout the second pipe's
        // write end. Both unused ends are closed in the child.
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        if (::posix_spawnp(&pid, "python3", &fa, nullptr, argv, environ) != 0) std::exit(2);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd = in_pipe[1];
        out = ::fdopen(out_pipe[0], "r");
        int port = 0;
        // Blocks until the server prints its port. Anything else ends the bench with status 2.
        if (std::fscanf(out, "%d", &port) != 1) std::exit(2);
        url = fmt::format("http://127.0.0.1:{}", port);
    }
    ~Server() {
        ::close(stdin_fd);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::fclose(out);
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times a whole bash run, including bash's start-up. Its stdout, where sha256sum prints the
// digests, goes to /dev/null. A nonzero status ends the bench with status 1.
double run_shell(const std::string& script_path) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(fmt::format("bash '{}' > /dev/null", script_path).c_str());
    const double t = seconds_since(start);
    if (rc != 0) {
        std::fprintf(stderr, "the pipeline failed (%d)\n", rc);
        std::exit(1);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // A fixed default folder lets later invocations reuse the release made by release().
    fs::path dir = fs::temp_directory_path() / "brimwheel-update-bench";
    int runs = 2;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: update_bench [--dir FOLDER] [--runs N] [--keep]\n");
            return 2;
        }
    }
    fs::create_directories(dir);
    const auto entries = release(dir);
    std::uint64_t packed = 0;
    for (const auto& e : entries) packed += e.gz_size;
    // The server serves dir/root, so each entry is fetched as url/files/….gz.
    Server server(dir / "root");

    const auto game = dir / "game";
    const auto piped = dir / "piped";
    // The large files and the small ones, each timed on its own and summed.
    const std::vector<FileEntry> groups[2] = {
        std::vector<FileEntry>(entries.begin(), entries.begin() + LARGE_FILES),
        std::vector<FileEntry>(entries.begin() + LARGE_FILES, entries.end())};
    const char* const group_names[2] = {"4 large files", "1,024 small files"};
    // The same work per file as a shell pipeline; the digest is printed, not compared.
    for (int g = 0; g < 2; ++g) {
        // One script per group, so the two groups can be timed separately against the launcher's
        // groups.
        std::ofstream s(dir / fmt::format("install{}.sh", g));
        s << "set -e\n";
        for (const auto& e : groups[g]) {
            const auto target = piped / e.path;
            s << fmt::format("mkdir -p '{}'\ncurl -sf '{}/{}' | gzip -d > '{}'\nsha256sum '{}'\n",
                             target.parent_path().string(), server.url, e.gz, target.string(), target.string());
        }
    }
    const auto check_script = dir / "check.sh";
    {
        std::ofstream c(check_script);
        // A single sha256sum call over all 1,028 installed files, run from the piped folder.
        c << "cd '" << piped.string() << "'\nsha256sum";
        for (const auto& e : entries) c << " '" << e.path << "'";
        c << "\n";
    }

    // Each result keeps the best time over all runs; 1e9 seconds stands for no run yet.
    double best_install[2] = {1e9, 1e9}, best_pipe[2] = {1e9, 1e9}, best_check = 1e9, best_sum = 1e9;
    UpdateContext context{std::nullopt, HttpSettings{}};
    for (int r = 0; r < runs; ++r) {
        // Both install folders are emptied each run, so every file must be downloaded again.
        fs::remove_all(game);
        fs::remove_all(piped);
        for (int g = 0; g < 2; ++g) {
            std::uint64_t total = 0;
            // The group's compressed size is the progress total, and each group gets a fresh
            // SharedState.
            for (const auto& e : groups[g]) total += e.gz_size;
            auto shared = std::make_shared<SharedState>();
            const auto start = std::chrono::steady_clock::now();
            auto result = download_files(server.url, game, groups[g], ProgressSink{shared, total}, context);
            // The time is recorded before the result is checked; a failed download then ends the
            // bench with status 1.
            best_install[g] = std::min(best_install[g], seconds_since(start));
            if (!result) {
                std::fprintf(stderr, "the launcher's download failed: %s\n", result.error().c_str());
                return 1;
            }
            best_pipe[g] = std::min(best_pipe[g], run_shell((dir / fmt::format("install{}.sh", g)).string()));
        }

        const auto start = std::chrono::steady_clock::now();
        std::size_t stale = 0;
        // Checks the launcher's own install. Any file still reported as needed counts as a
        // failure.
        for (const auto& e : entries) stale += needs_download(game, e, context) ? 1 : 0;
        best_check = std::min(best_check, seconds_since(start));
        if (stale != 0) {
            std::fprintf(stderr, "%zu files need a download after the install\n", stale);
            return 1;
        }
        best_sum = std::min(best_sum, run_shell(check_script.string()));
    }

    // (4 × 96 MiB + 1,024 × 128 KiB) >> 20 prints 512.
    std::printf("release: %zu files, %zu MiB unpacked, %.0f MiB compressed; best of %d runs\n", entries.size(),
                (LARGE_FILES * LARGE_SIZE + SMALL_FILES * SMALL_SIZE) >> 20, static_cast<double>(packed) / (1 << 20),
                runs);
    for (int g = 0; g < 2; ++g)
        std::printf("  %-18s launcher %.2f s, pipeline %.2f s, ratio %.2f\n", group_names[g], best_install[g],
                    best_pipe[g], best_install[g] / best_pipe[g]);
    // The sums combine each group's best time, which may come from different runs.
    const double install = best_install[0] + best_install[1], pipe = best_pipe[0] + best_pipe[1];
    std::printf("install:  launcher %.2f s, curl | gzip -d; sha256sum %.2f s, ratio %.2f\n", install, pipe,
                install / pipe);
    std::printf("up to date check:  needs_download %.2f s, sha256sum %.2f s, ratio %.2f\n", best_check, best_sum,
                best_check / best_sum);
    // The release, its list and the scripts stay in dir for the next invocation; only the two
    // install folders go.
    if (!keep) {
        fs::remove_all(game);
        fs::remove_all(piped);
    }
    return 0;
}
