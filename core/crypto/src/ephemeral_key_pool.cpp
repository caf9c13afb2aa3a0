#include "vantorel/ephemeral_key_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <utility>

namespace vantorel {

namespace {

// SCHED_IDLE: the thread runs only on a CPU nothing else wants. Where that is refused, the
// lowest nice value of the thread alone (Linux applies it per thread id).
void lowerPriorityOfThisThread() {
    sched_param parameters{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &parameters) != 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

}  // namespace

EphemeralKeyPool::EphemeralKeyPool(std::size_t capacity, std::chrono::milliseconds refillDelay)
    : capacity_(capacity), refillDelay_(refillDelay) {}

EphemeralKeyPool::~EphemeralKeyPool() {
    stop();
}

void EphemeralKeyPool::start() {
    const std::lock_guard guard(lock_);
    if (running_) return;
    running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { refill(std::move(stop)); });
}

void EphemeralKeyPool::stop() {
    std::jthread ending;
    std::deque<X25519PrivateKey> dropped;
    {
        const std::lock_guard guard(lock_);
        running_ = false;
        ending = std::move(thread_);
        dropped.swap(keys_);
    }
    ending.request_stop();
    changed_.notify_all();
    if (ending.joinable()) ending.join();
    // A key the thread made while stopping went into keys_ after the swap.
    const std::lock_guard guard(lock_);
    dropped.clear();
    keys_.clear();
}

X25519PrivateKey EphemeralKeyPool::take() {
    {
        const std::lock_guard guard(lock_);
        if (!keys_.empty()) {
            X25519PrivateKey key = std::move(keys_.front());
            keys_.pop_front();
            lastTake_ = std::chrono::steady_clock::now();
            changed_.notify_all();
            return key;
        }
    }
    return X25519PrivateKey::generate();
}

std::size_t EphemeralKeyPool::size() const {
    const std::lock_guard guard(lock_);
    return keys_.size();
}

bool EphemeralKeyPool::waitUntilHolding(std::size_t count) const {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return keys_.size() >= count || !running_; });
    return keys_.size() >= count;
}

void EphemeralKeyPool::refill(std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "vantorel.keys");
    lowerPriorityOfThisThread();
    while (!stop.stop_requested()) {
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait(guard, stop, [&] { return keys_.size() < capacity_; })) return;
            // Later takes push the refill back further; a take while empty made its own key.
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < lastTake_ + refillDelay_)
                changed_.wait_until(guard, stop, lastTake_ + refillDelay_, [] { return false; });
            if (stop.stop_requested()) return;
        }
        // Generated outside the lock, so that take() never waits for it.
        std::optional<X25519PrivateKey> key;
        try {
            key = X25519PrivateKey::generate();
        } catch (const std::exception&) {
            return;  // the library cannot make keys; take() reports it when it tries itself
        }
        const std::lock_guard guard(lock_);
        if (stop.stop_requested()) return;
        keys_.push_back(std::move(*key));
        changed_.notify_all();
    }
}

}  // namespace vantorel
