#include "vantorel/listener_policy.hpp"

#include <algorithm>
#include <cmath>

namespace vantorel::ListenerPolicy {

ListenerAction nextAction(const NWListenerStateLike& after, std::optional<std::uint16_t> port,
                          int consecutiveFailures) {
    using Kind = NWListenerStateLike::Kind;
    if (after.kind == Kind::setup || after.kind == Kind::ready || after.kind == Kind::cancelled) {
        return ListenerAction::none();
    }
    // waiting and failed are handled alike. Losing the default port gives it up for any port; a
    // taken port that was not the default (or none at all) is retried with the usual back-off.
    if (after.failure.kind == NWListenerStateLike::Failure::Kind::addressInUse && port == defaultPort) {
        return ListenerAction::fallbackToAnyPort();
    }
    const int k = std::clamp(consecutiveFailures, 0, 5);
    return ListenerAction::restart(std::min(maxBackoff, std::ldexp(1.0, k)));
}

bool shouldRestartOnWake(const std::optional<NWListenerStateLike>& state) {
    return !(state && state->kind == NWListenerStateLike::Kind::ready);
}

NWListenerStateLike::Failure failure(const std::error_code& error) {
    if (error == std::errc::address_in_use) return NWListenerStateLike::Failure::addressInUse();
    return NWListenerStateLike::Failure::other(error.message());
}

}  // namespace vantorel::ListenerPolicy
