// Starting processes on Windows with CreateProcessW.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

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

// The run_and_wait calls in progress, and the event that stops them when the launcher ends.
struct Waits {
    std::mutex mutex;
    std::condition_variable none_left;
    int running = 0;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays set
};

Waits& waits() {
    static Waits w;  // never destroyed before the process ends: end_process runs no exit handlers
    return w;
}

// Counts one run_and_wait for the whole of its call, so that the end can wait for it to leave.
class WaitEntry {
public:
    WaitEntry() {
        std::lock_guard lock(waits().mutex);
        if (!waits().stop || WaitForSingleObject(waits().stop, 0) != WAIT_TIMEOUT) return;
        ++waits().running;
        admitted_ = true;
    }
    ~WaitEntry() {
        if (!admitted_) return;
        std::lock_guard lock(waits().mutex);
        if (--waits().running == 0) waits().none_left.notify_all();
    }
    WaitEntry(const WaitEntry&) = delete;
    WaitEntry& operator=(const WaitEntry&) = delete;
    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

const char* const ENDING_TEXT = "the launcher is ending";

// A pipe whose reading end is read overlapped, so that each read can be waited for together
// with the stop event; the child's writing end is an ordinary synchronous handle. (CreatePipe
// makes no overlapped ends.)
std::expected<std::pair<Handle, Handle>, std::string> overlapped_pipe() {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\brimwheel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    Handle read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 65536, 0, nullptr));
    if (read.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error_text());
    Handle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (write.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error_text());
    return std::pair{std::move(read), std::move(write)};
}

// One pipe's overlapped reads. A read still in flight is cancelled, and its end awaited,
// before the buffer goes.
class PipeReader {
public:
    PipeReader(HANDLE pipe, const std::function<void(std::string_view)>& sink)
        : pipe_(pipe), sink_(sink), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), buffer_(65536) {
        overlapped_.hEvent = event_.get();
    }
    ~PipeReader() {
        if (!pending_) return;
        CancelIoEx(pipe_, &overlapped_);
        DWORD n = 0;
        GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    HANDLE event() const { return event_.get(); }
    bool pending() const { return pending_; }

    // Starts the next read: nothing once every writer has gone, the error text on a failure.
    std::optional<std::string> start() {
        if (!event_) return last_os_error_text();
        if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped_) &&
            GetLastError() != ERROR_IO_PENDING)
            return ended(GetLastError());
        pending_ = true;  // a read done at once sets the event too
        return std::nullopt;
    }

    // Hands the finished read's bytes on and starts the next one (start's result).
    std::optional<std::string> finish() {
        DWORD n = 0;
        const bool ok = GetOverlappedResult(pipe_, &overlapped_, &n, FALSE);
        pending_ = false;
        if (!ok) return ended(GetLastError());
        if (n > 0 && sink_) sink_(std::string_view(buffer_.data(), n));
        return start();
    }

private:
    static std::optional<std::string> ended(DWORD error) {
        if (error == ERROR_BROKEN_PIPE) return std::nullopt;  // every writer has gone: the end
        return os_error_text(error);
    }

    HANDLE pipe_;
    const std::function<void(std::string_view)>& sink_;
    Handle event_;
    OVERLAPPED overlapped_{};
    std::vector<char> buffer_;
    bool pending_ = false;
};

// Reads both pipes to their ends at the same time, so that neither can fill up and stall the
// child, unless the launcher ends first.
std::expected<void, std::string> read_both(HANDLE out, HANDLE err,
                                           const std::function<void(std::string_view)>& on_stderr) {
    const std::function<void(std::string_view)> drop;
    PipeReader readers[2] = {PipeReader(out, drop), PipeReader(err, on_stderr)};
    for (auto& r : readers)
        if (auto failure = r.start()) return std::unexpected(*failure);
    for (;;) {
        std::vector<HANDLE> events;
        for (auto& r : readers)
            if (r.pending()) events.push_back(r.event());
        if (events.empty()) return {};
        events.push_back(waits().stop);
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
        if (woke == WAIT_FAILED) return std::unexpected(last_os_error_text());
        if (woke == WAIT_OBJECT_0 + events.size() - 1) return std::unexpected(ENDING_TEXT);
        // Every pipe that is ready, so that a busy one cannot starve the other.
        for (auto& r : readers)
            if (r.pending() && WaitForSingleObject(r.event(), 0) == WAIT_OBJECT_0)
                if (auto failure = r.finish()) return std::unexpected(*failure);
    }
}

}  // namespace

namespace win32 {

bool stop_process_waits(std::chrono::milliseconds bound) {
    std::unique_lock lock(waits().mutex);
    if (waits().stop) SetEvent(waits().stop);
    return waits().none_left.wait_for(lock, bound, [] { return waits().running == 0; });
}

void allow_process_waits() {
    std::lock_guard lock(waits().mutex);
    if (waits().stop) ResetEvent(waits().stop);
}

}  // namespace win32

std::expected<ProcessOutcome, std::string> run_and_wait(const ProcessSpec& spec,
                                                        const std::function<void(std::string_view)>& on_stderr) {
    const WaitEntry entry;
    if (!entry.admitted()) return std::unexpected(ENDING_TEXT);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    // No standard input: the child reads an empty stream.
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                               nullptr));
    if (null_in.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error_text());
    auto out = overlapped_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = overlapped_pipe();
    if (!err) return std::unexpected(err.error());
    auto& [out_r, out_w] = *out;
    auto& [err_r, err_w] = *err;
    // Inheritable, but handed only to this child (see create_process).
    for (HANDLE h : {null_in.get(), out_w.get(), err_w.get()})
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return std::unexpected(last_os_error_text());

    auto started =
        create_process(spec, {null_in.get(), out_w.get(), err_w.get()}, null_in.get(), out_w.get(), err_w.get());
    // Only the child holds the writing ends now, so the reads end when it does.
    null_in.reset();
    out_w.reset();
    err_w.reset();
    if (!started) return std::unexpected(started.error());
    Handle process(started->hProcess);
    CloseHandle(started->hThread);

    // When the launcher ends first, the child runs on: its later writes to the pipes fail.
    const auto read = read_both(out_r.get(), err_r.get(), on_stderr);
    const HANDLE ends[2] = {process.get(), waits().stop};
    const DWORD woke = WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    if (!read) return std::unexpected(read.error());
    if (woke == WAIT_OBJECT_0 + 1) return std::unexpected(ENDING_TEXT);
    if (woke != WAIT_OBJECT_0) return std::unexpected(last_os_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_os_error_text());
    return ProcessOutcome{code};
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
    (void)process_end_gate().wait_for_holds(END_HOLD_LIMIT);
    std::fflush(nullptr);
    // The C runtime's _Exit is ExitProcess, which stops the other threads wherever they are
    // (a download, a folder listing, a pipe being read) and then goes on running code of its
    // own: every DLL's detach and, under Wine, the host libraries' exit handlers, the GL
    // driver's among them. Under Wine that path now and then ended with the process killed
    // outright (SIGKILL) while a download ran. Terminating the process runs none of it.
    // Wine's termination itself now and then hung, or crashed, while a thread was reading a
    // converter's busy pipes: those reads are stopped first, and the threads waited for,
    // briefly. The converter runs on.
    win32::stop_process_waits(std::chrono::seconds(2));
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace platform
