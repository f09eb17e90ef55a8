// The HTTP client on Windows (libcurl over Winsock, TLS through Schannel): a refused
// connection reports Winsock's own error with its code.
#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "update/http_client.h"

namespace {

// A loopback port that nothing listens on: bound, then closed again.
int free_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    return ntohs(addr.sin_port);
}

TEST(Win32Http, RefusedConnectionGivesWinsocksText) {
    const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/manifest.json";
    HttpClient client;
    const auto response = client.get(url);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().starts_with(url + ": ")) << response.error();
    EXPECT_NE(response.error().find(platform::os_error_text(WSAECONNREFUSED)), std::string::npos) << response.error();
}

}  // namespace

#endif  // _WIN32
