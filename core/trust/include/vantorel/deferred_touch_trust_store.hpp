#pragma once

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
// whose error is ignored. Every other operation goes straight to the wrapped store.
class DeferredTouchTrustStore final : public TrustStore {
  public:
    explicit DeferredTouchTrustStore(std::shared_ptr<TrustStore> store);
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

    // Waits until every touch queued before the call has reached the wrapped store.
    void flush();

  private:
    void run();

    std::shared_ptr<TrustStore> store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, double> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace vantorel
