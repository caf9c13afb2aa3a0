#pragma once

// X25519 keys (RFC 7748) over OpenSSL.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "vantorel/crypto_error.hpp"

namespace vantorel {

// A public key: the 32-byte little-endian u-coordinate. A plain value; any 32 bytes are accepted
// here (whether they make a usable key is decided by the key agreement).
class X25519PublicKey {
public:
    static constexpr std::size_t rawBytes = 32;
    using Raw = std::array<std::uint8_t, rawBytes>;

    explicit X25519PublicKey(const Raw& raw) noexcept : raw_(raw) {}

    // Throws CryptoError::invalidKey unless `raw` has exactly 32 bytes.
    static X25519PublicKey fromRaw(std::span<const std::uint8_t> raw);

    const Raw& raw() const noexcept { return raw_; }

    friend bool operator==(const X25519PublicKey&, const X25519PublicKey&) = default;

private:
    Raw raw_;
};

// The raw 32-byte output of X25519, not hashed.
using X25519SharedSecret = std::array<std::uint8_t, 32>;

// A private key. Copies share one immutable key; the private bytes are wiped when the last copy
// goes away.
class X25519PrivateKey {
public:
    static constexpr std::size_t rawBytes = 32;
    using Raw = std::array<std::uint8_t, rawBytes>;

    // A fresh key from the CSPRNG. Throws CryptoError::operationFailed if the library fails.
    static X25519PrivateKey generate();

    // Throws CryptoError::invalidKey unless `raw` has exactly 32 bytes.
    static X25519PrivateKey fromRaw(std::span<const std::uint8_t> raw);

    // A copy of the private bytes, for storing the key. The caller should wipe it after use.
    Raw raw() const noexcept;

    const X25519PublicKey& publicKey() const noexcept;

    // X25519(this, peer). Throws CryptoError::operationFailed when the agreement fails,
    // which OpenSSL also reports for an all-zero result (a low-order peer key).
    X25519SharedSecret sharedSecret(const X25519PublicKey& peer) const;

private:
    struct State;
    explicit X25519PrivateKey(std::shared_ptr<const State> state) noexcept;

    std::shared_ptr<const State> state_;
};

}  // namespace vantorel
