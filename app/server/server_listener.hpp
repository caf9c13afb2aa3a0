#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "vantorel/listener_policy.hpp"

namespace vantorel {

class SerialQueue;

// A listening socket as the server drives it. Every call and every callback happens on the
// server queue. A listener reports its state only after start() has returned, never from inside a
// call, and reports nothing at all once cancel() has begun.
class ServerListener {
  public:
    struct Handlers {
        // The listener became ready or failed.
        std::function<void(const NWListenerStateLike& state)> stateChanged;
        // An accepted TCP socket, configured for the phone's connection. The callee owns the
        // descriptor from here on.
        std::function<void(int nativeSocket)> newConnection;
    };

    virtual ~ServerListener() = default;

    virtual void start(Handlers handlers) = 0;
    // Drops the handlers, then stops listening. Idempotent.
    virtual void cancel() = 0;

    // The local port while ready.
    [[nodiscard]] virtual std::optional<std::uint16_t> port() const = 0;
    // setup until started, then ready, failed or cancelled.
    [[nodiscard]] virtual NWListenerStateLike state() const = 0;
};

// Builds the listener for a requested port (none: any port the system chooses). Throws
// std::system_error when not even the socket can be made; a port that cannot be bound is reported
// later as the state failed.
using ListenerFactory =
    std::function<std::shared_ptr<ServerListener>(SerialQueue& queue, std::optional<std::uint16_t> port)>;

}  // namespace vantorel
