// The Windows build's refusal of a server certificate: what the system reports about the
// chain, turned into the words of the Linux build (tests/windows/tls_test.py checks the whole
// path under Wine with real certificates).
#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

using platform::win32::server_certificate_refusal;
using platform::win32::ServerChainFacts;

// Fills in a chain with alternative names, and with a common name that differs from the host, so
// only the name-mismatch cases depend on those fields. From the cases, a length of 1 is a lone
// self-signed certificate, time_validity 1 means expired, and -1 means not yet valid.
ServerChainFacts facts(DWORD chain_errors, HRESULT policy_error, std::size_t length = 1, int time_validity = 0) {
    ServerChainFacts f;
    f.chain_errors = chain_errors;
    f.policy_error = static_cast<std::int32_t>(policy_error);
    f.chain_length = length;
    f.time_validity = time_validity;
    f.has_alt_names = true;
    f.common_name = "game.example";
    f.host = "update.example";
    return f;
}

// The order of judgment is chain trust first, then validity period, signature, usage and host
// name. An untrusted root reads as "self-signed certificate" for a one-certificate chain and as
// "...in certificate chain" for a longer one. A partial chain wins over an untrusted root even
// when the policy error is 0. A chain flag with no text of its own is shown as 8 hex digits.
TEST(Win32ServerCertificate, RefusalTexts) {
    struct Case {
        const char* what;
        ServerChainFacts facts;
        const char* text;
    };
    // Clears has_alt_names so the host check falls back to the given common name, or reports that
    // there is none when it is empty.
    const auto no_alt_names = [](ServerChainFacts f, std::string cn) {
        f.has_alt_names = false;
        f.common_name = std::move(cn);
        return f;
    };
    const Case cases[] = {
        {"self-signed server", facts(CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT),
         "SSL certificate problem: self-signed certificate"},
        {"untrusted root above the server", facts(CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT, 2),
         "SSL certificate problem: self-signed certificate in certificate chain"},
        // Wine's policy passes a chain that ends in an unknown issuer; its status does not.
        {"unknown issuer, policy silent", facts(CERT_TRUST_IS_PARTIAL_CHAIN, 0),
         "SSL certificate problem: unable to get local issuer certificate"},
        {"unknown issuer and untrusted root", facts(CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT, 0),
         "SSL certificate problem: unable to get local issuer certificate"},
        {"expired", facts(CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED, 2, 1),
         "SSL certificate problem: certificate has expired"},
        {"expired, policy only", facts(0, CERT_E_EXPIRED, 2), "SSL certificate problem: certificate has expired"},
        {"not yet valid", facts(CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED, 2, -1),
         "SSL certificate problem: certificate is not yet valid"},
        // The chain is judged before its validity period, as OpenSSL does.
        {"self-signed and expired",
         facts(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED, 1, 1),
         "SSL certificate problem: self-signed certificate"},
        {"bad signature", facts(CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, 2),
         "SSL certificate problem: certificate signature failure"},
        {"not for servers", facts(CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE, 2),
         "SSL certificate problem: unsupported certificate purpose"},
        {"other host, alternative names", facts(0, CERT_E_CN_NO_MATCH, 2),
         "SSL: no alternative certificate subject name matches target host name 'update.example'"},
        {"other host, common name only", no_alt_names(facts(0, CERT_E_CN_NO_MATCH, 2), "game.example"),
         "SSL: certificate subject name 'game.example' does not match target host name 'update.example'"},
        {"other host, no name at all", no_alt_names(facts(0, CERT_E_CN_NO_MATCH, 2), ""),
         "SSL: unable to obtain common name from peer certificate"},
        {"a chain fault without words of its own", facts(CERT_TRUST_IS_CYCLIC, 0, 3),
         "SSL certificate problem: the certificate chain is not trusted (chain error status 0x00000080)"},
    };
    // Every case must be refused, with exactly the expected text.
    for (const auto& c : cases) {
        const auto refusal = server_certificate_refusal(c.facts);
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(*refusal, c.text) << c.what;
    }
}

TEST(Win32ServerCertificate, AcceptedChains) {
    // No chain error and no policy error means acceptance, whatever the chain length.
    EXPECT_FALSE(server_certificate_refusal(facts(0, 0, 3)));
    // Revocation is never asked for; a status that says it was not checked is no fault.
    EXPECT_FALSE(server_certificate_refusal(
        facts(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0, 3)));
}

// A policy error without a mapped text gets the system's own message after the usual prefix.
TEST(Win32ServerCertificate, OtherPolicyErrorsGiveTheSystemsText) {
    const auto refusal = server_certificate_refusal(facts(0, CERT_E_CRITICAL, 2));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "SSL certificate problem: " + platform::os_error_text(static_cast<int>(CERT_E_CRITICAL)));
}

// A null context, a zeroed handle with no session behind it, and an empty host are each refused
// with an "SSL: " text. The zeroed handle fails while its certificate is being read.
TEST(Win32ServerCertificate, NothingToCheckIsRefused) {
    EXPECT_THAT(platform::check_server_certificate(nullptr, "update.example").error(),
                testing::StartsWith("SSL: "));
    CtxtHandle no_session{};
    EXPECT_THAT(platform::check_server_certificate(&no_session, "update.example").error(),
                testing::StartsWith("SSL: the server's certificate cannot be read: "));
    EXPECT_THAT(platform::check_server_certificate(&no_session, "").error(), testing::StartsWith("SSL: "));
}

}  // namespace

#endif  // _WIN32
