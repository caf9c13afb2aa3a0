#pragma once

// The floor the desktop's server is measured against: a bare Beast WebSocket server on loopback
// with the same thread model and stream (one io_context run by one thread, its own executor type,
// no-delay sockets, the same message limit, each message copied out and its answer written from
// a copy), and a bare synchronous Beast client. No session, no cipher, no JSON.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"

namespace vantorel::bench {

class EchoServer {
  public:
    enum class Mode {
        echo,   // every binary message goes back as it came
        count,  // messages are only counted (one-way throughput)
        open,   // each message is opened as a sealed frame under the key of openKeyByte, and only
                // those that open are counted: the least a receiver of the phone's frames does
    };

    // The key of Mode::open, both ways.
    static constexpr std::uint8_t openKeyByte = 7;

    // The name of its thread, as /proc shows it.
    static constexpr const char* threadName = "bench.echo";

    // Listens on 127.0.0.1 on a port the system chooses and starts its thread.
    explicit EchoServer(Mode mode);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    // Messages received since the start, from every connection.
    [[nodiscard]] std::uint64_t received() const noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One synchronous client connection with TCP_NODELAY, upgraded on "/", sending binary unless
// told otherwise.
class EchoClient {
  public:
    // Connects and upgrades; throws boost::system::system_error on failure.
    explicit EchoClient(std::uint16_t port, const std::string& host = "127.0.0.1");
    ~EchoClient();
    EchoClient(const EchoClient&) = delete;
    EchoClient& operator=(const EchoClient&) = delete;

    void send(std::span<const std::uint8_t> message);
    void sendText(std::string_view text);
    // Reads one whole message; returns its size.
    std::size_t receive();
    // Reads one whole message and returns it.
    Bytes receiveMessage();

    // Writes bytes straight to the socket, past the WebSocket layer: for bursts of frames made
    // beforehand with appendFrame().
    void sendRaw(std::span<const std::uint8_t> bytes);
    // Appends `payload` to `out` as one masked binary WebSocket frame, as a client sends it.
    static void appendFrame(Bytes& out, std::span<const std::uint8_t> payload);
    // A close frame, then waits for the answer.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::bench
