#pragma once

// The desktop's real WebSocketServer on loopback, on a port the system chooses, with a quiet fake
// of every platform service and an injector that only counts. A thread of its own plays the main
// thread, so the measuring thread can act as the phone.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vantorel/x25519.hpp"

namespace vantorel::bench {

class ServerFixture {
  public:
    // Starts the server and waits until it listens; throws std::runtime_error if it does not.
    // The trusted devices live in memory, or with a `keychainRoot` in the application's own
    // store of files there.
    explicit ServerFixture(const std::filesystem::path& keychainRoot = {});
    ~ServerFixture();
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    [[nodiscard]] const std::string& macId() const noexcept;

    // A new phone key, stored as trusted under `name`.
    X25519PrivateKey trustedPhone(const std::string& name);

    // Input commands the server has performed so far.
    [[nodiscard]] std::uint64_t performed() const noexcept;
    // Lines the server has logged so far.
    [[nodiscard]] std::uint64_t logLines() const noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::bench
