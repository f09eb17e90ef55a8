// The HTTP client's settings and error texts, seen through fetch_manifest and HttpClient.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_server.h"
#include "update/http_client.h"
#include "update/manifest.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const char* const MANIFEST = R"({"version":"7","files":[{"path":"a","sha256":"s","gz":"a.gz","gz_size":3}]})";

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { write_bytes(dir.path() / "root" / "manifest.json", MANIFEST); }
    TempDir dir;
    HttpSettings quick{std::chrono::milliseconds(1000), std::chrono::milliseconds(700)};
};

std::string fetch_error(const std::string& base, HttpSettings settings = {}) {
    auto m = fetch_manifest(base, settings);
    return m ? "<ok>" : m.error();
}

// "{status} {body}" of a GET, "read: {error}" when the body fails, else the request's error.
std::string outcome(const std::string& url, HttpSettings settings) {
    HttpClient client(settings);
    auto response = client.get(url);
    if (!response) return response.error();
    auto body = response->read_text();
    return body ? fmt::format("{} {}", response->status(), *body) : "read: " + body.error();
}

}  // namespace

TEST_F(HttpTest, FetchesPlainRedirectedAndContentEncodedManifests) {
    TestServer server(dir.path() / "root");
    for (const char* prefix : {"", "/redirect/4", "/noloc", "/gzipenc", "/xgzipenc", "/otherenc"}) {
        auto m = fetch_manifest(server.url() + prefix);
        ASSERT_TRUE(m) << prefix << ": " << m.error();
        EXPECT_EQ(m->version, "7");
        ASSERT_EQ(m->files.size(), 1u);
        EXPECT_EQ(m->files[0].gz_size, 3u);
    }
}

TEST_F(HttpTest, SendsTheClientsDefaultHeadersAndNoProxy) {
    TestServer server(dir.path() / "root");
    // A proxy in the environment would swallow the request.
    ::setenv("http_proxy", server.blackhole_url().c_str(), 1);
    ::setenv("HTTP_PROXY", server.blackhole_url().c_str(), 1);
    ::setenv("ALL_PROXY", server.blackhole_url().c_str(), 1);
    HttpClient client(quick);
    auto response = client.get(server.url() + "/__headers");
    ASSERT_TRUE(response) << response.error();
    auto text = response->read_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_THAT(*text, HasSubstr("Accept: */*"));
    EXPECT_THAT(*text, HasSubstr("accept-encoding: gzip"));
    EXPECT_THAT(*text, HasSubstr("User-Agent: "));
}

// Both builds speak HTTP/1.1: over TLS the client offers no other protocol (the Linux
// build's libcurl would offer HTTP/2 first).
TEST_F(HttpTest, HttpsAsksForHttp11Only) {
    TestServer server(dir.path() / "root");
    HttpClient client(quick);
    EXPECT_FALSE(client.get("https://127.0.0.1:" + std::to_string(server.silent_port()) + "/manifest.json"));
    EXPECT_EQ(outcome(server.url() + "/__hellos", quick), "200 http/1.1\n");
}

TEST_F(HttpTest, StatusAndRedirectFailures) {
    TestServer server(dir.path() / "root");
    const auto u = server.url();
    EXPECT_EQ(fetch_error(u + "/status/404"), u + "/status/404/manifest.json: status code 404");
    EXPECT_EQ(fetch_error(u + "/redirect/2/status/503"),
              u + "/status/503/manifest.json: status code 503 (redirected from " + u +
                  "/redirect/2/status/503/manifest.json)");
    EXPECT_EQ(fetch_error(u + "/redirect/5"),
              u + "/redirect/1/manifest.json: Too Many Redirects: reached max redirects (5)");
}

TEST_F(HttpTest, BodyLimitIsTenMebibytes) {
    TestServer server(dir.path() / "root");
    EXPECT_EQ(fetch_error(server.url() + "/jsonpad/10485760"), "<ok>");
    EXPECT_EQ(fetch_error(server.url() + "/jsonpad/10485761"), "the response is larger than 10485760 bytes");
}

