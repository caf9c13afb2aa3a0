#include "vantorel/arbiter.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {

Arbiter::Arbiter(Clock now) : now_(std::move(now)) {}

Arbiter::Admission Arbiter::requestActive(const UUID& sessionId, const std::string& deviceId,
                                          const std::string& deviceName) {
    std::lock_guard guard(lock_);
    if (!active_ || active_->id == sessionId) {
        active_ = ActiveHolder{sessionId, deviceId, deviceName};
        return Admission::admit();
    }
    if (active_->deviceId == deviceId) {
        // The same phone is back on a new connection: the old session gives way.
        const UUID previous = active_->id;
        active_ = ActiveHolder{sessionId, deviceId, deviceName};
        return Admission::replaced(previous);
    }
    return Admission::busy(active_->name);
}

std::optional<UUID> Arbiter::takeover(const UUID& sessionId, const std::string& deviceId,
                                      const std::string& deviceName) {
    std::lock_guard guard(lock_);
    const std::optional<ActiveHolder> previous =
        std::exchange(active_, ActiveHolder{sessionId, deviceId, deviceName});
    if (previous && previous->id != sessionId) return previous->id;
    return std::nullopt;
}

void Arbiter::release(const UUID& sessionId) {
    std::lock_guard guard(lock_);
    if (active_ && active_->id == sessionId) active_.reset();
}

Arbiter::PairingAdmission Arbiter::beginPairing() {
    // Drawn before the lock: the clock stays the only call made while holding it.
    const PairingToken candidate{UUID::random()};

    std::lock_guard guard(lock_);
    if (pairingInFlight_) return PairingAdmission::busyPairing();

    const double t = now_();
    std::erase_if(pairingAdmits_, [t](double admitted) { return t - admitted >= window; });
    if (pairingAdmits_.size() >= pairingBudget) return PairingAdmission::pairingLimited();

    pairingAdmits_.push_back(t);
    pairingInFlight_ = candidate;
    return PairingAdmission::admit(candidate);
}

void Arbiter::endPairing(const PairingToken& token) {
    std::lock_guard guard(lock_);
    if (pairingInFlight_ && *pairingInFlight_ == token) pairingInFlight_.reset();
}

bool Arbiter::canRequestPairing(std::span<const std::uint8_t> publicKey) {
    const Key key(publicKey.begin(), publicKey.end());

    std::lock_guard guard(lock_);
    const auto found = blockedUntil_.find(key);
    if (found == blockedUntil_.end()) return true;
    if (now_() < found->second) return false;
    blockedUntil_.erase(found);
    return true;
}

void Arbiter::recordDenial(std::span<const std::uint8_t> publicKey) {
    Key key(publicKey.begin(), publicKey.end());

    std::lock_guard guard(lock_);
    const double t = now_();
    std::vector<double>& recent = denials_[key];
    std::erase_if(recent, [t](double denied) { return t - denied >= window; });
    recent.push_back(t);
    if (recent.size() >= denialLimit) {
        blockedUntil_[std::move(key)] = t + blockDuration;
        recent.clear();  // the count starts afresh after a block
    }
}

}  // namespace vantorel
