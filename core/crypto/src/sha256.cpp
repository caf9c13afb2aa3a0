#include "vantorel/sha256.hpp"

#include <openssl/evp.h>

namespace vantorel {

namespace {

// Fetched once and kept for the life of the process: fetching walks the provider tables.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) throw CryptoError(CryptoError::operationFailed);
    return md;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Digest Sha256::hash(std::span<const std::uint8_t> data) {
    Digest digest;
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw CryptoError(CryptoError::operationFailed);
    }
    return digest;
}

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->ctx == nullptr || EVP_DigestInit_ex2(context_->ctx, sha256(), nullptr) != 1) {
        throw CryptoError(CryptoError::operationFailed);
    }
}

Sha256::~Sha256() = default;

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
    if (EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1) {
        throw CryptoError(CryptoError::operationFailed);
    }
    return *this;
}

Sha256::Digest Sha256::finish() {
    Digest digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw CryptoError(CryptoError::operationFailed);
    }
    return digest;
}

}  // namespace vantorel
