#include "vantorel/deferred_touch_trust_store.hpp"

#include <utility>

namespace vantorel {

DeferredTouchTrustStore::DeferredTouchTrustStore(std::shared_ptr<TrustStore> store,
                                                 std::chrono::milliseconds gather)
    : store_(std::move(store)), gather_(gather), worker_([this] { run(); }) {}

DeferredTouchTrustStore::~DeferredTouchTrustStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void DeferredTouchTrustStore::withPending(TrustedDevice& device) const {
    for (const auto* touches : {&writing_, &pending_})
        if (const auto it = touches->find(device.id); it != touches->end()) device.lastSeen = it->second;
}

std::optional<TrustedDevice> DeferredTouchTrustStore::device(std::span<const std::uint8_t> publicKey) const {
    std::optional<TrustedDevice> found = store_->device(publicKey);
    if (found) {
        std::lock_guard lock(mutex_);
        withPending(*found);
    }
    return found;
}

void DeferredTouchTrustStore::add(const TrustedDevice& device) { store_->add(device); }

void DeferredTouchTrustStore::remove(const std::string& id) {
    {
        // A touch still queued for a removed device would find nothing anyway; dropping it saves
        // a rewrite of the list.
        std::lock_guard lock(mutex_);
        pending_.erase(id);
    }
    store_->remove(id);
}

std::vector<TrustedDevice> DeferredTouchTrustStore::all() const {
    std::vector<TrustedDevice> devices = store_->all();
    std::lock_guard lock(mutex_);
    if (!pending_.empty() || !writing_.empty())
        for (TrustedDevice& device : devices) withPending(device);
    return devices;
}

void DeferredTouchTrustStore::touch(const std::string& id, double at) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = pending_.empty();
        pending_[id] = at;
    }
    // Only the first of a run wakes the thread: the rest costs the visit no wake-up.
    if (first) changed_.notify_all();
}

void DeferredTouchTrustStore::flush() {
    std::unique_lock lock(mutex_);
    ++flushing_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return pending_.empty() && !isWriting_; });
    --flushing_;
}

void DeferredTouchTrustStore::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, with nothing left to write
        changed_.wait_for(lock, gather_, [this] { return stopping_ || flushing_ > 0; });
        writing_ = std::exchange(pending_, {});
        isWriting_ = true;
        const std::map<std::string, double> batch = writing_;
        lock.unlock();
        for (const auto& [id, at] : batch) {
            try {
                store_->touch(id, at);
            } catch (...) {
                // As with a synchronous touch, a failure leaves the list as it was.
            }
        }
        lock.lock();
        writing_.clear();
        isWriting_ = false;
        changed_.notify_all();
    }
}

}  // namespace vantorel
