#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantorel/trust_store.hpp"

namespace vantorel {

// A trust store whose `touch` returns at once and is written by a thread of its own. Recording
// when a phone was last seen rewrites the whole stored list durably (two fsyncs), which can take
// from a millisecond to a second on a busy disk; done on the server queue, every phone's input
// would wait for it. A failed touch changes nothing for the caller, exactly as a synchronous one
// whose error is ignored. Every other operation goes straight to the wrapped store, and what it
// reads carries the touches not written yet.
//
// Touches come in runs (a phone that reconnects, several phones arriving): the thread gathers
// them for `gather` after the first before it writes, so that a run costs one rewrite, not one
// per visit, and no rewrite holds the wrapped store's lock while the next phone is let in.
class DeferredTouchTrustStore final : public TrustStore {
  public:
    explicit DeferredTouchTrustStore(std::shared_ptr<TrustStore> store,
                                     std::chrono::milliseconds gather = std::chrono::milliseconds(0));
    // Writes the touches still pending, then stops its thread.
    ~DeferredTouchTrustStore() override;

    DeferredTouchTrustStore(const DeferredTouchTrustStore&) = delete;
    DeferredTouchTrustStore& operator=(const DeferredTouchTrustStore&) = delete;

    [[nodiscard]] std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const override;
    void add(const TrustedDevice& device) override;
    void remove(const std::string& id) override;
    [[nodiscard]] std::vector<TrustedDevice> all() const override;
    // Queued; several touches of one id before the thread gets to them are written once, the last.
    void touch(const std::string& id, double at) override;

    // Waits until every touch queued before the call has reached the wrapped store, without
    // waiting out the gathering.
    void flush();

  private:
    void run();
    // Mutex held: `device` with its touch that waits or is being written.
    void withPending(TrustedDevice& device) const;

    std::shared_ptr<TrustStore> store_;
    const std::chrono::milliseconds gather_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, double> pending_;
    std::map<std::string, double> writing_;  // taken from pending_, not yet in the wrapped store
    bool isWriting_ = false;
    int flushing_ = 0;  // callers of flush() waiting
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace vantorel
