#pragma once

// ChaCha20-Poly1305 AEAD (RFC 8439) over OpenSSL, with a 16-byte tag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vantorel/bytes.hpp"
#include "vantorel/crypto_error.hpp"

struct evp_cipher_ctx_st;

namespace vantorel {

// One key, with a sealing and an opening context set up once; each message only sets its nonce.
// Not safe for concurrent use: callers that share one serialise it themselves.
class ChaCha20Poly1305 {
public:
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t nonceBytes = 12;
    static constexpr std::size_t tagBytes = 16;
    using Key = std::array<std::uint8_t, keyBytes>;
    using Nonce = std::array<std::uint8_t, nonceBytes>;

    // Throws CryptoError::operationFailed if the library cannot set up the contexts.
    explicit ChaCha20Poly1305(const Key& key);
    ~ChaCha20Poly1305();
    ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
    ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

    // Encrypts `plaintext` into `ciphertext` (same length; the two may be the same buffer) and
    // writes the tag. Throws CryptoError::operationFailed if the library fails.
    void seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext,
              std::span<const std::uint8_t> aad, std::span<std::uint8_t> ciphertext,
              std::span<std::uint8_t, tagBytes> tag);

    // Decrypts and verifies. Returns false when the tag does not verify or anything else fails;
    // `plaintext` is then wiped, so nothing unauthenticated leaves.
    [[nodiscard]] bool open(const Nonce& nonce, std::span<const std::uint8_t> ciphertext,
                            std::span<const std::uint8_t> aad,
                            std::span<const std::uint8_t, tagBytes> tag,
                            std::span<std::uint8_t> plaintext);

    // Conveniences: ciphertext || tag.
    Bytes seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext,
               std::span<const std::uint8_t> aad = {});
    // Throws CryptoError::authenticationFailed for a bad tag or a sealed box shorter than a tag.
    Bytes open(const Nonce& nonce, std::span<const std::uint8_t> sealed,
               std::span<const std::uint8_t> aad = {});

private:
    evp_cipher_ctx_st* sealer_ = nullptr;
    evp_cipher_ctx_st* opener_ = nullptr;
};

}  // namespace vantorel
