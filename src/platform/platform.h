// The launcher's one door to the operating system: files, processes, dialogs, links and
// the few facts about the machine that the launcher needs. posix/ implements it for Linux
// (where the launcher is developed and tested); win32/ for the Windows target.
// Everything here may be called from any thread unless a function says otherwise.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// ---- Errors ----------------------------------------------------------------------------

// The system's message for an error code followed by " (os error {code})".
std::string os_error_text(int code);
// The same for the calling thread's last error (errno on Linux).
std::string last_os_error_text();
// The os error text for a failure that the C++ library reports as a std::error_code (a
// thread that cannot start). On Windows the library gives errno values, which are mapped
// to the Windows error that stands behind them.
std::string error_code_text(const std::error_code& code);
// The system's text for a network wait that timed out (ETIMEDOUT, WSAETIMEDOUT).
std::string timed_out_text();

// ---- Paths and files ------------------------------------------------------------------

// The full path of the running executable, or nothing when the system cannot tell.
std::optional<fs::path> current_exe();

// True when an existing regular file (or folder) is at the path, links followed.
// A missing path, a broken link and any error of the query count as no.
bool is_regular_file(const fs::path& path);
bool is_folder(const fs::path& path);

// A path in its display form: valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string display(const fs::path& path);

// A path as the text of a process argument or an environment value: its bytes on Linux;
// UTF-8 on Windows, each unpaired surrogate as U+FFFD (path.u8string() throws there).
std::string path_argument(const fs::path& path);

// A path given as UTF-8 text (a settings value), in the native form: UTF-16 on Windows,
// where ill-formed UTF-8 becomes U+FFFD; the bytes themselves on Linux. Never use
// fs::path(std::string) for such text: on Windows it does not read UTF-8.
fs::path path_from_utf8(std::string_view text);

// A relative path from outside data (manifest entries, cue sheets), where both '/' and
// '\' separate folders, in the native form.
fs::path path_from_external(std::string_view text);

// Creates the folder and any missing parents; success when it is a folder already. On
// failure (a file in the way, no right), the os error text. std::filesystem's error codes
// are errno values on Windows too, so they never make an os error text there.
std::expected<void, std::string> create_folders(const fs::path& folder);

// The path's final component and the path without it (its parent), by the system's path
// rules (platform/path_rules.h): "\\server\share\WoW" gives "\\server\share\" and "WoW".
// Trailing separators and "." components are not components. Nothing when the path has no
// component beyond its root: an empty path, "/" on Linux; on Windows a drive root (C:\),
// a share (\\server\share), a device prefix (\\?\C:\, \\?\UNC\server\share\). A
// relative path of one component has the empty path as its parent.
struct PathTail {
    fs::path parent;
    fs::path name;
};
std::optional<PathTail> split_last_component(const fs::path& path);

// `name` joined onto `folder` by the system's rules (platform/path_rules.h): a relative
// name lands inside the folder, an absolute one stands alone; on Windows a name with a
// drive (C:\x, and the drive-relative C:x too) or a network share (\\server\share\...)
// stands alone and one that begins with a single separator is taken on the folder's drive
// or share. (std::filesystem's operator/ on Windows misses shares and device prefixes, and
// puts C:x inside a folder on drive C:.)
fs::path join_path(const fs::path& folder, const fs::path& name);

// True when the path is longer than any that the system opens (platform/path_rules.h): it
// names nothing, and looking into it would cost time and memory with its length.
bool beyond_longest_path(const fs::path& path);
// The same for a path given as UTF-8 text, before a path is made of it.
bool text_beyond_longest_path(std::string_view utf8);

// Renames a file, replacing one that is at the target. On failure, the os error text.
std::expected<void, std::string> rename_replace(const fs::path& from, const fs::path& to);

// Writes the bytes as the whole content of the file, creating or truncating it.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes);

// Writes the bytes into a temporary file of this write's own beside the file
// ("{name}.{random}.tmp", created anew, never one that is there already), then renames that
// over the file, so that the file holds its old content or the new, whole, whenever the
// process is ended or the write fails, and two launchers writing it at once never write
// through each other's temporary file. The temporary file is removed after a failure.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes);

