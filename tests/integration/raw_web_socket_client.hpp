#pragma once

// A hostile peer for the server tests, on bare POSIX sockets: it connects from any loopback source
// address (127.0.0.2 ... 127.0.0.250 count as different hosts), and sends whatever bytes and
// WebSocket frames a test wants, however broken: unmasked, with reserved bits, fragmented, with
// control frames between the fragments, or an HTTP request that never ends. Every wait is bounded.
// One thread drives one client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/wire_error.hpp"
#include "vantorel/x25519.hpp"
#include "web_socket_test_client.hpp"

namespace vantorel::test {

// WebSocket opcodes (RFC 6455, 5.2).
namespace Op {
inline constexpr int continuation = 0x0;
inline constexpr int text = 0x1;
inline constexpr int binary = 0x2;
inline constexpr int close = 0x8;
inline constexpr int ping = 0x9;
inline constexpr int pong = 0xA;
}  // namespace Op

struct RawFrame {
    bool fin = true;
    int opcode = 0;
    Bytes payload;
    [[nodiscard]] std::string_view text() const {
        return {reinterpret_cast<const char*>(payload.data()), payload.size()};
    }
};

// "127.0.0.<n>": one more host on the loopback for every n from 1 to 254.
inline std::string loopbackHost(int n) {
    return "127.0.0." + std::to_string(n);
}

class RawSocket {
  public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    RawSocket() = default;
    RawSocket(RawSocket&& other) noexcept { *this = std::move(other); }
    RawSocket& operator=(RawSocket&& other) noexcept {
        if (this != &other) {
            closeSocket();
            fd_ = std::exchange(other.fd_, -1);
            in_ = std::move(other.in_);
            ended_ = other.ended_;
            port_ = other.port_;
            pongs_ = std::move(other.pongs_);
            closeFrames_ = other.closeFrames_;
            dataMessages_ = other.dataMessages_;
        }
        return *this;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    ~RawSocket() { closeSocket(); }

    // A TCP connection from `source` to 127.0.0.1:`port`. A `receiveBuffer` above 0 shrinks the
    // socket's receive buffer before the connection exists, so that the window it offers stays small.
    bool connect(std::uint16_t port, const std::string& source = "127.0.0.1", int receiveBuffer = 0,
                 Ms timeout = Ms(3000)) {
        closeSocket();
        port_ = port;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1) return false;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
        if (errno != EINPROGRESS) return false;
        if (!waitFor(POLLOUT, Clock::now() + timeout)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0;
    }

    // Writes all of `bytes`; false when the peer is gone or `timeout` passed first.
    bool write(std::span<const std::uint8_t> bytes, Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(POLLOUT, deadline)) return false;
                continue;
            }
            return false;
        }
        return true;
    }
    bool write(std::string_view text, Ms timeout = Ms(3000)) { return write(asBytes(text), timeout); }

    static std::string upgradeRequest(std::uint16_t port) {
        return "GET / HTTP/1.1\r\n"
               "Host: 127.0.0.1:" +
               std::to_string(port) +
               "\r\n"
               "Upgrade: websocket\r\n"
               "Connection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n"
               "\r\n";
    }

    // The opening handshake: a well-formed request, then the response head. True on "101".
    bool upgrade(Ms timeout = Ms(3000)) {
        if (!write(upgradeRequest(port_), timeout)) return false;
        const auto head = readResponseHead(timeout);
        return head && head->rfind("HTTP/1.1 101", 0) == 0;
    }

    // The server's HTTP response head up to its blank line; none when the connection ended or
    // nothing complete came in time. What follows the head stays buffered for readFrame().
    std::optional<std::string> readResponseHead(Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        static constexpr std::string_view blank = "\r\n\r\n";
        for (;;) {
            const auto at = std::search(in_.begin(), in_.end(), blank.begin(), blank.end());
            if (at != in_.end()) {
                std::string head(in_.begin(), at + static_cast<std::ptrdiff_t>(blank.size()));
                in_.erase(in_.begin(), at + static_cast<std::ptrdiff_t>(blank.size()));
                return head;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // One frame as a client sends it: masked (with a fixed key) unless told otherwise. `rsv`
    // sets the reserved bits 0x70 of the first byte as given.
    static Bytes frame(int opcode, std::span<const std::uint8_t> payload, bool fin = true, bool masked = true,
                       int rsv = 0) {
        Bytes out;
        out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | (rsv & 0x70) | (opcode & 0x0f)));
        const std::uint8_t maskBit = masked ? 0x80 : 0;
        const std::uint64_t n = payload.size();
        if (n < 126) {
            out.push_back(static_cast<std::uint8_t>(maskBit | n));
        } else if (n <= 0xffff) {
            out.push_back(maskBit | 126);
            out.push_back(static_cast<std::uint8_t>(n >> 8));
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            out.push_back(maskBit | 127);
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
        }
        static constexpr std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
        if (masked) out.insert(out.end(), std::begin(key), std::end(key));
        for (std::size_t i = 0; i < payload.size(); ++i) {
            out.push_back(masked ? static_cast<std::uint8_t>(payload[i] ^ key[i % 4]) : payload[i]);
        }
        return out;
    }
    static Bytes frame(int opcode, std::string_view payload, bool fin = true) {
        return frame(opcode, asBytes(payload), fin);
    }

    bool sendFrame(int opcode, std::span<const std::uint8_t> payload, bool fin = true) {
        return write(frame(opcode, payload, fin));
    }
    bool sendText(std::string_view text) { return write(frame(Op::text, text)); }
    bool sendBinary(std::span<const std::uint8_t> bytes) { return sendFrame(Op::binary, bytes); }
    bool sendPing(std::string_view payload) { return write(frame(Op::ping, payload)); }

    // The next frame of the server; none when the connection ended (ended() is then true) or
    // nothing came in time.
    std::optional<RawFrame> readFrame(Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (auto parsed = parseFrame()) return parsed;
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // The next whole data message (text or binary, fragments joined). On the way, pongs are kept
    // in pongs(), and a close frame of the server is answered as a well-behaved client would.
    std::optional<RawFrame> readMessage(Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        std::optional<RawFrame> partial;
        for (;;) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
            auto next = readFrame(std::max(left, Ms(0)));
            if (!next) return std::nullopt;
            switch (next->opcode) {
                case Op::pong:
                    pongs_.push_back(std::string(next->text()));
                    continue;
                case Op::ping:
                    continue;
                case Op::close:
                    ++closeFrames_;
                    write(frame(Op::close, std::span<const std::uint8_t>(next->payload)), Ms(200));
                    continue;
                case Op::continuation:
                    if (!partial) return next;  // the server broke the protocol: hand it up
                    partial->payload.insert(partial->payload.end(), next->payload.begin(),
                                            next->payload.end());
                    partial->fin = next->fin;
                    break;
                default:
                    partial = std::move(next);
                    break;
            }
            if (partial->fin) {
                ++dataMessages_;
                return partial;
            }
        }
    }

    // The next frame, which must be a pong; its payload, or none.
    std::optional<std::string> readPong(Ms timeout = Ms(3000)) {
        const auto frame = readFrame(timeout);
        if (!frame || frame->opcode != Op::pong) return std::nullopt;
        return std::string(frame->text());
    }

    // Reads until the server ends the connection; false if it is still open after `timeout`.
    // Data messages met on the way are counted in dataMessages().
    bool waitForEnd(Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        while (!ended_) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
            if (left <= Ms(0)) return false;
            (void)readMessage(left);
        }
        return true;
    }

    // Every byte the server sends until it ends the connection, frames or not; none if it is
    // still open after `timeout`.
    std::optional<std::string> readUntilEnd(Ms timeout = Ms(3000)) {
        const auto deadline = Clock::now() + timeout;
        while (!ended_) {
            if (!fill(deadline) && !ended_) return std::nullopt;
        }
        return std::string(in_.begin(), in_.end());
    }

    // Without waiting: takes in what has arrived; true once the server has ended the connection.
    bool peerEnded() {
        while (!ended_ && fill(Clock::now())) {
        }
        return ended_;
    }

    // Without reading anything: true once the server has hung up (a FIN or a reset), for a client
    // that leaves unread what it was sent.
    bool hungUp() const {
        pollfd entry{fd_, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // Ends the connection with a reset instead of a FIN.
    void reset() {
        if (fd_ < 0) return;
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        closeSocket();
    }
    // Ends the connection with a FIN.
    void closeSocket() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    [[nodiscard]] bool ended() const { return ended_; }
    [[nodiscard]] const std::vector<std::string>& pongs() const { return pongs_; }
    [[nodiscard]] int closeFrames() const { return closeFrames_; }
    [[nodiscard]] int dataMessages() const { return dataMessages_; }
    [[nodiscard]] int fd() const { return fd_; }

  private:
    bool waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            pollfd entry{fd_, events, 0};
            const int n = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    // Takes in more bytes; false when the connection ended or nothing came before `deadline`.
    bool fill(Clock::time_point deadline) {
        if (ended_ || fd_ < 0) return false;
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                in_.insert(in_.end(), buffer, buffer + n);
                return true;
            }
            if (n == 0) {
                ended_ = true;
                return false;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ended_ = true;  // reset by the server
                return false;
            }
            if (!waitFor(POLLIN, deadline)) return false;
        }
    }

    std::optional<RawFrame> parseFrame() {
        if (in_.size() < 2) return std::nullopt;
        RawFrame out;
        out.fin = (in_[0] & 0x80) != 0;
        out.opcode = in_[0] & 0x0f;
        const bool masked = (in_[1] & 0x80) != 0;
        std::uint64_t length = in_[1] & 0x7f;
        std::size_t at = 2;
        if (length == 126 || length == 127) {
            const std::size_t extra = length == 126 ? 2 : 8;
            if (in_.size() < at + extra) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | in_[at + i];
            at += extra;
        }
        std::uint8_t key[4] = {0, 0, 0, 0};
        if (masked) {
            if (in_.size() < at + 4) return std::nullopt;
            std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at), 4, key);
            at += 4;
        }
        if (in_.size() - at < length) return std::nullopt;
        const auto first = in_.begin() + static_cast<std::ptrdiff_t>(at);
        out.payload.assign(first, first + static_cast<std::ptrdiff_t>(length));
        if (masked) {
            for (std::size_t i = 0; i < out.payload.size(); ++i) out.payload[i] ^= key[i % 4];
        }
        in_.erase(in_.begin(), first + static_cast<std::ptrdiff_t>(length));
        return out;
    }

    int fd_ = -1;
    Bytes in_;
    bool ended_ = false;
    std::uint16_t port_ = 0;
    std::vector<std::string> pongs_;
    int closeFrames_ = 0;
    int dataMessages_ = 0;
};

