// SHA-256 through the system's CNG (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/platform.h"

namespace platform {

// Holds the CNG provider and hash handles, destroyed in reverse order of creation. `failed` is
// sticky: once set, `update` does nothing and `finish` gives no digest.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

// Failing to open SHA-256 or create the hash does not throw; it only sets `failed`, which `finish`
// reports as no digest.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        state_->failed = true;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    while (!state_->failed && !bytes.empty()) {
        // `BCryptHashData` takes a `ULONG` length, so input is fed in pieces of at most 2^30
        // bytes. A 3 GiB view takes three calls.
        const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, data, n, 0))) state_->failed = true;
        bytes.remove_prefix(n);
    }
}

std::optional<std::array<unsigned char, 32>> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    if (state_->failed || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), 32, 0))) return std::nullopt;
    return digest;
}

}  // namespace platform
