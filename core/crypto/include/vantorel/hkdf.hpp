#pragma once

// HKDF with SHA-256 (RFC 5869, extract then expand) over OpenSSL's EVP_KDF "HKDF".

#include <cstdint>
#include <span>

#include "vantorel/bytes.hpp"
#include "vantorel/crypto_error.hpp"

namespace vantorel {

struct Hkdf {
    // Fills `out` (1 to 8160 bytes) with HKDF-SHA256(ikm, salt, info).
    // Throws CryptoError::operationFailed if the library refuses the request.
    static void sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

    static Bytes sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                        std::span<const std::uint8_t> info, std::size_t length);
};

}  // namespace vantorel
