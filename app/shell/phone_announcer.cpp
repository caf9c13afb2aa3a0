#include "shell/phone_announcer.hpp"

#include <utility>

namespace vantorel {

PhoneAnnouncer::PhoneAnnouncer(std::function<double()> now) : now_(std::move(now)) {}

std::optional<PhoneAnnouncement> PhoneAnnouncer::connected(const std::string& deviceId,
                                                           const std::string& name, bool paired) {
    const double now = now_();
    const auto previous = std::exchange(current_, Current{deviceId, name});
    const bool tookOver = previous && previous->deviceId != deviceId;
    // The displaced phone's session ended here: it heard "taken over", not a disconnect.
    if (tookOver) lastSessionEnd_[previous->deviceId] = now;

    if (paired)
        return PhoneAnnouncement{.kind = PhoneAnnouncement::Kind::paired, .name = name, .previousName = {}};
    if (tookOver)
        return PhoneAnnouncement{
            .kind = PhoneAnnouncement::Kind::tookOver, .name = name, .previousName = previous->name};
    // The same phone on a new connection: it never left.
    if (previous) return std::nullopt;
    if (const auto last = lastSessionEnd_.find(deviceId);
        last != lastSessionEnd_.end() && now - last->second < awayThreshold)
        return std::nullopt;
    return PhoneAnnouncement{.kind = PhoneAnnouncement::Kind::connected, .name = name, .previousName = {}};
}

void PhoneAnnouncer::disconnected(const std::string& deviceId) {
    lastSessionEnd_[deviceId] = now_();
    if (current_ && current_->deviceId == deviceId) current_.reset();
}

}  // namespace vantorel