// A file open for writing from its start, created or truncated; closed when dropped.
class FileWriter {
public:
    static std::expected<FileWriter, std::string> create(const fs::path& path);
    // A new file: fails when anything, a link among them, stands at the path.
    static std::expected<FileWriter, std::string> create_new(const fs::path& path);
    FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    FileWriter& operator=(FileWriter&&) = delete;
    ~FileWriter();
    // Writes all the bytes; on failure, the os error text.
    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> close();

private:
    explicit FileWriter(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// The readers below open only regular files (links followed), and without waiting: a FIFO,
// a socket or a device (on Windows also CON, NUL, COM1 and the like, and pipes) counts as a
// file that cannot be opened, so that nothing a path names can block the reading thread.

// Reads the whole file, or nothing on any failure and when it holds more than `limit` bytes
// (only limit + 1 bytes are ever read).
std::optional<std::string> read_file(const fs::path& path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

// Reads the file once, front to back, into `buffer` (as much as fits per read) and hands
// each read's bytes to `feed`, until a read returns 0 bytes. False when the file cannot be
// opened or a read fails (no retry). The file stays open to others for reading, writing and
// deleting meanwhile.
bool read_in_blocks(const fs::path& path, std::span<char> buffer,
                    const std::function<void(std::string_view)>& feed);

// Marks an installed file as a program where the system needs that (mode 0755 on Linux,
// nothing on Windows). Errors are ignored.
void make_executable(const fs::path& path);

// One entry of a folder listing: the entry's name and its size as the listing reports it.
struct FolderEntry {
    fs::path name;
    std::uint64_t size = 0;
};

// The entries of a folder in the system's order, without "." and "..". Nothing when the
// folder cannot be opened; an error part-way ends the list with what was read before it.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder);

// The root folders of the drives the search may look at, in search order
// (C:\ to Z:\ on Windows; "/" on Linux).
std::vector<fs::path> drive_roots();

// The player's profile folder: USERPROFILE (on Linux, else HOME). Nothing when unset.
std::optional<fs::path> profile_folder();

// ---- Digest ---------------------------------------------------------------------------

// SHA-256 fed in pieces: OpenSSL's libcrypto on Linux, CNG (BCrypt) on Windows.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // The 32 bytes of the digest; nothing when the system's digest failed at any step.
    std::optional<std::array<unsigned char, 32>> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Processes ------------------------------------------------------------------------

struct ProcessSpec {
    fs::path program;
    fs::path working_dir;
    std::vector<std::string> args;
    // Added to (and replacing in) the launcher's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Windows: start without a console window (CREATE_NO_WINDOW). No effect elsewhere.
    bool no_window = false;
};

struct ProcessOutcome {
    std::uint32_t exit_code = 0;
};

// The environment a started process gets: the `inherited` entries ("NAME=VALUE", in their
// order) without those that `added` replaces, then the `added` variables in their order.
// Names compare byte for byte, or without regard to ASCII case when `ignore_case` (as
// Windows compares them). Nothing else is removed. Pure; any thread.
std::vector<std::string> merge_environment(const std::vector<std::string>& inherited,
                                           const std::vector<std::pair<std::string, std::string>>& added,
                                           bool ignore_case);

// The command line that Windows hands to a started program: the program path in double
// quotes, then each argument, quoted when it is empty or holds a space or a tab and with
// backslashes and quotes escaped as the Microsoft C runtime reads them back.
// Pure; any thread.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Starts the process with no standard input, reads its standard output and its standard
// error at the same time until it ends, and waits for it without a time limit. Standard
// output is dropped; each piece of standard error is handed to `on_stderr` as it is read, on
// the calling thread, and kept by neither, so that memory stays the same however much the
// process writes. On Linux the process starts with SIGPIPE ignored: when the launcher has
// ended and the pipes' reading ends with it, a write fails there, as it does on Windows,
// instead of killing the process. On Windows end_process stops the reading and the wait
// first; the call then returns an error and the process runs on.
std::expected<ProcessOutcome, std::string> run_and_wait(
    const ProcessSpec& spec, const std::function<void(std::string_view)>& on_stderr = {});

// Starts the process with the launcher's own standard streams and does not wait for it.
// On Linux it starts with SIGPIPE at its default.
std::expected<void, std::string> spawn_detached(const ProcessSpec& spec);

// ---- The end of the process -----------------------------------------------------------

// Steps of the worker threads that must never be cut in half by the end of the process,
// and the moment from which none may start: the launcher's own swap, which a close of the
// window must neither cut between its two renames nor be followed by.
class EndGate {
public:
    class Hold {
    public:
        Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class EndGate;
        explicit Hold(EndGate* gate) : gate_(gate) {}
        EndGate* gate_;
    };

    // A hold on the end, for a step that starts now; nothing once the end is announced.
    std::optional<Hold> hold();
    // The launcher is ending (its window was asked to close): no hold is granted from now on.
    void announce();
    bool announced() const;
    // Announces the end and waits, at most `bound`, until no hold is left; whether none is.
    bool wait_for_holds(std::chrono::milliseconds bound);

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int holds_ = 0;
    bool announced_ = false;
};

// The gate of this process, which end_process waits at.
EndGate& process_end_gate();

// Announces the end at this process's gate: the launcher's window is closing. GUI thread.
inline void announce_end() { process_end_gate().announce(); }

// How long the end of the process waits for a step in progress: far beyond any rename, so
// that only a rename that hangs is left behind.
inline constexpr std::chrono::seconds END_HOLD_LIMIT{10};

// Ends the launcher's own process with the status once the C streams are flushed and the
// steps that hold off the end are over (at most END_HOLD_LIMIT), with the worker threads
// wherever they are: no exit-time handlers and no library clean-up run underneath them (on
// Windows no DLL detach either). GUI thread, at the very end.
[[noreturn]] void end_process(int status);

// ---- Server certificates --------------------------------------------------------------

// The launcher's own check of an HTTPS server's certificate, made once the TLS handshake is
// done and before a request goes out. `tls_session` is the session that libcurl hands out
// (CURLINFO_TLS_SSL_PTR's internals); `host` is the host name of the URL. On Windows the
// connection's certificate is chained to the system's trusted roots and checked by the
// system's SSL policy for the host, because Schannel's own check does nothing under Wine.
// On Linux libcurl's OpenSSL has already checked it in the handshake: always success.
// On refusal, the reason, worded as libcurl with OpenSSL words the same fault.
std::expected<void, std::string> check_server_certificate(void* tls_session, const std::string& host);

// ---- Desktop --------------------------------------------------------------------------

// A blocking error message box with an OK button, owned by no window.
void show_error_box(const std::string& title, const std::string& message);

// Native pickers; they block the calling thread and give nothing when cancelled or failed.
std::optional<fs::path> pick_folder(const std::string& title);
std::optional<fs::path> pick_file(const std::string& title, const std::string& filter_name,
                                  const std::vector<std::string>& extensions);

// Opens the URL in the default web browser, without waiting.
void open_url(const std::string& url);

}  // namespace platform
