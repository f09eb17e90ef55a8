// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "platform/platform.h"

namespace platform {

// failed latches the first error: later updates are skipped and finish() gives nothing.
struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool failed = false;

    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // A null context or a failed setup is recorded in failed, not reported here.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) state_->failed = true;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!state_->failed && EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) state_->failed = true;
}

std::optional<std::array<unsigned char, 32>> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    // A digest of any length other than 32 bytes also gives nothing.
    if (state_->failed || EVP_DigestFinal_ex(state_->ctx, digest.data(), &len) != 1 || len != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace platform