TEST_F(HttpTest, ReadTimeoutEndsAStalledBodyButNotASlowOne) {
    TestServer server(dir.path() / "root");
    EXPECT_EQ(fetch_error(server.url() + "/stall", quick), "Connection timed out (os error 110)");
    EXPECT_EQ(fetch_error(server.url() + "/headstall", quick),
              server.url() + "/headstall/manifest.json: Network Error: Connection timed out (os error 110)");
    // 64 bytes every 300 ms: the whole body takes longer than the read time-out.
    EXPECT_EQ(fetch_error(server.url() + "/slow/300", quick), "<ok>");
}

TEST_F(HttpTest, CutConnectionAndMalformedAnswersFail) {
    TestServer server(dir.path() / "root");
    const auto cut = fetch_error(server.url() + "/cut");
    EXPECT_THAT(cut, Not(StartsWith("<ok>")));
    EXPECT_THAT(cut, HasSubstr("bytes remaining"));
    EXPECT_THAT(fetch_error(server.url() + "/badstatus"),
                StartsWith(server.url() + "/badstatus/manifest.json: Bad Status: "));
}

TEST_F(HttpTest, ConnectionFailures) {
    TestServer server(dir.path() / "root", /*tls=*/true);
    // A port that nobody listens on.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    const auto closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_THAT(fetch_error(closed), StartsWith(closed + "/manifest.json: Connection Failed: "));
    EXPECT_THAT(fetch_error(closed), HasSubstr("Connection refused (os error 111)"));

    HttpSettings short_connect{std::chrono::milliseconds(500), std::chrono::milliseconds(60000)};
    EXPECT_THAT(fetch_error(server.blackhole_url(), short_connect),
                StartsWith(server.blackhole_url() + "/manifest.json: Connection Failed: "));

    // A self-signed certificate is not trusted.
    EXPECT_THAT(fetch_error(server.https_url()),
                StartsWith(server.https_url() + "/manifest.json: Connection Failed: "));
}

TEST(HttpUrls, BadUrlAndUnknownScheme) {
    EXPECT_THAT(fetch_error("ftp://127.0.0.1:9"), StartsWith("ftp://127.0.0.1:9/manifest.json: Unknown Scheme: "));
    EXPECT_THAT(fetch_error("http://[zz"), StartsWith("http://[zz/manifest.json: Bad URL: "));
}

