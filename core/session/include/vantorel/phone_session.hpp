#pragma once

// The phone's side of a connection: the initiator of the handshake and the peer of a Session.
// It performs no input or output; a network client (or a test) carries its texts and frames.
//
//   PhoneSession phone(identity, Hello::Mode::pair, "Pixel");
//   send text     phone.hello()
//   receive text  reveal = phone.receiveHelloAck(text)      (a plaintext error throws WireError:
//                                                            read it with MacMessage::decode)
//   send text     reveal
//   send binary   phone.confirm()
//   ...           phone.seal(ControlMessage::...), phone.open(frame) -> MacMessage

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {

// A step of the phone's handshake was refused on the phone's side. Carries no text.
class PhoneSessionError : public std::exception {
  public:
    enum class Kind : unsigned char {
        wrongStep,           // a hello-ack read twice, or frames used before the keys exist
        unsupportedVersion,  // the hello-ack speaks another protocol version
        wrongMac,            // the hello-ack's id does not belong to its key, or is not the expected Mac
    };
    static constexpr Kind wrongStep = Kind::wrongStep;
    static constexpr Kind unsupportedVersion = Kind::unsupportedVersion;
    static constexpr Kind wrongMac = Kind::wrongMac;

    explicit PhoneSessionError(Kind kind) noexcept : kind_(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const char* what() const noexcept override { return "vantorel::PhoneSessionError"; }

    friend bool operator==(const PhoneSessionError& a, const PhoneSessionError& b) noexcept {
        return a.kind_ == b.kind_;
    }

  private:
    Kind kind_;
};

class PhoneSession {
  public:
    static constexpr std::int64_t version = 1;

    // `identity` is the phone's long-term key; the ephemeral key is fresh for this connection
    // (throws CryptoError if the random source fails). The hello is written here, once: both
    // sides hash its bytes exactly as they travelled.
    PhoneSession(X25519PrivateKey identity, Hello::Mode mode, std::string name);
    // With a chosen ephemeral key, for reproducible tests.
    PhoneSession(X25519PrivateKey identity, X25519PrivateKey ephemeral, Hello::Mode mode, std::string name);

    PhoneSession(PhoneSession&&) noexcept;
    PhoneSession& operator=(PhoneSession&&) noexcept;
    PhoneSession(const PhoneSession&) = delete;
    PhoneSession& operator=(const PhoneSession&) = delete;
    ~PhoneSession();

    // Refuse a hello-ack from any Mac but this one (the id of the pairing URL or of the Mac
    // remembered from pairing). Without it any Mac whose id matches its own key is accepted.
    void expectMacId(std::string macId);

    // The hello, to send as a WebSocket text message; the same text every time.
    [[nodiscard]] const std::string& hello() const noexcept { return helloText_; }
    [[nodiscard]] std::span<const std::uint8_t> helloBytes() const noexcept { return asBytes(helloText_); }

    // Reads the Mac's hello-ack exactly as received, derives the session keys and returns the
    // reveal to send as a WebSocket text message. Throws WireError when the text is not a
    // hello-ack (the Mac's plaintext errors land here), PhoneSessionError (wrongStep when keys
    // exist already, unsupportedVersion, wrongMac) or HandshakeError; nothing changes then.
    std::string receiveHelloAck(std::string_view text);

    [[nodiscard]] bool hasKeys() const noexcept { return cipher_ != nullptr; }
    // The six-digit code to compare with the Mac's prompt; empty until the keys exist.
    [[nodiscard]] const std::string& sas() const noexcept { return sas_; }
    // The hello-ack once it was accepted.
    [[nodiscard]] const std::optional<HelloAck>& helloAck() const noexcept { return helloAck_; }

    // One encrypted frame, to send as a WebSocket binary message. Throws PhoneSessionError::wrongStep
    // before the keys exist, WireEncodingError for a non-finite delta, FrameError or CryptoError.
    Bytes seal(const ControlMessage& message);
    Bytes confirm() { return seal(ControlMessage::confirm()); }
    // Any plaintext (a message that may not even be JSON), for tests and diagnostics.
    Bytes sealPlaintext(std::span<const std::uint8_t> plaintext);

    // Opens a binary message of the Mac. Throws PhoneSessionError::wrongStep before the keys exist,
    // FrameError when the frame does not open (counters unchanged) and WireError when its plaintext
    // is not a Mac message (the frame counts as received).
    MacMessage open(std::span<const std::uint8_t> frame);
    Bytes openPlaintext(std::span<const std::uint8_t> frame);

    [[nodiscard]] const X25519PublicKey& staticPublicKey() const noexcept { return identity_.publicKey(); }
    [[nodiscard]] const X25519PublicKey& ephemeralPublicKey() const noexcept {
        return ephemeral_.publicKey();
    }
    // The id the Mac gives this phone: 16 hexadecimal digits of its static key.
    [[nodiscard]] std::string deviceId() const;

  private:
    FrameCipher& cipher();

    X25519PrivateKey identity_;
    X25519PrivateKey ephemeral_;
    std::string helloText_;
    std::optional<std::string> expectedMacId_;
    std::optional<HelloAck> helloAck_;
    std::string sas_;
    std::unique_ptr<FrameCipher> cipher_;  // send = phone to Mac, receive = Mac to phone
};

}  // namespace vantorel
