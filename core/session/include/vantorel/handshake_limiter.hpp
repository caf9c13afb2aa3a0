#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "vantorel/uuid.hpp"

namespace vantorel {

// Keeps the books on accepted connections whose handshake has not finished: at most `maxPerIP` per
// remote address and `maxTotal` in all (the newest always gets its place at the cost of the oldest),
// and none for longer than `deadline`. It only names the connections to drop; the server closes them.
// Every operation takes the lock for its whole body and never fails.
class HandshakeLimiter {
  public:
    static constexpr std::size_t maxPerIP = 2;  // pending per address, the new one included
    static constexpr std::size_t maxTotal = 8;  // pending in all, the new one included
    static constexpr double deadline = 5.0;     // seconds a handshake may take

    HandshakeLimiter() = default;
    HandshakeLimiter(const HandshakeLimiter&) = delete;
    HandshakeLimiter& operator=(const HandshakeLimiter&) = delete;

    // Registers a newly accepted connection; returns the connections evicted for it, in order of
    // eviction (oldest first). `now` is seconds since 2001-01-01.
    std::vector<UUID> accept(const UUID& id, const std::string& ip, double now);

    // The connection's handshake is complete: it no longer counts.
    void confirmed(const UUID& id);
    // The connection is gone. Unknown ids change nothing.
    void closed(const UUID& id);

    // Connections pending for `deadline` or longer, in order of acceptance. They stay registered
    // until `closed`, so a second call names them again.
    std::vector<UUID> expired(double now) const;

  private:
    struct Entry {
        UUID id;
        std::string ip;
        double acceptedAt;
    };

    void remove(const UUID& id);

    mutable std::mutex lock_;
    std::vector<Entry> entries_;  // oldest first
};

}  // namespace vantorel
