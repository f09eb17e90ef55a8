// The HTTP client's decisions: how a URL is sent, which answers are followed, which head
// lines are refused, how a failure is named and when the system's error belongs to it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "update/http_client.h"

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
        // Connected counts from TCP: a connect time-out gets libcurl's own error for the
        // address that timed out, a TLS handshake's time-out after it gets none, not even
        // the refusal of an address tried before.
        {CURLE_OPERATION_TIMEDOUT, false, 110, 0, true},
        {CURLE_OPERATION_TIMEDOUT, true, 111, 111, false},
        {CURLE_OPERATION_TIMEDOUT, true, 111, 0, false},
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

namespace {

// What read_head_line makes of a head, line by line: "" when it takes every line, else
// the refusal of the first line it refuses.
std::string read_head(const std::vector<std::string>& lines) {
    HeadState head;
    for (const auto& line : lines)
        if (auto read = read_head_line(head, line); !read) return read.error();
    return "";
}

}  // namespace

TEST(ReadHeadLine, RefusesWhatAStandardParserRefuses) {
    using namespace std::string_literals;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string token = "Bad Header: a header name holds a character outside the token set";
    const std::string fold = "Bad Header: a header line is folded onto the one before it";
    const std::string control = "Bad Header: a header value holds a control character";
    const std::string lengths = "Bad Header: two Content-Length headers give different lengths";
    const struct {
        std::vector<std::string> lines;
        std::string refusal;
    } cases[] = {
        // Tabs and bytes above ASCII may stand in values and the reason; lines may end in LF.
        {{ok, "Content-Type: text/plain\r\n", "X-A: a\tb caf\xE9\r\n", "\r\n"}, ""},
        {{"HTTP/1.1 200 O\tK\xE9\n", "x-a_b.c~!#$%&'*+^`|: \n", "\n"}, ""},
        {{"HTTP/1.1 200 O\x01K\r\n"}, "Bad Status: the status line holds a control character"},
        {{"HTTP/1.1 200 OK\x7f\r\n"}, "Bad Status: the status line holds a control character"},
        {{ok, "Bad Name: x\r\n"}, token},
        {{ok, "X(A): b\r\n"}, token},
        {{ok, "X-A : b\r\n"}, token},
        {{ok, "X\xE9: b\r\n"}, token},
        {{ok, ": novalue\r\n"}, "Bad Header: a header has no name"},
        {{ok, "no colon\r\n"}, "Bad Header: a header line has no colon"},
        {{ok, "X-A: one\r\n", "  two\r\n"}, fold},
        {{ok, "X-A: one\r\n", "\ttwo\r\n"}, fold},
        {{ok, " X-A: one\r\n"}, fold},
        {{ok, "X-A: a\x01\r\n"}, control},
        {{ok, "X-A: a\rb\r\n"}, control},
        {{ok, "X-A: a\x7f\r\n"}, control},
        {{ok, "X-A: a\0b\r\n"s}, control},
        {{ok, "X-A: a\r\r\n"}, control},
        // Content-Length: the same length twice is one, whatever the case of the name.
        {{ok, "Content-Length: 5\r\n", "content-length: 005\r\n", "\r\n"}, ""},
        {{ok, "Content-Length: 5\r\n", "CONTENT-LENGTH: 6\r\n"}, lengths},
        {{ok, "Content-Length: 5\r\n", "Content-Length: 5x\r\n"}, lengths},
        {{ok, "Content-Length: 0\r\n", "Content-Length: \r\n"}, lengths},
        // After a 1xx answer's head comes a status line again, with a head of its own.
        {{"HTTP/1.1 100 Continue\r\n", "Content-Length: 1\r\n", "\r\n", ok, "Content-Length: 2\r\n", "\r\n"}, ""},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 O\x01K\r\n"},
         "Bad Status: the status line holds a control character"},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", ok, "X(A): b\r\n"}, token},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& line : c.lines) shown += line;
        EXPECT_EQ(read_head(c.lines), c.refusal) << shown;
    }
}

TEST(ReadHeadLine, RefusesAHeadOverLibcurlsLimitAtTheLineThatCrossesIt) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const auto field = [](std::size_t size) { return "X: " + std::string(size - 5, 'x') + "\r\n"; };
    const auto room = MAX_HEAD_BYTES - status.size() - 2;
    EXPECT_EQ(read_head({status, field(room), "\r\n"}), "");
    EXPECT_EQ(read_head({status, field(room + 1), "\r\n"}), "Bad Header: the head is longer than 307200 bytes");
    EXPECT_EQ(read_head({status, field(room + 3)}), "Bad Header: the head is longer than 307200 bytes");
    // The heads of 1xx answers count too.
    EXPECT_EQ(read_head({"HTTP/1.1 100 Continue\r\n", field(MAX_HEAD_BYTES - 23 - 2 - 1), "\r\n", status}),
              "Bad Status: the head is longer than 307200 bytes");
}

TEST(ReadHeadLine, GivesEachLinesKindAndAFieldsNameAndValue) {
    HeadState head;
    const auto status = read_head_line(head, "HTTP/1.1 302 Found\r\n");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, HeadLine::Status);
    const auto field = read_head_line(head, "Location: \t /a b\t \r\n");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->kind, HeadLine::Field);
    EXPECT_EQ(field->name, "Location");
    EXPECT_EQ(field->value, "/a b");
    const auto end = read_head_line(head, "\r\n");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, HeadLine::End);
}

