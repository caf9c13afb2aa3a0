#include "vantorel/phone_session.hpp"

#include <utility>

#include "vantorel/handshake.hpp"
#include "vantorel/reveal.hpp"
#include "vantorel/session_keys.hpp"

namespace vantorel {

namespace {

std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

PhoneSession::PhoneSession(X25519PrivateKey identity, Hello::Mode mode, std::string name)
    : PhoneSession(std::move(identity), X25519PrivateKey::generate(), mode, std::move(name)) {}

PhoneSession::PhoneSession(X25519PrivateKey identity, X25519PrivateKey ephemeral, Hello::Mode mode,
                           std::string name)
    : identity_(std::move(identity)), ephemeral_(std::move(ephemeral)) {
    Hello hello;
    hello.v = version;
    hello.mode = mode;
    hello.name = std::move(name);
    // The commitment binds both keys before the Mac shows its own.
    hello.commit = Handshake::commitment(identity_.publicKey(), ephemeral_.publicKey());
    helloText_ = textOf(hello.encode());
}

PhoneSession::PhoneSession(PhoneSession&&) noexcept = default;
PhoneSession& PhoneSession::operator=(PhoneSession&&) noexcept = default;
PhoneSession::~PhoneSession() = default;

void PhoneSession::expectMacId(std::string macId) {
    expectedMacId_ = std::move(macId);
}

std::string PhoneSession::receiveHelloAck(std::string_view text) {
    if (cipher_) throw PhoneSessionError(PhoneSessionError::wrongStep);
    HelloAck ack = HelloAck::decode(text);
    if (ack.v != version) throw PhoneSessionError(PhoneSessionError::unsupportedVersion);
    const X25519PublicKey macStatic(ack.s);
    const X25519PublicKey macEphemeral(ack.e);
    if (ack.id != Handshake::macId(macStatic)) throw PhoneSessionError(PhoneSessionError::wrongMac);
    if (expectedMacId_ && *expectedMacId_ != ack.id) throw PhoneSessionError(PhoneSessionError::wrongMac);

    const SessionKeys keys =
        Handshake::derive(true, identity_, ephemeral_, macStatic, macEphemeral, helloBytes(), asBytes(text));
    // The phone seals towards the Mac and opens what the Mac sealed.
    auto cipher = std::make_unique<FrameCipher>(keys.initiatorToResponder, keys.responderToInitiator);

    Reveal reveal;
    reveal.s = identity_.publicKey().raw();
    reveal.e = ephemeral_.publicKey().raw();
    std::string revealText = textOf(reveal.encode());

    cipher_ = std::move(cipher);
    sas_ = keys.sas;
    helloAck_ = std::move(ack);
    return revealText;
}

FrameCipher& PhoneSession::cipher() {
    if (!cipher_) throw PhoneSessionError(PhoneSessionError::wrongStep);
    return *cipher_;
}

Bytes PhoneSession::seal(const ControlMessage& message) {
    FrameCipher& c = cipher();
    return c.seal(message.encode());
}

Bytes PhoneSession::sealPlaintext(std::span<const std::uint8_t> plaintext) {
    return cipher().seal(plaintext);
}

MacMessage PhoneSession::open(std::span<const std::uint8_t> frame) {
    const Bytes plaintext = openPlaintext(frame);
    return MacMessage::decode(plaintext);
}

Bytes PhoneSession::openPlaintext(std::span<const std::uint8_t> frame) {
    return cipher().open(frame);
}

std::string PhoneSession::deviceId() const {
    return Handshake::macId(identity_.publicKey());
}

}  // namespace vantorel
