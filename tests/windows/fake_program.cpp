// A small Windows program that stands in for the converter, the game or a launcher in the
// Windows unit tests, as the /bin/sh scripts do on Linux. It reads what to do from the
// file beside it named like itself with ".script" added ("dev-ozudiri.exe.script"), one
// step per line:
//   record <file>        writes "argc=", one "arg=" line per argument, "cwd=", "stdin=" (all
//                        of standard input; nothing from a console) and then the environment,
//                        into <file> (whole, by rename), in UTF-8
//   wait-for <file>      waits until <file> exists
//   out <text>           writes the text to standard output; err <text>: to standard error
//                        (\r, \n and \xHH stand for those bytes)
//   flood <bytes>        writes that many bytes to standard output and standard error in turn
//   touch-in-arg <n> <name>  creates the empty file <name> in the folder given as argument n
//                        (and the folder, when it is missing)
//   exit <code>          ends with that exit code (decimal, 32 bits)
// Without a script it ends with exit code 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[i + 1];
            if (c == 'r') {
                out += '\r';
                ++i;
                continue;
            }
            if (c == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (c == 'x' && i + 3 < s.size()) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

void write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return;
        bytes.remove_prefix(n);
    }
}

std::string read_stdin() {
    std::string all;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE) return all;
    // A console of its own (a start through the shell) would be read until someone types.
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) return all;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
}

void record(const std::filesystem::path& file, int argc, wchar_t** argv) {
    std::string text = "argc=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) text += "arg=" + utf8(argv[i]) + "\n";
    wchar_t cwd[32768];
    const DWORD n = GetCurrentDirectoryW(32768, cwd);
    text += "cwd=" + utf8(std::wstring_view(cwd, n)) + "\n";
    text += "stdin=" + read_stdin() + "\n";
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) text += utf8(p) + "\n";
    FreeEnvironmentStringsW(env);
    auto part = file;
    part += L".part";
    std::ofstream(part, std::ios::binary) << text;
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::filesystem::path script(std::wstring(self, n) + L".script");
    std::ifstream in(script, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "record") {
            record(std::filesystem::path(wide(rest)), argc, argv);
        } else if (verb == "wait-for") {
            while (GetFileAttributesW(wide(rest).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
        } else if (verb == "out") {
            write_all(GetStdHandle(STD_OUTPUT_HANDLE), unescape(rest));
        } else if (verb == "err") {
            write_all(GetStdHandle(STD_ERROR_HANDLE), unescape(rest));
        } else if (verb == "flood") {
            const std::string chunk(4096, 'x');
            for (std::size_t done = 0, total = std::stoul(rest); done < total; done += chunk.size()) {
                write_all(GetStdHandle(STD_OUTPUT_HANDLE), chunk);
                write_all(GetStdHandle(STD_ERROR_HANDLE), chunk);
            }
        } else if (verb == "touch-in-arg") {
            const auto sep = rest.find(' ');
            const int index = std::stoi(rest.substr(0, sep));
            if (index < argc) {
                std::error_code ec;
                std::filesystem::create_directories(argv[index], ec);
                std::ofstream(std::filesystem::path(argv[index]) / wide(rest.substr(sep + 1)));
            }
        } else if (verb == "exit") {
            ExitProcess(static_cast<UINT>(std::stoul(rest)));
        }
    }
    return 0;
}
