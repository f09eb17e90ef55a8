// Helpers for tests that start real processes: fresh temporary folders and small shell
// scripts that stand in for the converter and the game and record what they were given.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "scratch_folder.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() : path_(make_temp_folder()) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single-quoted for /bin/sh.
inline std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An executable /bin/sh script with `body` after the shebang line. Linux only: tests that
// use such scripts skip themselves on Windows (SKIP_WITHOUT_SHELL_SCRIPTS), where
// tests/unit/win32_process_test.cpp starts real Windows programs instead.
inline void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
#ifndef _WIN32
    ::chmod(path.c_str(), 0755);
#endif
}

#ifdef _WIN32
#define SKIP_WITHOUT_SHELL_SCRIPTS() \
    GTEST_SKIP() << "the fake programs are /bin/sh scripts; win32_process_test.cpp covers Windows"
#else
#define SKIP_WITHOUT_SHELL_SCRIPTS() static_cast<void>(0)
#endif

// Script lines that write what the process was given into `record`: "arg=" lines, the
// working folder, standard input (only with `read_stdin`: a detached child shares the test's
// own, which may be a terminal), then the environment; the file appears whole, by rename.
inline std::string record_lines(const fs::path& record, bool read_stdin = true) {
    const auto r = sh_quote(platform::display(record));
    return "{\n"
           "  printf 'argc=%s\\n' \"$#\"\n"
           "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
           "  printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
           + std::string(read_stdin ? "  printf 'stdin=%s\\n' \"$(cat)\"\n" : "  printf 'stdin=\\n'\n") +
           "  env\n"
           "} > " + r + ".part && mv " + r + ".part " + r + "\n";
}

// What a recording script wrote.
struct Record {
    std::vector<std::string> args;
    std::string cwd;
    std::string stdin_text;
    std::multimap<std::string, std::string> env;

    std::optional<std::string> var(const std::string& name) const {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
};

inline Record parse_record(const std::string& text) {
    Record r;
    std::istringstream in(text);
    std::string line;
    bool in_env = false;
    while (std::getline(in, line)) {
        if (!in_env && line.starts_with("arg=")) {
            r.args.push_back(line.substr(4));
        } else if (!in_env && line.starts_with("cwd=")) {
            r.cwd = line.substr(4);
        } else if (!in_env && line.starts_with("stdin=")) {
            r.stdin_text = line.substr(6);
            in_env = true;
        } else if (in_env) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) r.env.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return r;
}

// Waits for a file that a process started without waiting writes; false after 30 s.
inline bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 3000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sets an environment variable for the test's lifetime and restores the old state after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        ::_putenv_s(name_.c_str(), value ? value : "");  // the empty value removes it
#else
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
