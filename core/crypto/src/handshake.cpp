#include "vantorel/handshake.hpp"

#include <algorithm>
#include <cstdio>

#include "vantorel/hkdf.hpp"
#include "vantorel/sha256.hpp"

namespace vantorel::Handshake {

namespace {

constexpr std::array<std::uint8_t, 4> kKeysInfo = {'k', 'e', 'y', 's'};
constexpr std::array<std::uint8_t, 3> kSasInfo = {'s', 'a', 's'};

// Every secret of one derivation, wiped on every exit.
struct Scratch {
    std::array<std::uint8_t, 96> ikm{};
    std::array<std::uint8_t, 64> okm{};
    std::array<std::uint8_t, 4> sas{};
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        secureWipe(ikm);
        secureWipe(okm);
        secureWipe(sas);
    }
};

// One key agreement into its slot of the ikm; a failure or an all-zero result is refused.
void agree(const X25519PrivateKey& own, const X25519PublicKey& peer, std::span<std::uint8_t> slot) {
    X25519SharedSecret secret;
    try {
        secret = own.sharedSecret(peer);
    } catch (const CryptoError&) {
        throw HandshakeError(HandshakeError::zeroSharedSecret);
    }
    static constexpr X25519SharedSecret kZero{};
    const bool zero = constantTimeEqual(secret, kZero);
    std::copy(secret.begin(), secret.end(), slot.begin());
    secureWipe(secret);
    if (zero) throw HandshakeError(HandshakeError::zeroSharedSecret);
}

template <std::size_t N>
std::array<std::uint8_t, N + 32> infoWith(const std::array<std::uint8_t, N>& prefix,
                                          const Sha256::Digest& th) {
    std::array<std::uint8_t, N + 32> info;
    std::copy(prefix.begin(), prefix.end(), info.begin());
    std::copy(th.begin(), th.end(), info.begin() + N);
    return info;
}

}  // namespace

SessionKeys derive(bool isInitiator, const X25519PrivateKey& localStatic,
                   const X25519PrivateKey& localEphemeral, const X25519PublicKey& remoteStatic,
                   const X25519PublicKey& remoteEphemeral, std::span<const std::uint8_t> helloBytes,
                   std::span<const std::uint8_t> helloAckBytes) {
    Scratch s;
    const std::span<std::uint8_t> ikm(s.ikm);

    // dh1: initiator ephemeral × responder ephemeral
    agree(localEphemeral, remoteEphemeral, ikm.subspan(0, 32));
    if (isInitiator) {
        // dh2: initiator ephemeral × responder static
        agree(localEphemeral, remoteStatic, ikm.subspan(32, 32));
        // dh3: initiator static × responder ephemeral
        agree(localStatic, remoteEphemeral, ikm.subspan(64, 32));
    } else {
        agree(localStatic, remoteEphemeral, ikm.subspan(32, 32));
        agree(localEphemeral, remoteStatic, ikm.subspan(64, 32));
    }

    // th = SHA-256(hello || hello-ack || S_i || E_i); the responder's keys are in the hello-ack.
    const X25519PublicKey& si = isInitiator ? localStatic.publicKey() : remoteStatic;
    const X25519PublicKey& ei = isInitiator ? localEphemeral.publicKey() : remoteEphemeral;
    Sha256 transcript;
    transcript.update(helloBytes).update(helloAckBytes).update(si.raw()).update(ei.raw());
    const Sha256::Digest th = transcript.finish();

    Hkdf::sha256(s.ikm, protocolLabel, infoWith(kKeysInfo, th), s.okm);
    Hkdf::sha256(s.ikm, protocolLabel, infoWith(kSasInfo, th), s.sas);

    SessionKeys keys;
    std::copy_n(s.okm.begin(), 32, keys.initiatorToResponder.begin());
    std::copy_n(s.okm.begin() + 32, 32, keys.responderToInitiator.begin());
    keys.sas = sasDigits(s.sas);
    return keys;
}

Commitment commitment(const X25519PublicKey& staticPublicKey,
                      const X25519PublicKey& ephemeralPublicKey) {
    Sha256 hash;
    hash.update(staticPublicKey.raw()).update(ephemeralPublicKey.raw());
    return hash.finish();
}

bool commitmentMatches(std::span<const std::uint8_t> commit,
                       const X25519PublicKey& staticPublicKey,
                       const X25519PublicKey& ephemeralPublicKey) {
    return constantTimeEqual(commit, commitment(staticPublicKey, ephemeralPublicKey));
}

bool isCanonical(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() != 32) return false;
    if (bytes[31] >= 0x80) return false;
    // Below 2^255 - 19 unless the value is 7F FF .. FF followed by a low byte of ED or more.
    if (bytes[31] == 0x7F &&
        std::all_of(bytes.begin() + 1, bytes.begin() + 31, [](std::uint8_t b) { return b == 0xFF; })) {
        return bytes[0] < 0xED;
    }
    return true;
}

std::string macId(const X25519PublicKey& staticPublicKey) {
    const Sha256::Digest digest = Sha256::hash(staticPublicKey.raw());
    return toHex(std::span(digest).first(macIdBytes));
}

std::string sasDigits(std::span<const std::uint8_t, 4> sasBytes) {
    const std::uint32_t n = std::uint32_t{sasBytes[0]} << 24 | std::uint32_t{sasBytes[1]} << 16 |
                            std::uint32_t{sasBytes[2]} << 8 | std::uint32_t{sasBytes[3]};
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(n % sasModulus));
    return text;
}

}  // namespace vantorel::Handshake
