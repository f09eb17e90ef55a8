// The updater's HTTP and HTTPS client on libcurl: GET with fixed settings (no proxy,
// redirects followed here four times, certificates checked against the system's store, a
// gzip content coding decoded here), the body pulled as a stream or read whole as text.
// Update thread only; each fetching operation builds its own client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/gzip.h"

struct HttpSettings {
    // To establish a connection, over all addresses of the host.
    std::chrono::milliseconds connect_timeout{8000};
    // The longest wait for data on a connection; there is no overall deadline.
    std::chrono::milliseconds read_timeout{60000};
};

// The largest body that read_text accepts.
inline constexpr std::size_t MAX_TEXT_BODY = 10'485'760;

class HttpClient;

// An answer whose status is below 400, its body not yet read. Keeps its client busy until
// it is dropped; one response at a time per client.
class HttpResponse : public ByteSource {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) = delete;
    ~HttpResponse() override;

    // The next piece of the body (after content decoding); 0 at its end.
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

    // The whole body as bytes, failing when it is longer than `limit`.
    std::expected<std::string, std::string> read_text(std::size_t limit = MAX_TEXT_BODY);

    int status() const;

private:
    friend class HttpClient;
    struct Body;
    explicit HttpResponse(std::unique_ptr<Body> body);
    std::unique_ptr<Body> body_;
};

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request over HTTP/1.1 (the URL percent-encoded as platform::percent_encode_url
    // does) and waits for the final answer's head. Failures and statuses of 400 and above come back as the
    // ready-made texts "{url}: {kind}: {details}" and "{url}: status code {n}[ (redirected
    // from {first url})]", with the URLs as requested.
    std::expected<HttpResponse, std::string> get(const std::string& url);

private:
    friend class HttpResponse;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the client does with an answer whose head has arrived, after `followed` redirects.
enum class RedirectStep { Final, Follow, TooMany };
RedirectStep redirect_step(int status, bool has_location, int followed);

// libcurl's own limit for the lines of one transfer's heads together (1xx answers included);
// the client refuses a longer head itself, at the line that crosses it, to name the failure.
inline constexpr std::size_t MAX_HEAD_BYTES = 300 * 1024;

// Where the client stands in the heads of one transfer, as read_head_line walks them.
struct HeadState {
    std::size_t bytes = 0;        // of every line so far, line ends included
    bool next_is_status = true;   // the next line opens a head
    std::optional<std::string> content_length;  // the current head's value
};

// One line of an answer's head: its status line, a header field or the empty line that
// ends the head.
struct HeadLine {
    enum Kind { Status, Field, End } kind;
    // A field's name and its value without the blanks around it.
    std::string_view name, value;
};

// Reads the next line of a head as libcurl hands it over (its line end included) the way
// a standard HTTP parser does: a line it refuses comes back as the ready-made "Bad Status:
// {why}" (the status line) or "Bad Header: {why}". Refused are a head over MAX_HEAD_BYTES,
// control characters other than a tab, folded lines, names outside the token set and two
// Content-Length fields of different values. The views point into `line`.
std::expected<HeadLine, std::string> read_head_line(HeadState& head, std::string_view line);

// The name of the kind of a request failure, as the error texts carry it, for a libcurl
// result; `connected` and `status_seen` tell how far the request had come.
std::string_view http_failure_kind(int curl_code, bool connected, bool status_seen);

// Whether the system error that libcurl holds for a failed transfer came from the step
// that failed. `os_errno_before` is the value it held when that step began: libcurl never
// clears it, so an address that refused before another one connected, or an earlier
// transfer, leaves its error behind.
bool http_os_error_applies(int curl_code, bool connected, long os_errno, long os_errno_before);
