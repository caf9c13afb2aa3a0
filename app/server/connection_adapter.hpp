#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"
#include "vantorel/inbound.hpp"
#include "vantorel/send_backlog.hpp"
#include "vantorel/session.hpp"

namespace vantorel {

class SerialQueue;
class SystemLog;

// Binds one accepted WebSocket connection to its Session. It performs the HTTP upgrade, reads
// whole messages one at a time and hands each to `onEvent` as an Inbound (text as checked UTF-8
// bytes, binary as bytes), sends whole messages in order with at most one write on the wire and a
// bounded backlog behind it, closes with a close frame, and reports the end of the connection
// exactly once as Inbound::closed. It holds no protocol logic.
//
// Everything happens on the server queue: construction, every call, and every callback.
class ConnectionAdapter : public std::enable_shared_from_this<ConnectionAdapter> {
  public:
    enum class Opcode { text, binary };

    // Receives every event of the connection, synchronously from within the adapter's own
    // callbacks; the adapter may be used (even closed or aborted) from inside it.
    using OnEvent = std::function<void(ConnectionAdapter& adapter, const Inbound& event)>;

    // A stalled phone may pin at most this much unsent data before it is dropped.
    static constexpr std::int64_t maxBacklogBytes = 1048576;
    static constexpr std::int64_t maxBacklogMessages = 256;
    // The largest message accepted from the phone; one frame of the cipher.
    static constexpr std::size_t maxMessageBytes = 65536;
    // Seconds the HTTP upgrade may take.
    static constexpr double upgradeTimeout = 5.0;
    // Seconds after close() at which the connection is cut even if the close frame is stuck.
    static constexpr double closeTimeout = 1.0;

    // Takes ownership of `nativeSocket`, an accepted TCP socket; reads its peer address. Does not
    // start anything. `queue` and `log` outlive the adapter.
    static std::shared_ptr<ConnectionAdapter> create(std::shared_ptr<Session> session, int nativeSocket,
                                                     SerialQueue& queue, OnEvent onEvent, SystemLog& log);

    ~ConnectionAdapter();
    ConnectionAdapter(const ConnectionAdapter&) = delete;
    ConnectionAdapter& operator=(const ConnectionAdapter&) = delete;

    [[nodiscard]] const std::shared_ptr<Session>& session() const noexcept { return session_; }
    // The peer's address as the handshake limiter counts it (see peerIP).
    [[nodiscard]] const std::string& ip() const noexcept { return ip_; }
    [[nodiscard]] const SendBacklog& backlog() const noexcept { return backlog_; }

    // Accepts the WebSocket upgrade, then reads. Called once, after the server has registered
    // the adapter.
    void start();

    // Queues one whole message. Dropped silently while closing or closed. When the backlog
    // cannot take it, the connection is dropped instead (logged) and `closed` reported.
    void send(std::span<const std::uint8_t> data, Opcode opcode);
    void send(std::string_view text) { send(asBytes(text), Opcode::text); }

    // Ends the connection with a close frame (code 1000) after everything already queued. The
    // connection is cut when the peer has answered, or after closeTimeout at the latest.
    void close();

    // Ends the connection at once and reports `closed`.
    void abort();

    // Reads no further message after the one being handled until resumeReading(); what the phone
    // sends meanwhile waits in the connection. Used while the input it sent cannot be posted as
    // fast as it comes. A phone that hangs up meanwhile is noticed all the same (within a few
    // tens of milliseconds) and reported closed.
    void holdReading();
    void resumeReading();

    // The address string of a peer host: the part before any "%" (an IPv6 zone), and an
    // IPv4-mapped IPv6 address (::ffff:a.b.c.d, any case) as the plain IPv4 address.
    [[nodiscard]] static std::string peerIP(std::string_view host);

  private:
    struct Transport;

    ConnectionAdapter(std::shared_ptr<Session> session, std::unique_ptr<Transport> transport,
                      SerialQueue& queue, OnEvent onEvent, SystemLog& log);

    void onUpgrade(bool ok);
    void doRead();
    void onRead(bool ok);
    void watchForHangUp();
    void doWrite();
    void onWrite();
    void doCloseFrame();
    void finishClose();
    void cancel();
    void reportClosed();

    const std::shared_ptr<Session> session_;
    std::string ip_;
    std::unique_ptr<Transport> transport_;
    SerialQueue& queue_;
    OnEvent onEvent_;
    SystemLog& log_;
    bool closing_ = false;
    bool reportedClosed_ = false;
    bool cancelled_ = false;         // the socket is shut; nothing more goes out
    bool closeFrameQueued_ = false;  // close() waits for the queued messages to go out
    bool writing_ = false;
    bool upgraded_ = false;  // writes wait for the upgrade to finish
    bool reading_ = false;   // a read is in flight
    bool readingHeld_ = false;
    SendBacklog backlog_{maxBacklogBytes, maxBacklogMessages};
};

}  // namespace vantorel
