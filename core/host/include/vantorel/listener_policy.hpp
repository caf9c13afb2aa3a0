#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vantorel {

// The listener's state, as the restart policy sees it.
struct NWListenerStateLike {
    // Why a listener waits or failed.
    struct Failure {
        enum class Kind { other, addressInUse };
        Kind kind = Kind::other;
        std::string description;  // other: the error's own text; compared only for equality

        static Failure other(std::string text) { return {Kind::other, std::move(text)}; }
        static Failure addressInUse() { return {Kind::addressInUse, {}}; }
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    enum class Kind { waiting, failed, setup, ready, cancelled };
    Kind kind = Kind::setup;
    Failure failure;  // waiting and failed only

    static NWListenerStateLike waiting(Failure f) { return {Kind::waiting, std::move(f)}; }
    static NWListenerStateLike failed(Failure f) { return {Kind::failed, std::move(f)}; }
    static NWListenerStateLike setup() { return {Kind::setup, {}}; }
    static NWListenerStateLike ready() { return {Kind::ready, {}}; }
    static NWListenerStateLike cancelled() { return {Kind::cancelled, {}}; }
    friend bool operator==(const NWListenerStateLike&, const NWListenerStateLike&) = default;
};

// What the server does about a listener state.
struct ListenerAction {
    enum class Kind { restart, none, fallbackToAnyPort };
    Kind kind = Kind::none;
    double after = 0.0;  // restart: seconds to wait before building the listener again

    static ListenerAction restart(double seconds) { return {Kind::restart, seconds}; }
    static ListenerAction none() { return {Kind::none, 0.0}; }
    static ListenerAction fallbackToAnyPort() { return {Kind::fallbackToAnyPort, 0.0}; }
    friend bool operator==(const ListenerAction&, const ListenerAction&) = default;
};

// Pure decisions about the WebSocket listener, and its fixed numbers.
namespace ListenerPolicy {

inline constexpr std::uint16_t defaultPort = 8765;  // asked for first; only its loss falls back
inline constexpr double maxBackoff = 30.0;          // seconds, the longest restart delay
inline constexpr int keepaliveIdle = 5;             // seconds, TCP_KEEPIDLE of accepted sockets
inline constexpr int keepaliveInterval = 2;         // seconds, TCP_KEEPINTVL
inline constexpr int keepaliveCount = 3;            // TCP_KEEPCNT

// `port` is the requested port, nullopt when the system chooses. `consecutiveFailures` counts the
// restarts already scheduled in a row; negative counts count as 0 and the delay never exceeds
// `maxBackoff`.
ListenerAction nextAction(const NWListenerStateLike& after, std::optional<std::uint16_t> port,
                          int consecutiveFailures);

// Whether to rebuild the listener after the machine wakes: everything but a ready listener is.
bool shouldRestartOnWake(const std::optional<NWListenerStateLike>& state);

// EADDRINUSE (in any error category that maps to it, Boost's included once converted to
// std::error_code) is `addressInUse`; anything else is `other` with the error's message.
NWListenerStateLike::Failure failure(const std::error_code& error);

}  // namespace ListenerPolicy

}  // namespace vantorel
