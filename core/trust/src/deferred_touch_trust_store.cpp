#include "vantorel/deferred_touch_trust_store.hpp"

#include <utility>

namespace vantorel {

DeferredTouchTrustStore::DeferredTouchTrustStore(std::shared_ptr<TrustStore> store)
    : store_(std::move(store)), worker_([this] { run(); }) {}

DeferredTouchTrustStore::~DeferredTouchTrustStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::optional<TrustedDevice> DeferredTouchTrustStore::device(std::span<const std::uint8_t> publicKey) const {
    return store_->device(publicKey);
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

std::vector<TrustedDevice> DeferredTouchTrustStore::all() const { return store_->all(); }

void DeferredTouchTrustStore::touch(const std::string& id, double at) {
    {
        std::lock_guard lock(mutex_);
        pending_[id] = at;
    }
    changed_.notify_all();
}

void DeferredTouchTrustStore::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void DeferredTouchTrustStore::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, with nothing left to write
        auto batch = std::exchange(pending_, {});
        writing_ = true;
        lock.unlock();
        for (const auto& [id, at] : batch) {
            try {
                store_->touch(id, at);
            } catch (...) {
                // As with a synchronous touch, a failure leaves the list as it was.
            }
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace vantorel
