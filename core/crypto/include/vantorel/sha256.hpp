#pragma once

// SHA-256 (FIPS 180-4) over OpenSSL.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "vantorel/crypto_error.hpp"

namespace vantorel {

class Sha256 {
public:
    static constexpr std::size_t digestBytes = 32;
    using Digest = std::array<std::uint8_t, digestBytes>;

    // One-shot digest. Throws CryptoError::operationFailed if the library fails.
    static Digest hash(std::span<const std::uint8_t> data);

    // Incremental hashing of a concatenation without building it.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::span<const std::uint8_t> data);
    // Ends this hash; the object cannot be updated afterwards.
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace vantorel
