// The server certificate on Linux: libcurl's OpenSSL verifies it in the handshake.
#include "platform/platform.h"

namespace platform {

std::expected<void, std::string> check_server_certificate(void*, const std::string&) { return {}; }

}  // namespace platform
