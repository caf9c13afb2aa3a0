// The key schedule, commitment, public-key check and identifier of the handshake.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vantorel/bytes.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/hkdf.hpp"
#include "vantorel/sha256.hpp"

namespace vantorel {
namespace {

class HandshakeTest : public ::testing::Test {
protected:
    X25519PrivateKey phoneStatic = X25519PrivateKey::generate();
    X25519PrivateKey phoneEphemeral = X25519PrivateKey::generate();
    X25519PrivateKey macStatic = X25519PrivateKey::generate();
    X25519PrivateKey macEphemeral = X25519PrivateKey::generate();
    std::string hello = R"({"type":"hello","mode":"pair","name":"Phone","commit":"AAAA"})";
    std::string helloAck = R"({"type":"hello_ack","s":"BBBB","e":"CCCC","id":"0123456789abcdef"})";

    SessionKeys phone(const std::string& h, const std::string& a) const {
        return Handshake::derive(true, phoneStatic, phoneEphemeral, macStatic.publicKey(),
                                 macEphemeral.publicKey(), asBytes(h), asBytes(a));
    }
    SessionKeys mac(const std::string& h, const std::string& a) const {
        return Handshake::derive(false, macStatic, macEphemeral, phoneStatic.publicKey(),
                                 phoneEphemeral.publicKey(), asBytes(h), asBytes(a));
    }
};

bool isSixDigits(const std::string& sas) {
    return sas.size() == 6 && std::all_of(sas.begin(), sas.end(), [](char c) {
               return c >= '0' && c <= '9';
           });
}

TEST_F(HandshakeTest, BothSidesDeriveTheSameKeysAndCode) {
    const SessionKeys p = phone(hello, helloAck);
    const SessionKeys m = mac(hello, helloAck);
    EXPECT_EQ(p, m);
    EXPECT_EQ(p.sas, m.sas);
    EXPECT_NE(p.initiatorToResponder, p.responderToInitiator);
    EXPECT_TRUE(isSixDigits(m.sas)) << m.sas;
}

// Written out from the published key schedule with nothing shared with the implementation but
// the primitives, so that any change of order, label or info shows.
TEST_F(HandshakeTest, MatchesTheKeyScheduleWrittenOut) {
    Bytes ikm;
    for (const auto& dh : {phoneEphemeral.sharedSecret(macEphemeral.publicKey()),
                           phoneEphemeral.sharedSecret(macStatic.publicKey()),
                           phoneStatic.sharedSecret(macEphemeral.publicKey())}) {
        ikm.insert(ikm.end(), dh.begin(), dh.end());
    }
    Bytes transcript = bytesOf(hello + helloAck);
    const auto& s = phoneStatic.publicKey().raw();
    const auto& e = phoneEphemeral.publicKey().raw();
    transcript.insert(transcript.end(), s.begin(), s.end());
    transcript.insert(transcript.end(), e.begin(), e.end());
    const auto th = Sha256::hash(transcript);
    Bytes keysInfo = bytesOf("keys");
    keysInfo.insert(keysInfo.end(), th.begin(), th.end());
    Bytes sasInfo = bytesOf("sas");
    sasInfo.insert(sasInfo.end(), th.begin(), th.end());

    const Bytes okm = Hkdf::sha256(ikm, asBytes("Vantorel/v1"), keysInfo, 64);
    const Bytes sas = Hkdf::sha256(ikm, asBytes("Vantorel/v1"), sasInfo, 4);
    const SessionKeys m = mac(hello, helloAck);
    EXPECT_EQ(Bytes(okm.begin(), okm.begin() + 32),
              Bytes(m.initiatorToResponder.begin(), m.initiatorToResponder.end()));
    EXPECT_EQ(Bytes(okm.begin() + 32, okm.end()),
              Bytes(m.responderToInitiator.begin(), m.responderToInitiator.end()));
    EXPECT_EQ(m.sas, Handshake::sasDigits(std::span<const std::uint8_t, 4>(sas.data(), 4)));
}

TEST_F(HandshakeTest, OneChangedTranscriptByteChangesBothKeys) {
    const SessionKeys base = mac(hello, helloAck);
    for (const bool inHello : {true, false}) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{17}, std::size_t{40}}) {
            std::string h = hello;
            std::string a = helloAck;
            (inHello ? h : a)[offset] ^= 0x01;
            const SessionKeys changed = mac(h, a);
            EXPECT_NE(changed.initiatorToResponder, base.initiatorToResponder) << inHello << offset;
            EXPECT_NE(changed.responderToInitiator, base.responderToInitiator) << inHello << offset;
        }
    }
}

TEST_F(HandshakeTest, SwappedRemoteKeysDoNotMatch) {
    const SessionKeys p = phone(hello, helloAck);
    const SessionKeys swapped =
        Handshake::derive(false, macStatic, macEphemeral, phoneEphemeral.publicKey(),
                          phoneStatic.publicKey(), asBytes(hello), asBytes(helloAck));
    EXPECT_NE(swapped.initiatorToResponder, p.initiatorToResponder);
    EXPECT_NE(swapped.responderToInitiator, p.responderToInitiator);
}