// A phone on a RawSocket: the phone's side of the protocol over a connection the test can abuse
// at any step.
class RawPhone {
  public:
    RawPhone(X25519PrivateKey identity, Hello::Mode mode, std::string name)
        : session(std::move(identity), mode, std::move(name)) {}

    bool connect(std::uint16_t port, const std::string& source = "127.0.0.1", int receiveBuffer = 0) {
        return socket.connect(port, source, receiveBuffer) && socket.upgrade();
    }

    // The hello; then the hello-ack read and the reveal sent. False on a refusal or a silence.
    bool helloAndReveal() {
        if (!socket.sendText(session.hello())) return false;
        const auto ack = socket.readMessage();
        if (!ack || ack->opcode != Op::text) return false;
        try {
            return socket.sendText(session.receiveHelloAck(ack->text()));
        } catch (const std::exception&) {
            return false;
        }
    }

    // Connects and runs the whole handshake, the confirm included.
    bool handshake(std::uint16_t port, const std::string& source = "127.0.0.1", int receiveBuffer = 0) {
        return connect(port, source, receiveBuffer) && helloAndReveal() &&
               socket.sendBinary(session.confirm());
    }

    bool send(const ControlMessage& message) { return socket.sendBinary(session.seal(message)); }

    // The next message of the desktop, opened; none when the connection ended or nothing came.
    std::optional<MacMessage> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto message = socket.readMessage(timeout);
        if (!message) return std::nullopt;
        if (message->opcode == Op::text) return MacMessage::decode(message->text());
        return session.open(message->payload);
    }

    RawSocket socket;
    PhoneSession session;
};

// How an active phone fared while something else went on: every ping it sent, and whether each
// one's pong came back, with the slowest answer.
struct PingTally {
    int sent = 0;
    int answered = 0;
    std::chrono::microseconds slowest{0};
};

// Pings `phone` (one ping, then its pong, then the next) until `busy()` turns false, and `after`
// more times, at most `limit` pings in all. Runs on the test's main thread: the phone's waits
// drain the main queue.
inline PingTally pingWhile(TestPhone& phone, const std::function<bool()>& busy, int after = 3,
                           int limit = 5000) {
    PingTally tally;
    int tail = 0;
    while (tally.sent < limit && (busy() || tail++ < after)) {
        const auto sentAt = std::chrono::steady_clock::now();
        ++tally.sent;
        if (!phone.send(ControlMessage::ping())) break;
        const auto answer = phone.next();
        if (!answer || !answer->is<MacMessage::Pong>()) break;
        ++tally.answered;
        tally.slowest = std::max(tally.slowest, std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - sentAt));
    }
    return tally;
}

}  // namespace vantorel::test
