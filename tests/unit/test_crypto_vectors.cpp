// Published test vectors for the primitives the protocol is built on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/chacha20_poly1305.hpp"
#include "vantorel/hkdf.hpp"
#include "vantorel/sha256.hpp"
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


TEST(Sha256, Fips180Abc) {
    const char* abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(toHex(Sha256::hash(asBytes("abc"))), abc);
    Sha256 pieces;
    pieces.update(asBytes("a")).update(asBytes("")).update(asBytes("bc"));
    EXPECT_EQ(toHex(pieces.finish()), abc);
}

// RFC 5869 appendix A.1.
TEST(Hkdf, Rfc5869TestCase1) {
    const Bytes ikm(22, 0x0b);
    const Bytes salt = fromHex("000102030405060708090a0b0c");
    const Bytes info = fromHex("f0f1f2f3f4f5f6f7f8f9");
    EXPECT_EQ(toHex(Hkdf::sha256(ikm, salt, info, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // A shorter output is a prefix of the longer one.
    EXPECT_EQ(toHex(Hkdf::sha256(ikm, salt, info, 4)), "3cb25f25");
}

// RFC 8439 section 2.8.2.
struct AeadVector {
    Bytes key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = fromHex("070000004041424344454647");
    Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    Bytes plaintext = bytesOf(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    Bytes sealed = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
        "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
        "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    ChaCha20Poly1305::Key keyArray() const {
        ChaCha20Poly1305::Key k;
        std::copy(key.begin(), key.end(), k.begin());
        return k;
    }
    ChaCha20Poly1305::Nonce nonceArray() const {
        ChaCha20Poly1305::Nonce n;
        std::copy(nonce.begin(), nonce.end(), n.begin());
        return n;
    }
};

TEST(ChaCha20Poly1305, Rfc8439SealAndOpen) {
    const AeadVector v;
    ChaCha20Poly1305 aead(v.keyArray());
    EXPECT_EQ(aead.seal(v.nonceArray(), v.plaintext, v.aad), v.sealed);
    EXPECT_EQ(aead.open(v.nonceArray(), v.sealed, v.aad), v.plaintext);
    // The contexts are reused: the same message again gives the same result.
    EXPECT_EQ(aead.seal(v.nonceArray(), v.plaintext, v.aad), v.sealed);
    EXPECT_EQ(aead.open(v.nonceArray(), v.sealed, v.aad), v.plaintext);
}

TEST(ChaCha20Poly1305, Rfc8439TamperedInputsFail) {
    const AeadVector v;
    ChaCha20Poly1305 aead(v.keyArray());

    struct Tamper {
        const char* name;
        Bytes sealed;
        Bytes aad;
    };
    std::vector<Tamper> cases;
    for (const std::size_t bit : {std::size_t{0}, v.plaintext.size() * 8 - 1,
                                  v.plaintext.size() * 8, v.sealed.size() * 8 - 1}) {
        Bytes flipped = v.sealed;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        cases.push_back({"flipped bit", flipped, v.aad});
    }
    cases.push_back({"flipped additional data", v.sealed, fromHex("d0515253c0c1c2c3c4c5c6c7")});
    cases.push_back({"no additional data", v.sealed, {}});
    cases.push_back({"truncated by one", Bytes(v.sealed.begin(), v.sealed.end() - 1), v.aad});
    cases.push_back({"tag only", Bytes(v.sealed.end() - 16, v.sealed.end()), v.aad});
    cases.push_back({"shorter than a tag", Bytes(v.sealed.begin(), v.sealed.begin() + 15), v.aad});

    for (const auto& c : cases) {
        try {
            (void)aead.open(v.nonceArray(), c.sealed, c.aad);
            ADD_FAILURE() << c.name << " opened";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::authenticationFailed) << c.name;
        }
    }
    // A failed open leaves the context usable.
    EXPECT_EQ(aead.open(v.nonceArray(), v.sealed, v.aad), v.plaintext);
}

TEST(ChaCha20Poly1305, FailedOpenWipesTheOutput) {
    const AeadVector v;
    ChaCha20Poly1305 aead(v.keyArray());
    Bytes flipped = v.sealed;
    flipped[3] ^= 0x01;
    const std::size_t n = v.plaintext.size();
    Bytes out(n, 0xAA);
    EXPECT_FALSE(aead.open(v.nonceArray(), std::span(flipped).first(n), v.aad,
                           std::span(flipped).last<16>(), out));
    EXPECT_EQ(out, Bytes(n, 0x00));
}

}  // namespace
}  // namespace vantorel
