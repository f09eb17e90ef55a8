#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/url_rules.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_FOLLOWED_REDIRECTS = 4;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The status number of a status line such as "HTTP/1.1 404 Not Found", or 0.
int parse_status_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

std::string_view trim_blanks(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A control character other than a tab, which neither a status line nor a value may hold.
bool holds_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether two Content-Length values name the same length ("5" and "005" do).
bool same_length(std::string_view a, std::string_view b) {
    const auto digits = [](std::string_view v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(a) || !digits(b)) return a == b;
    const auto significant = [](std::string_view v) {
        const auto first = v.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : v.substr(first);
    };
    return significant(a) == significant(b);
}

// The platform's own check of an HTTPS server's certificate, on the connection that the
// request is about to go out on (new, redirected or reused), for the host of its URL.
std::expected<void, std::string> check_certificate(CURL* easy) {
    char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    if (scheme && text::ascii_iequals(scheme, "http")) return {};
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string host = url ? platform::url_host(url) : std::string();
    // An IPv6 address without its brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    curl_tlssessioninfo* tls = nullptr;
    curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls);
    return platform::check_server_certificate(tls ? tls->internals : nullptr, host);
}

// Worded as libcurl words the failure for a URL it is given.
std::string unknown_scheme_text(std::string_view url, std::string_view scheme) {
    return fmt::format("{}: Unknown Scheme: Protocol \"{}\" not supported or disabled in libcurl", url,
                       text::ascii_lower(scheme));
}

}  // namespace

std::expected<HeadLine, std::string> read_head_line(HeadState& head, std::string_view line) {
    head.bytes += line.size();
    const bool status = head.next_is_status;
    const auto refuse = [status](std::string_view why) {
        return std::unexpected(fmt::format("{}: {}", status ? "Bad Status" : "Bad Header", why));
    };
    if (head.bytes > MAX_HEAD_BYTES) return refuse(fmt::format("the head is longer than {} bytes", MAX_HEAD_BYTES));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (status) {
        head.next_is_status = false;
        head.content_length.reset();
        if (holds_control(line)) return refuse("the status line holds a control character");
        return HeadLine{HeadLine::Status, {}, {}};
    }
    if (line.empty()) {
        // Another head follows one of a 1xx answer.
        head.next_is_status = true;
        return HeadLine{HeadLine::End, {}, {}};
    }
    if (line.front() == ' ' || line.front() == '\t') return refuse("a header line is folded onto the one before it");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return refuse("a header line has no colon");
    const auto name = line.substr(0, colon);
    if (name.empty()) return refuse("a header has no name");
    if (!std::all_of(name.begin(), name.end(), is_token_char))
        return refuse("a header name holds a character outside the token set");
    const auto value = trim_blanks(line.substr(colon + 1));
    if (holds_control(value)) return refuse("a header value holds a control character");
    if (text::ascii_iequals(name, "content-length")) {
        if (head.content_length && !same_length(*head.content_length, value))
            return refuse("two Content-Length headers give different lengths");
        head.content_length = std::string(value);
    }
    return HeadLine{HeadLine::Field, name, value};
}

RedirectStep redirect_step(int status, bool has_location, int followed) {
    if (followed >= MAX_FOLLOWED_REDIRECTS)
        return status >= 300 && status <= 398 ? RedirectStep::TooMany : RedirectStep::Final;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return redirect && has_location ? RedirectStep::Follow : RedirectStep::Final;
}

std::string_view http_failure_kind(int curl_code, bool connected, bool status_seen) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_URL_MALFORMAT: return "Bad URL";
        // Once connected, the protocol that libcurl rejects is the answer's (HTTP/0.9).
        case CURLE_UNSUPPORTED_PROTOCOL: return connected ? "Bad Status" : "Unknown Scheme";
        case CURLE_COULDNT_RESOLVE_HOST: return "Dns Failed";
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE: return "Connection Failed";
        case CURLE_TOO_MANY_REDIRECTS: return "Too Many Redirects";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return status_seen ? "Bad Header" : "Bad Status";
        // libcurl's answer to a line of the head longer than it holds.
        case CURLE_OUT_OF_MEMORY:
            if (!connected) return "Network Error";
            return status_seen ? "Bad Header" : "Bad Status";
        default: return "Network Error";
    }
}

