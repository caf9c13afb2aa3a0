#include "vantorel/chacha20_poly1305.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>

namespace vantorel {

namespace {

EVP_CIPHER* chacha20Poly1305() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (cipher == nullptr) throw CryptoError(CryptoError::operationFailed);
    return cipher;
}

// EVP lengths are ints; every message of ours is far below that.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

ChaCha20Poly1305::ChaCha20Poly1305(const Key& key)
    : sealer_(EVP_CIPHER_CTX_new()), opener_(EVP_CIPHER_CTX_new()) {
    EVP_CIPHER* cipher = chacha20Poly1305();
    // The nonce comes with each message; the key stays in the contexts.
    if (sealer_ == nullptr || opener_ == nullptr ||
        EVP_EncryptInit_ex2(sealer_, cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(opener_, cipher, key.data(), nullptr, nullptr) != 1) {
        EVP_CIPHER_CTX_free(sealer_);
        EVP_CIPHER_CTX_free(opener_);
        throw CryptoError(CryptoError::operationFailed);
    }
}

ChaCha20Poly1305::~ChaCha20Poly1305() {
    // Freeing a context clears its key schedule.
    EVP_CIPHER_CTX_free(sealer_);
    EVP_CIPHER_CTX_free(opener_);
}

void ChaCha20Poly1305::seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext,
                            std::span<const std::uint8_t> aad, std::span<std::uint8_t> ciphertext,
                            std::span<std::uint8_t, tagBytes> tag) {
    // An empty message skips its update: OpenSSL reads a null output pointer as additional data.
    int length = 0;
    int finalLength = 0;
    const bool ok =
        ciphertext.size() == plaintext.size() && fitsInt(plaintext.size()) && fitsInt(aad.size()) &&
        EVP_EncryptInit_ex2(sealer_, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
        (aad.empty() || EVP_EncryptUpdate(sealer_, nullptr, &length, aad.data(),
                                          static_cast<int>(aad.size())) == 1) &&
        (plaintext.empty() ||
         EVP_EncryptUpdate(sealer_, ciphertext.data(), &length, plaintext.data(),
                           static_cast<int>(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(sealer_, ciphertext.data() + length, &finalLength) == 1 &&
        static_cast<std::size_t>(length) + static_cast<std::size_t>(finalLength) ==
            plaintext.size() &&
        EVP_CIPHER_CTX_ctrl(sealer_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagBytes),
                            tag.data()) == 1;
    if (!ok) throw CryptoError(CryptoError::operationFailed);
}

bool ChaCha20Poly1305::open(const Nonce& nonce, std::span<const std::uint8_t> ciphertext,
                            std::span<const std::uint8_t> aad,
                            std::span<const std::uint8_t, tagBytes> tag,
                            std::span<std::uint8_t> plaintext) {
    int length = 0;
    int finalLength = 0;
    // The expected tag goes in with the nonce: one parameter list instead of a control call per
    // message. OpenSSL only reads it, but the parameter takes a mutable pointer.
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                          const_cast<std::uint8_t*>(tag.data()), tagBytes),
        OSSL_PARAM_construct_end(),
    };
    const bool ok =
        plaintext.size() == ciphertext.size() && fitsInt(ciphertext.size()) &&
        fitsInt(aad.size()) &&
        EVP_DecryptInit_ex2(opener_, nullptr, nullptr, nonce.data(), parameters) == 1 &&
        (aad.empty() || EVP_DecryptUpdate(opener_, nullptr, &length, aad.data(),
                                          static_cast<int>(aad.size())) == 1) &&
        (ciphertext.empty() ||
         EVP_DecryptUpdate(opener_, plaintext.data(), &length, ciphertext.data(),
                           static_cast<int>(ciphertext.size())) == 1) &&
        // The tag comparison inside is constant time (CRYPTO_memcmp).
        EVP_DecryptFinal_ex(opener_, plaintext.data() + length, &finalLength) == 1 &&
        static_cast<std::size_t>(length) + static_cast<std::size_t>(finalLength) ==
            ciphertext.size();
    if (!ok) secureWipe(plaintext);
    return ok;
}

Bytes ChaCha20Poly1305::seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext,
                             std::span<const std::uint8_t> aad) {
    Bytes sealed(plaintext.size() + tagBytes);
    const std::span<std::uint8_t> out(sealed);
    seal(nonce, plaintext, aad, out.first(plaintext.size()),
         out.last<tagBytes>());
    return sealed;
}

Bytes ChaCha20Poly1305::open(const Nonce& nonce, std::span<const std::uint8_t> sealed,
                             std::span<const std::uint8_t> aad) {
    if (sealed.size() < tagBytes) throw CryptoError(CryptoError::authenticationFailed);
    Bytes plaintext(sealed.size() - tagBytes);
    if (!open(nonce, sealed.first(plaintext.size()), aad, sealed.last<tagBytes>(), plaintext)) {
        throw CryptoError(CryptoError::authenticationFailed);
    }
    return plaintext;
}

}  // namespace vantorel
