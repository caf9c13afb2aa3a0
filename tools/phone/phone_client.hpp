#pragma once

// A phone's side of a connection to a desktop: a synchronous WebSocket client (plain ws://, path
// "/") that carries the texts and frames of a PhoneSession.
//
//   PhoneClient client;
//   client.connect("192.168.1.20", 8765);
//   client.expectMacId(url.macId);                   // from the pairing URL
//   if (client.pair(identity.key(), "Pixel") == PhoneClient::HandshakeResult::confirmed)
//       show(client.sas());                          // then wait for the pair result
//   MacMessage result = client.receive(std::chrono::seconds(70));
//   client.send(ControlMessage::ping());
//
// One thread at a time. Everything runs on the calling thread; a receive that times out leaves
// the connection as it was, so it can be polled. Errors are PhoneClientError.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {

// Why a step of the client failed. Carries no text; `systemError` is the errno behind a failed
// connection where there is one, else 0.
class PhoneClientError : public std::exception {
  public:
    enum class Kind : unsigned char {
        connectFailed,  // the name did not resolve, or the TCP connection or the WebSocket upgrade failed
        timedOut,       // the step did not finish in time
        closed,         // the connection is gone (closed by the desktop, reset, or closed here)
        wrongMac,       // the hello-ack came from another desktop than the one expected, or its id
                        // does not belong to its key; the connection was closed without a reveal
        badMessage,     // the desktop sent what the protocol does not allow: an unreadable text, a
                        // frame that does not open, a message too large
        wrongStep,      // used out of order: connect twice, a second handshake, frames before keys
    };
    static constexpr Kind connectFailed = Kind::connectFailed;
    static constexpr Kind timedOut = Kind::timedOut;
    static constexpr Kind closed = Kind::closed;
    static constexpr Kind wrongMac = Kind::wrongMac;
    static constexpr Kind badMessage = Kind::badMessage;
    static constexpr Kind wrongStep = Kind::wrongStep;

    explicit PhoneClientError(Kind kind, int systemError = 0) noexcept : kind_(kind), systemError_(systemError) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] int systemError() const noexcept { return systemError_; }
    [[nodiscard]] const char* what() const noexcept override { return "vantorel::PhoneClientError"; }

  private:
    Kind kind_;
    int systemError_;
};

class PhoneClient {
  public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout defaultTimeout{5000};
    // A send that cannot be written in this time (the desktop stopped reading) ends the connection.
    static constexpr Timeout sendTimeout{5000};
    // How long close() waits for the desktop to answer the close frame.
    static constexpr Timeout closeTimeout{1000};

    // One WebSocket message as it travelled.
    struct RawMessage {
        bool binary = false;
        Bytes bytes;
        bool operator==(const RawMessage&) const = default;
    };

    // What the desktop answered to the hello.
    enum class HandshakeResult : unsigned char {
        confirmed,  // hello-ack accepted, reveal and confirm sent: sas() is ready, receive() follows
        refused,    // a plaintext error instead (busy_pairing, ...): receive() returns it next
    };

    PhoneClient();
    PhoneClient(PhoneClient&&) noexcept;
    PhoneClient& operator=(PhoneClient&&) noexcept;
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;
    // Closes the connection (close()).
    ~PhoneClient();

    // Resolves `host`, connects with TCP_NODELAY and upgrades to WebSocket on "/", all within
    // `timeout`. Once per client. Throws PhoneClientError (connectFailed, timedOut, wrongStep).
    void connect(const std::string& host, std::uint16_t port, Timeout timeout = defaultTimeout);

    // Refuse a hello-ack that does not carry this id (from the pairing URL), or one of these ids
    // (the desktops paired before), with wrongMac before anything of the phone's keys is sent.
    // Call before pair() or resume(); without it any desktop whose id fits its key is accepted.
    void expectMacId(std::string macId);
    void expectMacIds(std::vector<std::string> macIds);

    // The plaintext handshake as a new phone (pair) or a trusted one (resume): hello, hello-ack,
    // reveal, then the encrypted confirm. `timeout` bounds the wait for the hello-ack.
    // Throws PhoneClientError (wrongMac, badMessage, closed, timedOut, wrongStep).
    HandshakeResult pair(const X25519PrivateKey& identity, const std::string& name,
                         Timeout timeout = defaultTimeout);
    HandshakeResult resume(const X25519PrivateKey& identity, const std::string& name,
                           Timeout timeout = defaultTimeout);

    // The six digits both screens show, once the handshake is confirmed; empty before.
    [[nodiscard]] const std::string& sas() const noexcept;
    // The desktop's hello-ack (name, os, id), once accepted.
    [[nodiscard]] const std::optional<HelloAck>& helloAck() const noexcept;
    [[nodiscard]] bool hasKeys() const noexcept;
    [[nodiscard]] bool isOpen() const noexcept;

    // Seals one message into a frame and sends it as binary. Throws PhoneClientError (wrongStep
    // before the keys, closed, timedOut) or WireEncodingError for a non-finite delta.
    void send(const ControlMessage& message);

    // The next message of the desktop: a refusal read by the handshake, then opened frames.
    // Throws PhoneClientError: timedOut (the connection stays usable), closed, wrongStep before a
    // handshake, badMessage. A frame that does not open or a text after the handshake ends the
    // connection; a frame whose plaintext is not a Mac message is dropped and the connection stays.
    MacMessage receive(Timeout timeout = defaultTimeout);
    // As receive(), but nothing when `timeout` passes without a message.
    std::optional<MacMessage> tryReceive(Timeout timeout);

    // The raw steps, for tests and benchmarks that speak past the session: send any text or
    // binary message, and read the next message as it arrived (frames not opened, a refusal
    // already read by the handshake not repeated). Throw PhoneClientError.
    void sendText(std::string_view text);
    void sendBinary(std::span<const std::uint8_t> bytes);
    RawMessage receiveRaw(Timeout timeout = defaultTimeout);
    // The session behind pair()/resume(), to seal any plaintext. Throws wrongStep before them.
    PhoneSession& session();

    // Sends the close frame (code 1000), waits up to closeTimeout for the answer and releases
    // the socket. Safe to call at any time and more than once; never throws.
    void close() noexcept;

  private:
    struct Impl;
    HandshakeResult handshake(const X25519PrivateKey& identity, Hello::Mode mode, const std::string& name,
                              Timeout timeout);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