// The client against the loopback server: how it sends URLs, which answers it follows and
// how it names what goes wrong. Each row is a request and what it gives: the final status
// and body, or the exact failure text.
TEST_F(HttpTest, FollowsAndFailsAsItsTableSays) {
    write_bytes(dir.path() / "root" / "a.txt", "a");
    write_bytes(dir.path() / "root" / "sub dir" / "K\xC3\xA4se.txt", "cheese");
    TestServer server(dir.path() / "root");
    const auto u = server.url();
    struct Row {
        std::string path, outcome;
    };
    std::vector<Row> rows{
        // A space and a non-ASCII name are sent percent-encoded.
        {"/sub dir/K\xC3\xA4se.txt", "200 cheese"},
        // So is a location that carries them raw.
        {"/location/%2Fsub%20dir%2FK%C3%A4se.txt", "200 cheese"},
        {"/redirect/4/a.txt", "200 a"},
        {"/redirect/5/a.txt", u + "/redirect/1/a.txt: Too Many Redirects: reached max redirects (5)"},
        {"/redirect/4/answer-noloc/302/a.txt",
         u + "/answer-noloc/302/a.txt: Too Many Redirects: reached max redirects (5)"},
        {"/redirect/4/answer/300/a.txt", u + "/answer/300/a.txt: Too Many Redirects: reached max redirects (5)"},
        {"/redirect/4/answer/399/a.txt", "399 answer 399"},
        {"/redirect/3/answer-noloc/302/a.txt", "302 answer 302"},
        {"/location/ftp%3A%2F%2F127.0.0.1%3A9%2Fx.gz",
         "ftp://127.0.0.1:9/x.gz: Unknown Scheme: Protocol \"ftp\" not supported or disabled in libcurl"},
        {"/location/file%3A%2F%2F%2Fetc%2Fpasswd",
         "file:///etc/passwd: Unknown Scheme: Protocol \"file\" not supported or disabled in libcurl"},
        {"/location/gopher%3A%2F%2F127.0.0.1%2Fx",
         "gopher://127.0.0.1/x: Unknown Scheme: Protocol \"gopher\" not supported or disabled in libcurl"},
        {"/location/http%3A%2F%2F%5Bzz",
         u + "/location/http%3A%2F%2F%5Bzz: Bad URL: the redirect's location cannot be joined onto it: "
             "Bad IPv6 address"},
        // Any scheme but HTTP's two fails before the location is joined, "//" or not.
        {"/location/mailto%3Ax%40y",
         "mailto:x@y: Unknown Scheme: Protocol \"mailto\" not supported or disabled in libcurl"},
        {"/location/data%3A%2Cx", "data:,x: Unknown Scheme: Protocol \"data\" not supported or disabled in libcurl"},
        {"/location/ftp%3Ax", "ftp:x: Unknown Scheme: Protocol \"ftp\" not supported or disabled in libcurl"},
        {"/location/HTTP:" + u.substr(5) + "/a.txt", "200 a"},
        {"/bigheader/a.txt", u + "/bigheader/a.txt: Bad Header: a line of the head is longer than 102400 bytes"},
        {"/badheader/a.txt", u + "/badheader/a.txt: Bad Header: Header without colon"},
        // Lines of 90,000 bytes: three fit in a head, four do not.
        {"/bighead/3/a.txt", "200 a"},
        {"/bighead/4/a.txt", u + "/bighead/4/a.txt: Bad Header: the head is longer than 307200 bytes"},
        {"/rawstatus/HTTP/1.1 200 O%01K", u + "/rawstatus/HTTP/1.1%20200%20O%01K: Bad Status: the status line holds a control character"},
        {"/rawhead/200/X-A%3A%20a%09b%20caf%E9/a.txt", "200 a"},
        {"/rawhead/200/Content-Length%3A%2001/a.txt", "200 a"},
        {"/rawhead/302/X-A%3A%20a/a.txt", "200 a"},
    };
    // Header lines that a standard HTTP parser refuses, in a final answer's head and in a
    // redirect's, whose location comes before them.
    const struct {
        std::string line, why;
    } bad_lines[] = {
        {"Bad%20Name%3A%20x", "a header name holds a character outside the token set"},
        {"X(A)%3A%20b", "a header name holds a character outside the token set"},
        {"%3A%20novalue", "a header has no name"},
        {"X-A%3A%20one%0D%0A%20%20two", "a header line is folded onto the one before it"},
        {"X-A%3A%20a%01b", "a header value holds a control character"},
        {"X-A%3A%20a%0Db", "a header value holds a control character"},
        {"X-A%3A%20a%7Fb", "a header value holds a control character"},
        {"Content-Length%3A%202", "two Content-Length headers give different lengths"},
    };
    for (const auto& bad : bad_lines) {
        for (int code : {200, 302}) {
            const auto path = fmt::format("/rawhead/{}/{}/a.txt", code, bad.line);
            rows.push_back({path, fmt::format("{}{}: Bad Header: {}", u, path, bad.why)});
        }
    }
    for (int code : {301, 302, 303, 307, 308}) {
        rows.push_back({fmt::format("/answer/{}/a.txt", code), "200 a"});
        rows.push_back({fmt::format("/answer-noloc/{}/a.txt", code), fmt::format("{} answer {}", code, code)});
    }
    for (int code : {300, 304, 305, 306, 399}) {
        const auto body = code == 304 ? std::string() : fmt::format("answer {}", code);
        rows.push_back({fmt::format("/answer/{}/a.txt", code), fmt::format("{} {}", code, body)});
    }
    for (const auto& row : rows) EXPECT_EQ(outcome(u + row.path, quick), row.outcome) << row.path;
    const auto seen = outcome(u + "/__requests", quick);
    EXPECT_THAT(seen, StartsWith("200 /sub%20dir/K%C3%A4se.txt\n/location/"));
    EXPECT_THAT(seen, HasSubstr("\n/location/%2Fsub%20dir%2FK%C3%A4se.txt\n/sub%20dir/K%C3%A4se.txt\n"));
}

