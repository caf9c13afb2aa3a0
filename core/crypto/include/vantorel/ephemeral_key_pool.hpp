#pragma once

// A few X25519 keys generated ahead of the handshakes that need them, so that generating the
// desktop's ephemeral key (its scalar multiplication) is not on the path of a phone's hello.
//
// The keys are made on a thread of the pool's own at the lowest scheduling priority, and only
// `refillDelay` after the latest take: the handshake that took a key does the rest of its work
// first. The scheduler alone does not keep them apart: a thread of the lowest priority that has
// slept is still run ahead of a waiting one on the same CPU, and on one CPU each key made in the
// middle of a resume delayed it by about a tenth. Each key leaves the
// pool once (take() moves it out; nothing keeps a copy), and when the pool is empty take() makes
// one on the spot as before. stop() ends the thread and drops every key still held, which wipes
// them. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "vantorel/x25519.hpp"

namespace vantorel {

class EphemeralKeyPool {
  public:
    static constexpr std::size_t defaultCapacity = 4;
    // The desktop's part of a resume on loopback takes one to two milliseconds after the take.
    static constexpr std::chrono::milliseconds defaultRefillDelay{3};

    explicit EphemeralKeyPool(std::size_t capacity = defaultCapacity,
                              std::chrono::milliseconds refillDelay = defaultRefillDelay);
    // Stops.
    ~EphemeralKeyPool();
    EphemeralKeyPool(const EphemeralKeyPool&) = delete;
    EphemeralKeyPool& operator=(const EphemeralKeyPool&) = delete;

    // Starts the thread that fills the pool; again after stop() it starts a new one.
    void start();
    // Ends the thread and drops the keys held. Taking still works, by generating.
    void stop();

    // A key no one else has: the oldest held, or a fresh one when none is. Throws CryptoError
    // only when it has to generate and the library fails.
    [[nodiscard]] X25519PrivateKey take();

    // Keys held right now.
    [[nodiscard]] std::size_t size() const;
    // Blocks until `count` keys are held or the pool stops; for tests and benchmarks, which
    // want a full pool before they begin. Returns whether the count was reached.
    bool waitUntilHolding(std::size_t count) const;

  private:
    void refill(std::stop_token stop);

    const std::size_t capacity_;
    const std::chrono::milliseconds refillDelay_;
    mutable std::mutex lock_;
    mutable std::condition_variable_any changed_;
    std::deque<X25519PrivateKey> keys_;
    std::chrono::steady_clock::time_point lastTake_;
    bool running_ = false;
    std::jthread thread_;
};

}  // namespace vantorel
