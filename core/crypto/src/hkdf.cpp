#include "vantorel/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace vantorel {

namespace {

struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Fetched once and kept for the life of the process: fetching walks the provider tables.
EVP_KDF* hkdf() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) throw CryptoError(CryptoError::operationFailed);
    return kdf;
}

// OpenSSL's parameter API takes non-const pointers for input buffers it only reads.
void* readOnly(std::span<const std::uint8_t> bytes) {
    return const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

void Hkdf::sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    const KdfCtxPtr ctx(EVP_KDF_CTX_new(hkdf()));
    if (!ctx) throw CryptoError(CryptoError::operationFailed);

    char digest[] = "SHA256";
    static constexpr std::uint8_t kEmpty = 0;
    // An empty salt or info still needs a valid pointer for OpenSSL.
    auto bytesParam = [](const char* key, std::span<const std::uint8_t> bytes) {
        return OSSL_PARAM_construct_octet_string(
            key, bytes.empty() ? const_cast<std::uint8_t*>(&kEmpty) : readOnly(bytes),
            bytes.size());
    };
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        bytesParam(OSSL_KDF_PARAM_KEY, ikm),
        bytesParam(OSSL_KDF_PARAM_SALT, salt),
        bytesParam(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    if (out.empty() || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        secureWipe(out);
        throw CryptoError(CryptoError::operationFailed);
    }
}

Bytes Hkdf::sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> info, std::size_t length) {
    Bytes out(length);
    sha256(ikm, salt, info, out);
    return out;
}

}  // namespace vantorel