TEST_F(HandshakeTest, AllZeroRemoteKeyThrows) {
    const X25519PublicKey zero(X25519PublicKey::Raw{});
    for (const bool isInitiator : {true, false}) {
        for (const bool zeroStatic : {true, false}) {
            const auto& goodStatic = isInitiator ? macStatic : phoneStatic;
            const auto& goodEphemeral = isInitiator ? macEphemeral : phoneEphemeral;
            try {
                (void)Handshake::derive(
                    isInitiator, isInitiator ? phoneStatic : macStatic,
                    isInitiator ? phoneEphemeral : macEphemeral,
                    zeroStatic ? zero : goodStatic.publicKey(),
                    zeroStatic ? goodEphemeral.publicKey() : zero, asBytes(hello),
                    asBytes(helloAck));
                ADD_FAILURE() << "derived with a zero key " << isInitiator << zeroStatic;
            } catch (const HandshakeError& e) {
                EXPECT_EQ(e, HandshakeError(HandshakeError::zeroSharedSecret));
            }
        }
    }
}

struct SasCase {
    const char* name;
    std::array<std::uint8_t, 4> bytes;
    const char* sas;
};

constexpr SasCase kSasCases[] = {
    {"remainderOne", {0x00, 0x00, 0x00, 0x01}, "000001"},
    {"bigEndianNotLittle", {0x01, 0x00, 0x00, 0x00}, "777216"},
    {"multipleOfModulus", {0x00, 0x0F, 0x42, 0x40}, "000000"},
    {"justBelowOneHundredThousand", {0x00, 0x01, 0x86, 0x9F}, "099999"},
    {"largest", {0xFF, 0xFF, 0xFF, 0xFF}, "967295"},
};

class SasDigits : public ::testing::TestWithParam<SasCase> {};

TEST_P(SasDigits, AreSixDigitsOfTheBigEndianNumber) {
    EXPECT_EQ(Handshake::sasDigits(GetParam().bytes), GetParam().sas);
}

INSTANTIATE_TEST_SUITE_P(Handshake, SasDigits, ::testing::ValuesIn(kSasCases),
                         [](const auto& row) { return std::string(row.param.name); });

Bytes key(std::uint8_t first, std::uint8_t middle, std::uint8_t last, std::size_t length = 32) {
    Bytes k(length, middle);
    k.front() = first;
    k.back() = last;
    return k;
}

struct CanonicalCase {
    const char* name;
    Bytes bytes;
    bool canonical;
};

const CanonicalCase kCanonicalCases[] = {
    {"shortKey", key(0x01, 0x01, 0x01, 31), false},
    {"longKey", key(0x01, 0x01, 0x01, 33), false},
    {"empty", {}, false},
    {"zero", key(0x00, 0x00, 0x00), true},
    {"fieldPrime", key(0xED, 0xFF, 0x7F), false},
    {"fieldPrimeMinusOne", key(0xEC, 0xFF, 0x7F), true},
    {"allOnesBelowTopBit", key(0xFF, 0xFF, 0x7F), false},
    {"topBitSet", key(0x00, 0x00, 0x80), false},
    {"lastByteFF", key(0x09, 0x00, 0xFF), false},
    {"lastByte7FMiddleNotAllFF", key(0xFF, 0xFE, 0x7F), true},
};

class IsCanonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(IsCanonical, AcceptsExactlyTheReducedU) {
    EXPECT_EQ(Handshake::isCanonical(GetParam().bytes), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(Handshake, IsCanonical, ::testing::ValuesIn(kCanonicalCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HandshakeIds, MacIdIsSixteenHexDigitsOfTheKeyDigest) {
    // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
    EXPECT_EQ(Handshake::macId(X25519PublicKey(X25519PublicKey::Raw{})), "66687aadf862bd77");
    const auto k = X25519PrivateKey::generate().publicKey();
    const std::string id = Handshake::macId(k);
    EXPECT_EQ(id.size(), 16U);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << id;
    EXPECT_EQ(Handshake::macId(k), id);
}

TEST(HandshakeIds, CommitmentIsOrderedAndChecked) {
    const auto a = X25519PrivateKey::generate().publicKey();
    const auto b = X25519PrivateKey::generate().publicKey();
    const auto ab = Handshake::commitment(a, b);
    EXPECT_NE(ab, Handshake::commitment(b, a));

    Bytes joined(a.raw().begin(), a.raw().end());
    joined.insert(joined.end(), b.raw().begin(), b.raw().end());
    EXPECT_EQ(ab, Sha256::hash(joined));

    EXPECT_TRUE(Handshake::commitmentMatches(ab, a, b));
    EXPECT_FALSE(Handshake::commitmentMatches(ab, b, a));
    EXPECT_FALSE(Handshake::commitmentMatches(std::span(ab).first(31), a, b));
}

}  // namespace
}  // namespace vantorel
