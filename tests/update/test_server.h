// Runs tests/update/server.py on 127.0.0.1 for one test, with its own folder of files.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

// Test helpers: a temporary folder removed with its contents, whole-file byte reads and writes,
// single-member gzip packing, and TestServer, which spawns python3 on server.py with --root (and
// --tls-dir for TLS), reads one line of four ports from its stdout and stops it on destruction.
// The environ declaration hands the test's own environment, proxy variables included, to the
// spawned interpreter. Tests create a TempDir, write files under it, then start a TestServer on a
// folder inside it; a server declared after the folder is destroyed before it.
extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    // The process id plus a random number keeps folders apart across parallel test processes and
    // across fixtures within one process.
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("brimwheel-update-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are added back to the top folder before removal, and errors go into ec, so
        // the destructor never throws.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Missing parent folders are created first, so a deep path needs one call; an existing file is
// truncated.
inline void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened yields an empty string; the self-update test's polling loop relies
// on this.
inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The bytes gzip-compressed as one member.
inline std::string gzip_bytes(std::string_view data) {
    z_stream zs{};
    // A window of 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib
    // wrapper.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output for the whole input, plus 32 bytes of slack, so one
    // deflate call with Z_FINISH can finish the stream; the string is then cut to total_out.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class TestServer {
public:
    explicit TestServer(const fs::path& root, bool tls = false) {
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        // UPDATE_TESTS_DIR must expand to a string literal, since it is joined to the script name
        // at compile time.
        std::vector<std::string> args{"python3", UPDATE_TESTS_DIR "/server.py", "--root", root.string()};
        if (tls) {
            // The TLS folder sits beside the served root, not inside it.
            fs::create_directories(root.parent_path() / "tls");
            args.push_back("--tls-dir");
            args.push_back((root.parent_path() / "tls").string());
        }
        // argv points into the strings of args, so args must stay alive until the spawn returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child, stdin becomes the read end of one pipe and stdout the write end of the
        // other; the parent's ends are closed there.
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        if (::posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start python3");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        // The write end of the server's stdin stays open for the server's lifetime and is closed
        // first in the destructor.
        stdin_ = in_pipe[1];
        std::string line;
        char c;
        while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out_pipe[0]);
        // The first line must hold four whitespace-separated ports in the order http, https,
        // blackhole, silent, e.g. "41000 41001 41002 41003"; missing numbers leave the field at 0.
        std::istringstream(line) >> http_port_ >> https_port_ >> blackhole_port_ >> silent_port_;
        // If the server exits without printing, the read loop ends with an empty line and this
        // throws.
        if (http_port_ == 0) throw std::runtime_error("the test server did not start: " + line);
    }
    // Closing stdin, sending SIGTERM and waiting reaps the child so that neither it nor its ports
    // outlive the test.
    ~TestServer() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
    std::string https_url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
    std::string blackhole_url() const { return "http://127.0.0.1:" + std::to_string(blackhole_port_); }
    // Accepts connections and never answers, not even a TLS handshake.
    int silent_port() const { return silent_port_; }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    int http_port_ = 0, https_port_ = 0, blackhole_port_ = 0, silent_port_ = 0;
};

}  // namespace testing_support
