// The phone's side of the handshake on its own: what it refuses before any key is derived.

#include <gtest/gtest.h>

#include <string>

#include "vantorel/handshake.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/wire_error.hpp"

namespace vantorel {
namespace {

std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

class PhoneSessionTest : public ::testing::Test {
  protected:
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    X25519PrivateKey macEphemeral = X25519PrivateKey::generate();
    PhoneSession phone{phoneKey, Hello::Mode::resume, "Pixel"};

    HelloAck ack() const {
        HelloAck a;
        a.name = "Studio";
        a.os = "macos";
        a.id = Handshake::macId(macKey.publicKey());
        a.s = macKey.publicKey().raw();
        a.e = macEphemeral.publicKey().raw();
        return a;
    }
};

TEST_F(PhoneSessionTest, HelloCommitsToBothKeys) {
    const Hello hello = Hello::decode(std::string_view(phone.hello()));
    EXPECT_EQ(hello.v, 1);
    EXPECT_EQ(hello.mode, Hello::Mode::resume);
    EXPECT_EQ(hello.name, "Pixel");
    EXPECT_EQ(hello.commit, Handshake::commitment(phoneKey.publicKey(), phone.ephemeralPublicKey()));
    EXPECT_EQ(phone.deviceId(), Handshake::macId(phoneKey.publicKey()));
}

TEST_F(PhoneSessionTest, RefusesAckThatIsNotFromTheExpectedMac) {
    HelloAck forged = ack();
    forged.id = "0000000000000000";
    try {
        phone.receiveHelloAck(textOf(forged.encode()));
        ADD_FAILURE() << "an id that does not belong to the key was accepted";
    } catch (const PhoneSessionError& e) {
        EXPECT_EQ(e.kind(), PhoneSessionError::wrongMac);
    }

    HelloAck newer = ack();
    newer.v = 2;
    EXPECT_THROW(phone.receiveHelloAck(textOf(newer.encode())), PhoneSessionError);

    phone.expectMacId(Handshake::macId(X25519PrivateKey::generate().publicKey()));
    EXPECT_THROW(phone.receiveHelloAck(textOf(ack().encode())), PhoneSessionError);
    EXPECT_FALSE(phone.hasKeys());
    EXPECT_THROW(phone.confirm(), PhoneSessionError);
}

TEST_F(PhoneSessionTest, PlaintextErrorIsNotAnAckAndReadsAsAMacMessage) {
    const std::string error = R"({"type":"error","code":"busy_pairing"})";
    EXPECT_THROW(phone.receiveHelloAck(error), WireError);
    EXPECT_EQ(MacMessage::decode(std::string_view(error)), MacMessage::error("busy_pairing"));
}

TEST_F(PhoneSessionTest, KeysAreDerivedOnce) {
    phone.expectMacId(Handshake::macId(macKey.publicKey()));
    const std::string ackText = textOf(ack().encode());
    const std::string reveal = phone.receiveHelloAck(ackText);
    EXPECT_TRUE(phone.hasKeys());
    EXPECT_EQ(phone.sas().size(), 6u);
    EXPECT_NE(reveal.find("\"reveal\""), std::string::npos);
    EXPECT_THROW(phone.receiveHelloAck(ackText), PhoneSessionError);
}

}  // namespace
}  // namespace vantorel
