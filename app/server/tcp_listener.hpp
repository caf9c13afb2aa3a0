#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "server/server_listener.hpp"

namespace vantorel {

// The server's TCP listener: one dual-stack IPv6 socket (IPv4 peers arrive as ::ffff:a.b.c.d),
// or plain IPv4 where the system has no IPv6. Every accepted socket gets no-delay and TCP
// keepalive with the listener policy's timings before it is handed over, so that a phone that
// vanished from the network is noticed within about 11 seconds.
class TcpListener final : public ServerListener {
  public:
    // Accept errors that mean "out of descriptors or memory" are retried after this long.
    static constexpr double acceptRetryDelay = 0.1;

    // Makes the socket; binding and listening happen in start(). Throws std::system_error when
    // the socket cannot be made. Must be called on the queue.
    static std::shared_ptr<TcpListener> create(SerialQueue& queue, std::optional<std::uint16_t> port);

    ~TcpListener() override;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    void start(Handlers handlers) override;
    void cancel() override;
    [[nodiscard]] std::optional<std::uint16_t> port() const override;
    [[nodiscard]] NWListenerStateLike state() const override;

  private:
    struct Impl;
    explicit TcpListener(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel
