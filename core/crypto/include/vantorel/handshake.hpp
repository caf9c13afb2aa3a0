#pragma once

// The authenticated X25519 key agreement between phone (initiator) and desktop (responder):
// the key schedule, the commitment to the phone's keys, the public-key check and the
// identifier of a static key. All functions are pure and safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>

#include "vantorel/bytes.hpp"
#include "vantorel/session_keys.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {

class HandshakeError : public std::exception {
public:
    enum class Kind {
        zeroSharedSecret,  // a key agreement failed or gave the all-zero result
    };
    static constexpr Kind zeroSharedSecret = Kind::zeroSharedSecret;

    explicit HandshakeError(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "vantorel::HandshakeError"; }

    friend bool operator==(const HandshakeError& a, const HandshakeError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

namespace Handshake {

// HKDF salt of both derivations; both ends of a connection must use exactly these bytes.
inline constexpr std::array<std::uint8_t, 11> protocolLabel = {
    'V', 'a', 'n', 't', 'o', 'r', 'e', 'l', '/', 'v', '1'};

inline constexpr std::size_t sasModulus = 1'000'000;
inline constexpr std::size_t macIdBytes = 8;

using Commitment = std::array<std::uint8_t, 32>;

// Derives the session keys and the SAS from three key agreements and the transcript of the
// hello and hello-ack exactly as they travelled. The initiator passes its own keys as the local
// ones; the responder passes the keys of the reveal as the remote ones.
// Throws HandshakeError::zeroSharedSecret when an agreement fails or gives all zeros; nothing
// partial is returned.
SessionKeys derive(bool isInitiator, const X25519PrivateKey& localStatic,
                   const X25519PrivateKey& localEphemeral, const X25519PublicKey& remoteStatic,
                   const X25519PublicKey& remoteEphemeral, std::span<const std::uint8_t> helloBytes,
                   std::span<const std::uint8_t> helloAckBytes);

// SHA-256(static || ephemeral): what the phone commits to in its hello.
Commitment commitment(const X25519PublicKey& staticPublicKey,
                      const X25519PublicKey& ephemeralPublicKey);

// Whether `commit` (as received) equals the commitment of the two keys; constant time.
bool commitmentMatches(std::span<const std::uint8_t> commit,
                       const X25519PublicKey& staticPublicKey,
                       const X25519PublicKey& ephemeralPublicKey);

// True for exactly 32 bytes that, read little-endian, are below 2^255 - 19. Low-order points
// pass here; `derive` refuses them.
bool isCanonical(std::span<const std::uint8_t> bytes) noexcept;

// 16 lowercase hex digits: the first 8 bytes of SHA-256 of the raw public key.
std::string macId(const X25519PublicKey& staticPublicKey);

// The six-digit code of four derived bytes: big-endian u32 mod 1,000,000, zero-padded.
std::string sasDigits(std::span<const std::uint8_t, 4> sasBytes);

}  // namespace Handshake

}  // namespace vantorel

template <>
struct std::hash<vantorel::HandshakeError> {
    std::size_t operator()(const vantorel::HandshakeError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
