// The HTTP client's decisions: how a URL is sent, which answers are followed, how a
// failure is named and when the system's error belongs to it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "update/http_client.h"

TEST(PercentEncodeUrl, EncodesWhatAUrlCannotCarryRawAfterTheHost) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"http://h:8080/files/Brimwheel Launcher.exe.gz", "http://h:8080/files/Brimwheel%20Launcher.exe.gz"},
        {"http://h/K\xC3\xA4se/\xE2\x80\xA6.gz", "http://h/K%C3%A4se/%E2%80%A6.gz"},
        {"http://h/a\"b<c>d`e{f}g|h^i", "http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg%7Ch%5Ei"},
        {std::string("http://h/\x01\t\n\x7f\xff\0", 15), "http://h/%01%09%0A%7F%FF%00"},
        // Escapes, reserved characters and a lone % stay as they are.
        {"http://h/a%20b/%zz/%/x?q=a b&r=[1]#f g", "http://h/a%20b/%zz/%/x?q=a%20b&r=[1]#f%20g"},
        {"https://u:p@h:1/!$&'()*+,;=:@~-._", "https://u:p@h:1/!$&'()*+,;=:@~-._"},
        // The host is not touched: a space there stays a URL that cannot be parsed.
        {"http://a b/c d", "http://a b/c%20d"},
        {"http://h?a b", "http://h?a%20b"},
        {"http://[::1]:80/ x", "http://[::1]:80/%20x"},
        // Relative references, as redirects carry them.
        {"/files/a b.gz", "/files/a%20b.gz"},
        {"a b", "a%20b"},
        {"//h x/p q", "//h x/p%20q"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_url(c.in), c.out) << c.in;
}

TEST(RedirectStep, FollowsFiveCodesWithALocationFourTimes) {
    for (int status : {301, 302, 303, 307, 308}) {
        for (int followed = 0; followed < 4; ++followed) {
            EXPECT_EQ(redirect_step(status, true, followed), RedirectStep::Follow) << status << " " << followed;
            EXPECT_EQ(redirect_step(status, false, followed), RedirectStep::Final) << status << " " << followed;
        }
    }
    for (int status : {200, 204, 300, 304, 305, 306, 309, 399, 400, 404, 500})
        EXPECT_EQ(redirect_step(status, true, 0), RedirectStep::Final) << status;
    // After four, any answer from 300 to 398 is one too many, with a location or without.
    for (int status : {300, 301, 302, 304, 306, 308, 398}) {
        EXPECT_EQ(redirect_step(status, true, 4), RedirectStep::TooMany) << status;
        EXPECT_EQ(redirect_step(status, false, 4), RedirectStep::TooMany) << status;
    }
    for (int status : {200, 299, 399, 404}) EXPECT_EQ(redirect_step(status, true, 4), RedirectStep::Final) << status;
}

TEST(HttpFailureKind, NamesEachKindOfFailure) {
    const struct {
        CURLcode code;
        bool connected, status_seen;
        const char* kind;
    } cases[] = {
        {CURLE_URL_MALFORMAT, false, false, "Bad URL"},
        {CURLE_UNSUPPORTED_PROTOCOL, false, false, "Unknown Scheme"},
        {CURLE_UNSUPPORTED_PROTOCOL, true, false, "Bad Status"},  // HTTP/0.9
        {CURLE_COULDNT_RESOLVE_HOST, false, false, "Dns Failed"},
        {CURLE_COULDNT_CONNECT, false, false, "Connection Failed"},
        {CURLE_OPERATION_TIMEDOUT, false, false, "Connection Failed"},
        {CURLE_PEER_FAILED_VERIFICATION, false, false, "Connection Failed"},
        {CURLE_WEIRD_SERVER_REPLY, true, false, "Bad Status"},
        {CURLE_WEIRD_SERVER_REPLY, true, true, "Bad Header"},
        {CURLE_OUT_OF_MEMORY, true, true, "Bad Header"},  // a header line too long
        {CURLE_OUT_OF_MEMORY, true, false, "Bad Status"},
        {CURLE_OUT_OF_MEMORY, false, false, "Network Error"},
        {CURLE_RECV_ERROR, true, true, "Network Error"},
        {CURLE_GOT_NOTHING, true, false, "Network Error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_failure_kind(c.code, c.connected, c.status_seen), c.kind) << curl_easy_strerror(c.code);
}

TEST(HttpOsErrorApplies, OnlyToTheStepThatSetIt) {
    const struct {
        CURLcode code;
        bool connected;
        long os_errno, before;
        bool applies;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, false, 111, 0, true},
        {CURLE_COULDNT_CONNECT, false, 111, 111, true},  // refused again
        {CURLE_COULDNT_CONNECT, false, 0, 0, false},
        {CURLE_OPERATION_TIMEDOUT, false, 110, 0, true},
        {CURLE_OPERATION_TIMEDOUT, false, 104, 104, false},  // left by an earlier transfer
        {CURLE_RECV_ERROR, true, 104, 111, true},
        {CURLE_SEND_ERROR, true, 32, 0, true},
        {CURLE_RECV_ERROR, true, 111, 111, false},  // an address that refused before another connected
        // Failures that are not the system's never carry its error.
        {CURLE_PARTIAL_FILE, true, 111, 0, false},
        {CURLE_UNSUPPORTED_PROTOCOL, true, 111, 0, false},
        {CURLE_WEIRD_SERVER_REPLY, true, 101, 0, false},
        {CURLE_COULDNT_RESOLVE_HOST, false, 101, 0, false},
        {CURLE_OUT_OF_MEMORY, true, 111, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_os_error_applies(c.code, c.connected, c.os_errno, c.before), c.applies)
            << curl_easy_strerror(c.code) << " " << c.os_errno << " " << c.before;
}
