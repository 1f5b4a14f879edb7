/*
 * Wraps an OpenSSL digest context: the constructor starts it, update feeds it any number of times,
 * and finalizeHex ends it and renders the result. An OpenSSL failure at each of these steps
 * becomes a std::runtime_error.
 */
#include "velora/shared/download/HashState.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace velora {

// Owns the OpenSSL context. Freeing null is allowed, so cleanup also works when allocation failed
// and the constructor throws.
struct HashState::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

HashState::HashState(Algorithm algorithm) : context_(std::make_unique<Context>()) {
    context_->context = EVP_MD_CTX_new();
    const EVP_MD* digest = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
    if (context_->context == nullptr || EVP_DigestInit_ex(context_->context, digest, nullptr) != 1) {
        throw std::runtime_error("Could not start a content digest");
    }
}

// Defaulted here because unique_ptr needs the complete Context type to destroy it.
HashState::~HashState() = default;
HashState::HashState(HashState&&) noexcept = default;
HashState& HashState::operator=(HashState&&) noexcept = default;

void HashState::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void HashState::update(const void* bytes, std::size_t count) {
    if (count == 0) return;
    if (EVP_DigestUpdate(context_->context, bytes, count) != 1) {
        throw std::runtime_error("Could not update a content digest");
    }
}

std::string HashState::finalizeHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->context, digest, &length) != 1) {
        throw std::runtime_error("Could not finish a content digest");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xAF gives "a" (10), then "f" (15).
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

std::string HashState::hex(Algorithm algorithm, std::string_view bytes) {
    HashState state(algorithm);
    state.update(bytes);
    return state.finalizeHex();
}

}  // namespace velora
