#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantorel {

// What the server tells the menu about itself: no listener yet, listening on a port, or a message
// for the user saying why it is not serving.
class ServerStatus {
  public:
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Ready {
        std::uint16_t port = 0;
        // The port asked for first, when another program held it and the system chose `port`.
        std::optional<std::uint16_t> wanted{};
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    ServerStatus() = default;  // starting
    static ServerStatus starting() { return ServerStatus(Starting{}); }
    static ServerStatus ready(std::uint16_t port, std::optional<std::uint16_t> wanted = std::nullopt) {
        return ServerStatus(Ready{port, wanted});
    }
    static ServerStatus failed(std::string message) { return ServerStatus(Failed{std::move(message)}); }

    bool isStarting() const { return std::holds_alternative<Starting>(value_); }
    bool isReady() const { return std::holds_alternative<Ready>(value_); }
    bool isFailed() const { return std::holds_alternative<Failed>(value_); }

    // The listening port while ready.
    std::optional<std::uint16_t> port() const {
        if (const auto* ready = std::get_if<Ready>(&value_)) return ready->port;
        return std::nullopt;
    }
    // While ready on a port of the system's choice: the port that was taken.
    std::optional<std::uint16_t> takenPort() const {
        if (const auto* ready = std::get_if<Ready>(&value_)) return ready->wanted;
        return std::nullopt;
    }
    // The message while failed.
    std::optional<std::string> failureMessage() const {
        if (const auto* failed = std::get_if<Failed>(&value_)) return failed->message;
        return std::nullopt;
    }

    const std::variant<Starting, Ready, Failed>& value() const { return value_; }

    // Same case with equal payloads.
    bool operator==(const ServerStatus&) const = default;

  private:
    explicit ServerStatus(std::variant<Starting, Ready, Failed> value) : value_(std::move(value)) {}
    std::variant<Starting, Ready, Failed> value_;
};

}  // namespace vantorel
