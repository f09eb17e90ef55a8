// The HTTP client's settings and error texts, seen through fetch_manifest and HttpClient.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "test_server.h"
#include "update/http_client.h"
#include "update/manifest.h"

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
