// Helpers of the Windows platform layer that its files share and that the Windows unit
// tests call directly. Windows only; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::win32 {

// UTF-8 <-> the system's UTF-16 (wchar_t). Ill-formed UTF-8 and unpaired surrogates
// become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The command line for CreateProcessW (windows_command_line, in UTF-16). An argument or
// path with a NUL character, or a path with a double quote, cannot be passed: the os error
// text then.
std::expected<std::wstring, std::string> command_line(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);

// The environment block that CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: the
// launcher's own variables with the added ones replacing those of the same name (compared
// without regard to case, merge_environment), sorted by name without regard to case, each
// entry ended by a NUL and the block by another.
std::wstring environment_block(const std::vector<std::string>& own,
                               const std::vector<std::pair<std::string, std::string>>& added);

// The launcher's own environment, one "NAME=value" entry each, in UTF-8.
std::vector<std::string> own_environment();

// Stops every run_and_wait, for the end of the launcher: their reads of the child's pipes are
// cancelled and they return an error without waiting for the child, which runs on; a later
// call returns that error at once. Waits at most `bound` for them to return; whether they all
// did. allow_process_waits undoes the stop (for tests).
bool stop_process_waits(std::chrono::milliseconds bound);
void allow_process_waits();

// What the system found when it checked a server's certificate chain (CertGetCertificateChain,
// then CertVerifyCertificateChainPolicy with CERT_CHAIN_POLICY_SSL), for the refusal text.
struct ServerChainFacts {
    std::uint32_t chain_errors = 0;  // the chain's TrustStatus.dwErrorStatus
    std::int32_t policy_error = 0;   // the SSL policy's dwError; 0 when it passed
    std::size_t chain_length = 0;    // certificates in the chain, the server's own first
    // CertVerifyTimeValidity of the certificate nearest the root that is out of its time:
    // -1 not yet valid, 1 expired (0: none is).
    int time_validity = 0;
    bool has_alt_names = false;      // the server's certificate names subject alternatives
    std::string common_name;         // the server's certificate's subject common name
    std::string host;                // the host name it was checked for
};

// Nothing when the chain holds, else the reason for refusing it, in the words that libcurl
// with OpenSSL uses for the same fault (a chain that ends in an unknown or untrusted
// certificate first, then a bad signature, the validity period, the usage, the host name);
// a fault those words do not cover gets the system's text.
std::optional<std::string> server_certificate_refusal(const ServerChainFacts& facts);

}  // namespace platform::win32
