// The server certificate on Windows: the launcher checks the chain itself, with the system's
// certificate API, after Schannel's handshake. Schannel's automatic check would do it on
// Windows, but Wine's Schannel checks nothing; and Wine's SSL policy passes a chain that
// ends in an unknown issuer, so the chain's own error status counts too.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {

namespace win32 {

namespace {

// The system never checks revocation here (no revocation flag is given); a status that
// says so is no fault, as with the connection's own best-effort revocation check.
constexpr std::uint32_t REVOCATION_NOT_CHECKED =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// The policy's DWORD error is stored as a signed 32-bit value, so the HRESULT is cast the same way
// and the two compare bit for bit.
bool is(std::int32_t error, HRESULT code) { return error == static_cast<std::int32_t>(code); }

std::string problem(std::string_view what) { return fmt::format("SSL certificate problem: {}", what); }

}  // namespace

// Masks off the revocation bits first, so a chain whose only status is "revocation unknown" and
// whose policy passed is accepted. The categories are then tried in a fixed order, and the first
// match wins. Each category matches on either the chain's status bit or the policy's code. For
// example, a chain with both a partial-chain bit and an untrusted-root bit is reported as "unable
// to get local issuer certificate".
std::optional<std::string> server_certificate_refusal(const ServerChainFacts& facts) {
    const std::uint32_t errors = facts.chain_errors & ~REVOCATION_NOT_CHECKED;
    const std::int32_t policy = facts.policy_error;
    if (errors == 0 && policy == 0) return std::nullopt;

    if ((errors & CERT_TRUST_IS_PARTIAL_CHAIN) || is(policy, CERT_E_CHAINING))
        return problem("unable to get local issuer certificate");
    // A chain of length 0 or 1 means the server's own certificate is the untrusted root. A longer
    // chain means the untrusted root sits further up.
    if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) || is(policy, CERT_E_UNTRUSTEDROOT))
        return problem(facts.chain_length <= 1 ? "self-signed certificate"
                                               : "self-signed certificate in certificate chain");
    if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) || is(policy, TRUST_E_CERT_SIGNATURE))
        return problem("certificate signature failure");
    // Only -1 reads as "not yet valid". A value of 1, or 0 when no element was found out of its
    // time, reads as "expired".
    if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) || is(policy, CERT_E_EXPIRED))
        return problem(facts.time_validity < 0 ? "certificate is not yet valid" : "certificate has expired");
    if ((errors & CERT_TRUST_IS_REVOKED) || is(policy, CRYPT_E_REVOKED)) return problem("certificate revoked");
    if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) || is(policy, CERT_E_WRONG_USAGE))
        return problem("unsupported certificate purpose");
    // A host mismatch is known only from the policy. With subject alternative names present, only
    // the host is named, because the common name plays no part in the check.
    if (is(policy, CERT_E_CN_NO_MATCH)) {
        if (facts.has_alt_names)
            return fmt::format("SSL: no alternative certificate subject name matches target host name '{}'",
                               facts.host);
        if (facts.common_name.empty()) return "SSL: unable to obtain common name from peer certificate";
        return fmt::format("SSL: certificate subject name '{}' does not match target host name '{}'",
                           facts.common_name, facts.host);
    }
    // A policy error outside the categories above is reported with the system's own text for that
    // code.
    if (policy != 0) return problem(os_error_text(policy));
    // Only chain errors are left here, and the policy passed. They are shown as eight hex digits,
    // for example 0x00000010.
    return problem(fmt::format("the certificate chain is not trusted (chain error status 0x{:08x})", errors));
}

}  // namespace win32

namespace {

// Deleter so that `unique_ptr` releases the certificate context on every return path.
struct FreeCertificate {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct FreeChain {
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};

// The first call, with no buffer, returns the length including the closing NUL, so 1 or less means
// no common name and yields an empty string. For the name "host" the size is 5, the second call
// returns 5, and the resize to 4 drops the NUL.
std::string common_name(PCCERT_CONTEXT cert) {
    auto* oid = const_cast<char*>(szOID_COMMON_NAME);
    const DWORD size = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    const DWORD got = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
    name.resize(got > 0 ? got - 1 : 0);
    return win32::narrow(name);
}

}  // namespace

// Builds the chain from the session's server certificate and runs the SSL policy for `host`. It
// gathers the chain status, the policy error, the time validity and the names into
// `ServerChainFacts`, then lets `server_certificate_refusal` decide. Every failure to read, build
// or check the chain is itself a refusal.
std::expected<void, std::string> check_server_certificate(void* tls_session, const std::string& host) {
    // Without the session there is nothing to check, and nothing is taken on trust.
    if (!tls_session) return std::unexpected(std::string("SSL: the connection's TLS session is not available"));
    if (host.empty()) return std::unexpected(std::string("SSL: no host name to check the certificate against"));
    PCCERT_CONTEXT raw_cert = nullptr;
    const SECURITY_STATUS got =
        QueryContextAttributesW(static_cast<PCtxtHandle>(tls_session), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw_cert);
    if (got != SEC_E_OK || !raw_cert)
        return std::unexpected(fmt::format("SSL: the server's certificate cannot be read: {}", os_error_text(got)));
    const std::unique_ptr<const CERT_CONTEXT, FreeCertificate> cert(raw_cert);

    // The chain to the system's trusted roots, with the certificates that the server sent
    // besides its own (they are in the certificate's store), for a server's use.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    // Passing no chain flags leaves revocation unchecked, which is why `REVOCATION_NOT_CHECKED` is
    // masked off later.
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chain_para, 0, nullptr, &raw_chain))
        return std::unexpected(fmt::format("SSL: the certificate chain cannot be built: {}", last_os_error_text()));
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChain> chain(raw_chain);

    // Kept in a local because `ssl_para` points into it until the policy check has run.
    std::wstring server_name = win32::widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = server_name.data();
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS policy_status{};
    policy_status.cbSize = sizeof policy_status;
    // A true result only means the check ran; the verdict is in `policy_status.dwError`.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy_status))
        return std::unexpected(fmt::format("SSL: the certificate chain cannot be checked: {}", last_os_error_text()));

    win32::ServerChainFacts facts;
    facts.chain_errors = chain->TrustStatus.dwErrorStatus;
    facts.policy_error = static_cast<std::int32_t>(policy_status.dwError);
    facts.host = host;
    if (chain->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        facts.chain_length = simple->cElement;
        // Walks from the element nearest the root toward the server's certificate and stops at the
        // first one out of its time.
        for (DWORD i = simple->cElement; i-- > 0;) {
            const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
            if (element->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) {
                facts.time_validity =
                    static_cast<int>(CertVerifyTimeValidity(nullptr, element->pCertContext->pCertInfo));
                break;
            }
        }
    }
    facts.has_alt_names = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                            cert->pCertInfo->rgExtension) != nullptr;
    facts.common_name = common_name(cert.get());

    if (auto refusal = win32::server_certificate_refusal(facts)) return std::unexpected(std::move(*refusal));
    return {};
}

}  // namespace platform