namespace {

// In a child process with its own mount namespace whose /etc/hosts names `host` as ::1 and
// then 127.0.0.1, runs `body` and returns what it wrote; nothing when the namespace cannot
// be made here or the resolver does not give the two addresses in that order.
std::optional<std::string> with_dual_host(const fs::path& folder, const std::string& host,
                                          const std::function<std::string()>& body) {
    const auto hosts = folder / "hosts";
    write_bytes(hosts, "::1 " + host + "\n127.0.0.1 " + host + "\n");
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const auto write_all = [&](const std::string& text) {
            for (std::size_t at = 0; at < text.size();) {
                const auto n = ::write(out[1], text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without the right to make mounts, a user namespace of our own gives it.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
            write_bytes("/proc/self/setgroups", "deny");
            write_bytes("/proc/self/uid_map", fmt::format("0 {} 1", uid));
            write_bytes("/proc/self/gid_map", fmt::format("0 {} 1", gid));
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) ::_exit(77);
        const bool dual = found->ai_family == AF_INET6 && found->ai_next && found->ai_next->ai_family == AF_INET;
        ::freeaddrinfo(found);
        if (!dual) ::_exit(77);
        write_all(body());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace

// A name that resolves to ::1, where nothing listens, and then to 127.0.0.1: the refusal
// of the first address is no part of later failures on the second.
TEST_F(HttpTest, AnAddressThatRefusedLeavesNoErrorBehind) {
    write_bytes(dir.path() / "root" / "a.txt", std::string(100, 'a'));
    TestServer server(dir.path() / "root");
    const std::string host = "brimwheel-dual.test";
    const auto port = server.url().substr(server.url().rfind(':'));
    const auto base = "http://" + host + port;
    const auto texts = with_dual_host(dir.path(), host, [&] {
        std::string lines;
        for (const char* path : {"/a.txt", "/cut/a.txt", "/badstatus"}) lines += outcome(base + path, quick) + "\n";
        return lines;
    });
    if (!texts) GTEST_SKIP() << "no mount namespace with a private hosts file here";
    EXPECT_EQ(*texts, "200 " + std::string(100, 'a') + "\n" +
                          "read: transfer closed with 50 bytes remaining to read\n" + base +
                          "/badstatus: Bad Status: Received HTTP/0.9 when not allowed\n");
}

// The same over HTTPS, to a server that takes the connection and never starts TLS: the
// handshake's time-out comes after the connection was made, so the refusal stays out of
// it, by name as by address.
TEST_F(HttpTest, AnAddressThatRefusedLeavesNoErrorBehindAHandshake) {
    TestServer server(dir.path() / "root");
    const std::string host = "brimwheel-dual.test";
    const auto port = std::to_string(server.silent_port());
    const auto by_name = "https://" + host + ":" + port + "/a.txt";
    const auto by_address = "https://127.0.0.1:" + port + "/a.txt";
    // The connect time-out, which covers the handshake, must end it before a read time-out.
    const HttpSettings settings{std::chrono::milliseconds(500), std::chrono::milliseconds(60000)};
    const auto texts = with_dual_host(dir.path(), host, [&] {
        return outcome(by_name, settings) + "\n" + outcome(by_address, settings) + "\n";
    });
    if (!texts) GTEST_SKIP() << "no mount namespace with a private hosts file here";
    EXPECT_EQ(*texts, by_name + ": Connection Failed: SSL connection timeout\n" + by_address +
                          ": Connection Failed: SSL connection timeout\n");
}