bool http_os_error_applies(int curl_code, bool connected, long os_errno, long os_errno_before) {
    if (os_errno == 0) return false;
    switch (static_cast<CURLcode>(curl_code)) {
        // Every address tried has just failed and left its error.
        case CURLE_COULDNT_CONNECT: return true;
        case CURLE_OPERATION_TIMEDOUT: return !connected && os_errno != os_errno_before;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return os_errno != os_errno_before;
        default: return false;
    }
}

struct HttpClient::Impl {
    HttpSettings settings;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
};

// The state of one transfer, shared by libcurl's callbacks and the reader. A followed
// redirect starts the next transfer on the same state.
struct HttpResponse::Body {
    HttpClient::Impl* client = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Raw body bytes that libcurl delivered and the reader has not taken yet. It only
    // fills while the reader waits with an empty buffer, so it stays one delivery big.
    std::vector<char> pending;
    std::size_t taken = 0;

    bool done = false;
    CURLcode result = CURLE_OK;
    std::optional<std::string> failure;  // sticky read failure

    Clock::time_point last_activity = Clock::now();
    bool connected = false;
    bool status_seen = false;
    int block_status = 0;
    std::optional<std::string> location;  // of the last answer's head
    bool head_done = false;
    HeadState head;
    std::optional<std::string> head_refusal;  // "{kind}: {why}" of a head line refused
    std::string content_encoding;
    std::optional<std::string> refusal;  // the server's certificate, refused before the request
    // libcurl's system error number when the transfer began and when it connected.
    long os_errno_at_start = 0;
    long os_errno_at_connect = 0;

