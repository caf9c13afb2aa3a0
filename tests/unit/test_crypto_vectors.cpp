// Published test vectors for the primitives the protocol is built on.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        return static_cast<std::uint8_t>(c - 'a' + 10);
    };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

// RFC 7748 section 6.1.
constexpr std::string_view kAlicePrivate =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPrivate =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kSharedSecret =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, Rfc7748KeyPairsAndSharedSecret) {
    const auto alice = X25519PrivateKey::fromRaw(fromHex(kAlicePrivate));
    const auto bob = X25519PrivateKey::fromRaw(fromHex(kBobPrivate));

    EXPECT_EQ(toHex(alice.publicKey().raw()), kAlicePublic);
    EXPECT_EQ(toHex(bob.publicKey().raw()), kBobPublic);
    EXPECT_EQ(toHex(alice.sharedSecret(bob.publicKey())), kSharedSecret);
    EXPECT_EQ(toHex(bob.sharedSecret(alice.publicKey())), kSharedSecret);
    EXPECT_EQ(toHex(alice.raw()), kAlicePrivate);
}

TEST(X25519, FlippedBitInPeerKeyChangesSecret) {
    const auto alice = X25519PrivateKey::fromRaw(fromHex(kAlicePrivate));
    Bytes bobPublic = fromHex(kBobPublic);
    bobPublic[5] ^= 0x01;
    EXPECT_NE(toHex(alice.sharedSecret(X25519PublicKey::fromRaw(bobPublic))), kSharedSecret);
}

TEST(X25519, RawFormsMustHave32Bytes) {
    for (const std::size_t length : {0U, 31U, 33U}) {
        const Bytes raw(length, 0x42);
        try {
            (void)X25519PrivateKey::fromRaw(raw);
            ADD_FAILURE() << "private key of " << length << " bytes accepted";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::invalidKey);
        }
        EXPECT_THROW((void)X25519PublicKey::fromRaw(raw), CryptoError) << length;
    }
    Bytes truncated = fromHex(kBobPublic);
    truncated.pop_back();
    EXPECT_THROW((void)X25519PublicKey::fromRaw(truncated), CryptoError);
}

TEST(X25519, GeneratedKeysAreFreshAndRoundTrip) {
    const auto a = X25519PrivateKey::generate();
    const auto b = X25519PrivateKey::generate();
    EXPECT_NE(a.raw(), b.raw());
    const auto restored = X25519PrivateKey::fromRaw(a.raw());
    EXPECT_EQ(restored.publicKey(), a.publicKey());
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
}

TEST(X25519, LowOrderPeerKeyFails) {
    const auto a = X25519PrivateKey::generate();
    EXPECT_THROW((void)a.sharedSecret(X25519PublicKey(X25519PublicKey::Raw{})), CryptoError);
}

}  // namespace
}  // namespace vantorel
