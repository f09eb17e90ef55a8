// Starting processes on Windows with CreateProcessW.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {

namespace win32 {

std::expected<std::wstring, std::string> command_line(const fs::path& program, const std::vector<std::string>& args) {
    // CreateProcessW cannot pass a NUL, and the program path is read up to its closing
    // quote without escapes.
    if (program.native().find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring::npos)
        return std::unexpected(os_error_text(ERROR_INVALID_NAME));
    if (program.native().empty()) return std::unexpected(os_error_text(ERROR_FILE_NOT_FOUND));
    for (const auto& arg : args)
        if (arg.find('\0') != std::string::npos) return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    return widen(windows_command_line(display(program), args));
}

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p;) {
        const std::wstring_view entry(p);
        entries.push_back(narrow(entry));
        p += entry.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

std::wstring environment_block(const std::vector<std::string>& own,
                               const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::wstring> entries;
    for (const auto& e : merge_environment(own, added, true)) entries.push_back(widen(e));
    // Windows keeps the block sorted by name, compared ordinally as upper case.
    auto name = [](const std::wstring& e) {
        const auto eq = e.find(L'=', 1);
        return std::wstring_view(e).substr(0, eq);
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        const auto na = name(a);
        const auto nb = name(b);
        return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace win32

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct AttributeList {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// Starts the process with exactly the given handles inherited (none when empty), so that
// a process started at the same moment on another thread never receives our pipes.
std::expected<PROCESS_INFORMATION, std::string> create_process(const ProcessSpec& spec, std::vector<HANDLE> inherit,
                                                               HANDLE in, HANDLE out, HANDLE err) {
    auto line = win32::command_line(spec.program, spec.args);
    if (!line) return std::unexpected(line.error());
    std::wstring environment = win32::environment_block(win32::own_environment(), spec.env);

    STARTUPINFOEXW startup{};
    AttributeList attributes;
    if (!inherit.empty()) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in;
        startup.StartupInfo.hStdOutput = out;
        startup.StartupInfo.hStdError = err;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_os_error_text());
        attributes.list = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr))
            return std::unexpected(last_os_error_text());
        startup.lpAttributeList = list;
    }
    if (spec.working_dir.native().find(L'\0') != std::wstring::npos)
        return std::unexpected(os_error_text(ERROR_INVALID_NAME));
    // The extended record only with the handle list.
    startup.StartupInfo.cb = attributes.list ? sizeof startup : sizeof startup.StartupInfo;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (attributes.list) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (spec.no_window) flags |= CREATE_NO_WINDOW;
    const std::wstring& dir = spec.working_dir.native();

    PROCESS_INFORMATION info{};
    if (!CreateProcessW(spec.program.c_str(), line->data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
                        environment.data(), dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info))
        return std::unexpected(last_os_error_text());
    return info;
}

// Reads the pipe to its end, handing each read's bytes to `sink` unless that is empty.
bool drain(HANDLE pipe, const std::function<void(std::string_view)>& sink) {
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE;  // every writer has gone: the end
        if (n == 0 || !sink) continue;
        sink(std::string_view(buffer, n));
    }
}

}  // namespace

std::expected<ProcessOutcome, std::string> run_and_wait(const ProcessSpec& spec,
                                                        const std::function<void(std::string_view)>& on_stderr) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    // No standard input: the child reads an empty stream.
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                               nullptr));
    if (null_in.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error_text());
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) return std::unexpected(last_os_error_text());
    Handle out_r(out_read), out_w(out_write);
    if (!CreatePipe(&err_read, &err_write, &sa, 0)) return std::unexpected(last_os_error_text());
    Handle err_r(err_read), err_w(err_write);
    // Inheritable, but handed only to this child (see create_process).
    for (HANDLE h : {null_in.get(), out_write, err_write})
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return std::unexpected(last_os_error_text());

    auto started = create_process(spec, {null_in.get(), out_write, err_write}, null_in.get(), out_write, err_write);
    // Only the child holds the writing ends now, so the reads end when it does.
    null_in.reset();
    out_w.reset();
    err_w.reset();
    if (!started) return std::unexpected(started.error());
    Handle process(started->hProcess);
    CloseHandle(started->hThread);

    // Both pipes at the same time, so that neither can fill up and stall the child.
    ProcessOutcome outcome;
    bool err_ok = false;
    std::thread err_reader([&] { err_ok = drain(err_r.get(), on_stderr); });
    const bool out_ok = drain(out_r.get(), {});
    err_reader.join();
    if (!out_ok || !err_ok) {
        const auto text = last_os_error_text();
        WaitForSingleObject(process.get(), INFINITE);
        return std::unexpected(text);
    }

    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_os_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_os_error_text());
    outcome.exit_code = code;
    return outcome;
}

std::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
    // The child's standard streams are the launcher's own, where it has any (a windowed
    // launcher started from Explorer has none).
    std::vector<Handle> copies;
    HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        const HANDLE own = GetStdHandle(ids[i]);
        HANDLE copy = nullptr;
        if (own && own != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            std_handles[i] = copy;
            copies.emplace_back(copy);
        }
    }
    std::vector<HANDLE> inherit;
    for (const auto& h : copies) inherit.push_back(h.get());

    auto started = create_process(spec, inherit, std_handles[0], std_handles[1], std_handles[2]);
    if (!started) return std::unexpected(started.error());
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return {};
}

void end_process(int status) {
    std::fflush(nullptr);
    // The C runtime's _Exit is ExitProcess, which stops the other threads wherever they are
    // (a download, a folder listing, a pipe being read) and then goes on running code of its
    // own: every DLL's detach and, under Wine, the host libraries' exit handlers, the GL
    // driver's among them. Under Wine that path now and then ended with the process killed
    // outright (SIGKILL) while a download ran. Terminating the process runs none of it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace platform