    // The raw body as a byte source, for the gzip decoder of a gzip content coding.
    struct Raw : ByteSource {
        Body* body = nullptr;
        std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
            return body->read_raw(buffer);
        }
    } raw;
    std::unique_ptr<GzipReader> decoder;

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* b = static_cast<Body*>(user);
        const std::string_view line(data, size * n);
        b->last_activity = Clock::now();
        // What comes after the head are the trailers of a chunked body, which nothing reads.
        if (b->head_done) return size * n;
        auto read = read_head_line(b->head, line);
        if (!read) {
            b->head_refusal = std::move(read.error());
            return 0;  // ends the transfer
        }
        switch (read->kind) {
            case HeadLine::Status:
                b->status_seen = true;
                b->block_status = parse_status_line(line);
                b->location.reset();
                b->content_encoding.clear();
                break;
            case HeadLine::End:
                if (b->block_status < 100 || b->block_status >= 200) b->head_done = true;
                break;
            case HeadLine::Field:
                if (text::ascii_iequals(read->name, "location")) b->location = std::string(read->value);
                if (text::ascii_iequals(read->name, "content-encoding")) b->content_encoding = std::string(read->value);
                break;
        }
        return size * n;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
        auto* b = static_cast<Body*>(user);
        b->pending.insert(b->pending.end(), data, data + size * n);
        b->last_activity = Clock::now();
        b->head_done = true;
        return size * n;
    }

    // Notes when the connection is made: once TCP has connected, before any TLS handshake,
    // for the errors that libcurl keeps from the addresses it tried belong to that step
    // alone. libcurl names the connection's address from then on; `made` says it is made.
    void note_connection(bool made = false) {
        if (connected) return;
        if (!made) {
            char* address = nullptr;
            curl_easy_getinfo(client->easy, CURLINFO_PRIMARY_IP, &address);
            if (!address || !*address) return;
        }
        connected = true;
        curl_easy_getinfo(client->easy, CURLINFO_OS_ERRNO, &os_errno_at_connect);
    }

    static int before_request(void* user, char*, char*, int, int) {
        auto* b = static_cast<Body*>(user);
        b->note_connection(true);
        b->last_activity = Clock::now();
        if (auto checked = check_certificate(b->client->easy); !checked) {
            b->refusal = std::move(checked.error());
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    // Starts a transfer of `url` on the client's handle, set up by HttpClient::get. False
    // when the handle still serves another response.
    bool start(const std::string& url) {
        errbuf[0] = '\0';
        pending.clear();
        taken = 0;
        done = false;
        result = CURLE_OK;
        last_activity = Clock::now();
        connected = status_seen = head_done = false;
        block_status = 0;
        location.reset();
        head = {};
        head_refusal.reset();
        content_encoding.clear();
        refusal.reset();
        curl_easy_getinfo(client->easy, CURLINFO_OS_ERRNO, &os_errno_at_start);
        os_errno_at_connect = os_errno_at_start;
        curl_easy_setopt(client->easy, CURLOPT_URL, url.c_str());
        return curl_multi_add_handle(client->multi, client->easy) == CURLM_OK;
    }

    // Drives the transfer until `ready()` holds or the transfer ends. False when the wait
    // for data took longer than the read time-out.
    template <typename Ready>
    bool pump(Ready ready) {
        const auto wait_start = Clock::now();
        const auto limit = client->settings.read_timeout;
        for (;;) {
            int running = 0;
            curl_multi_perform(client->multi, &running);
            note_connection();
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(client->multi, &queued)) {
                if (m->msg == CURLMSG_DONE) {
                    done = true;
                    result = m->data.result;
                }
            }
            if (ready() || done) return true;
            const auto since = std::max(wait_start, last_activity);
            const auto waited = Clock::now() - since;
            if (waited >= limit) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited);
            const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000));
            curl_multi_poll(client->multi, nullptr, 0, wait_ms, nullptr);
        }
    }

    // The client's own message for a transfer that ended with an error.
    std::string message() const {
        if (result == CURLE_OUT_OF_MEMORY && connected)
            return fmt::format("a line of the head is longer than {} bytes", CURL_MAX_HTTP_HEADER);
        return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    }

    // The system's error for a transfer that ended with an error, when the failing step
    // had one.
    std::optional<std::string> os_error() const {
        long os_errno = 0;
        curl_easy_getinfo(client->easy, CURLINFO_OS_ERRNO, &os_errno);
        if (!http_os_error_applies(result, connected, os_errno, connected ? os_errno_at_connect : os_errno_at_start))
            return std::nullopt;
        return platform::os_error_text(static_cast<int>(os_errno));
    }

    // The further details of a failed request: the client's message, then the system's error.
    std::string details() const {
        auto text = message();
        if (auto os = os_error()) text += ": " + *os;
        return text;
    }

    // The next URL of a redirect: the location joined onto the current URL.
    std::expected<std::string, std::string> redirect_target() const {
        char* current = nullptr;
        curl_easy_getinfo(client->easy, CURLINFO_EFFECTIVE_URL, &current);
        auto joined = platform::join_url(current ? current : "", *location);
        if (!joined) return std::unexpected(fmt::format("the redirect's location cannot be joined onto it: {}", joined.error()));
        return joined;
    }

    std::expected<std::size_t, std::string> read_raw(std::span<char> buffer) {
        if (failure) return std::unexpected(*failure);
        if (buffer.empty()) return 0;
        if (taken == pending.size()) {
            pending.clear();
            taken = 0;
            if (!done && !pump([this] { return !pending.empty(); }))
                failure = platform::timed_out_text();
            else if (pending.empty() && result != CURLE_OK)
                failure = os_error().value_or(message());
            if (failure) return std::unexpected(*failure);
        }
        const auto n = std::min(buffer.size(), pending.size() - taken);
        std::copy_n(pending.data() + taken, n, buffer.data());
        taken += n;
        return n;
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Body> body) : body_(std::move(body)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse::~HttpResponse() {
    if (body_) curl_multi_remove_handle(body_->client->multi, body_->client->easy);
}

std::expected<std::size_t, std::string> HttpResponse::read(std::span<char> buffer) {
    if (body_->decoder) return body_->decoder->read(buffer);
    return body_->read_raw(buffer);
}

std::expected<std::string, std::string> HttpResponse::read_text(std::size_t limit) {
    std::string text;
    std::vector<char> chunk(65536);
    for (;;) {
        auto n = read(chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return text;
        if (text.size() + *n > limit)
            return std::unexpected(fmt::format("the response is larger than {} bytes", limit));
        text.append(chunk.data(), *n);
    }
}

int HttpResponse::status() const {
    long code = 0;
    curl_easy_getinfo(body_->client->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->settings = settings;
    impl_->multi = curl_multi_init();
    impl_->easy = curl_easy_init();
    impl_->headers = curl_slist_append(nullptr, "accept-encoding: gzip");
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(impl_->easy);
    curl_multi_cleanup(impl_->multi);
    curl_slist_free_all(impl_->headers);
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url) {
    const std::string first = platform::percent_encode_url(url);
    if (!impl_->multi || !impl_->easy)
        return std::unexpected(fmt::format("{}: Network Error: the HTTP client could not start", first));
    auto body = std::make_unique<HttpResponse::Body>();
    body->client = impl_.get();
    body->raw.body = body.get();

    CURL* e = impl_->easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, body->errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The Windows build's libcurl speaks no HTTP/2; the Linux build asks for what it speaks.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Redirects are followed below: libcurl would follow every 3xx answer with a location.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->settings.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "brimwheel-launcher/1");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, impl_->headers);
    // The gzip content coding is removed below, for exactly "gzip" and "x-gzip".
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Windows' TLS (Schannel) fails a connection whose certificate revocation list cannot be
    // reached (offline lists, filtering proxies); like the OpenSSL build, go on then. Other
    // TLS libraries ignore this.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Body::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, body.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Body::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpResponse::Body::before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, body.get());

    HttpResponse response(std::move(body));
    auto& b = *response.body_;
    std::string current = first;
    int followed = 0;
    for (;; ++followed) {
        if (!b.start(current))
            return std::unexpected(fmt::format("{}: Network Error: the HTTP client is busy", current));
        if (!b.pump([&b] { return b.head_done; }))
            return std::unexpected(fmt::format("{}: Network Error: {}", current, platform::timed_out_text()));
        if (b.refusal)
            return std::unexpected(fmt::format("{}: {}: {}", current,
                                               http_failure_kind(CURLE_PEER_FAILED_VERIFICATION, true, false),
                                               *b.refusal));
        if (b.head_refusal) return std::unexpected(fmt::format("{}: {}", current, *b.head_refusal));
        if (!b.head_done && b.result != CURLE_OK)
            return std::unexpected(fmt::format("{}: {}: {}", current,
                                               http_failure_kind(b.result, b.connected, b.status_seen), b.details()));
        const int status = response.status();
        const auto step = redirect_step(status, b.location.has_value(), followed);
        if (step == RedirectStep::TooMany)
            return std::unexpected(fmt::format("{}: Too Many Redirects: reached max redirects ({})", current,
                                               MAX_FOLLOWED_REDIRECTS + 1));
        if (step == RedirectStep::Final) break;
        // A location such as "mailto:x" cannot be joined at all: its scheme fails first.
        if (const auto scheme = platform::url_scheme(*b.location);
            scheme && !text::ascii_iequals(*scheme, "http") && !text::ascii_iequals(*scheme, "https"))
            return std::unexpected(unknown_scheme_text(platform::percent_encode_url(*b.location), *scheme));
        auto next = b.redirect_target();
        if (!next) return std::unexpected(fmt::format("{}: Bad URL: {}", current, next.error()));
        current = std::move(*next);
        curl_multi_remove_handle(impl_->multi, e);  // drops the rest of the redirect's answer
    }

    const int status = response.status();
    if (status >= 400) {
        auto text = fmt::format("{}: status code {}", current, status);
        if (followed > 0) text += fmt::format(" (redirected from {})", first);
        return std::unexpected(text);
    }
    if (b.content_encoding == "gzip" || b.content_encoding == "x-gzip")
        b.decoder = std::make_unique<GzipReader>(b.raw);
    return response;
}
