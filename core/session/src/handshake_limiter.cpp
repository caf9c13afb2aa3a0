#include "vantorel/handshake_limiter.hpp"

#include <algorithm>
#include <iterator>

namespace vantorel {

std::vector<UUID> HandshakeLimiter::accept(const UUID& id, const std::string& ip, double now) {
    std::lock_guard guard(lock_);
    std::vector<UUID> evicted;
    const auto sameAddress = [&ip](const Entry& e) { return e.ip == ip; };

    while (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), sameAddress)) >=
           maxPerIP) {
        const auto oldest = std::find_if(entries_.begin(), entries_.end(), sameAddress);
        evicted.push_back(oldest->id);
        entries_.erase(oldest);
    }
    while (entries_.size() >= maxTotal) {
        evicted.push_back(entries_.front().id);
        entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{id, ip, now});
    return evicted;
}

void HandshakeLimiter::confirmed(const UUID& id) {
    remove(id);
}

void HandshakeLimiter::closed(const UUID& id) {
    remove(id);
}

void HandshakeLimiter::remove(const UUID& id) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&id](const Entry& e) { return e.id == id; });
}

std::vector<UUID> HandshakeLimiter::expired(double now) const {
    std::lock_guard guard(lock_);
    std::vector<UUID> late;
    for (const Entry& e : entries_) {
        if (now - e.acceptedAt >= deadline) late.push_back(e.id);
    }
    return late;
}

}  // namespace vantorel
