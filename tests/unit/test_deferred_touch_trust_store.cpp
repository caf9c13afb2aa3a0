#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vantorel/deferred_touch_trust_store.hpp"
#include "vantorel/in_memory_trust_store.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// An in-memory store whose touch blocks until the test opens the gate, and can be made to fail.
class GatedStore final : public TrustStore {
  public:
    std::optional<TrustedDevice> device(std::span<const std::uint8_t> key) const override {
        return inner.device(key);
    }
    void add(const TrustedDevice& d) override { inner.add(d); }
    void remove(const std::string& id) override { inner.remove(id); }
    std::vector<TrustedDevice> all() const override { return inner.all(); }
    void touch(const std::string& id, double at) override {
        std::unique_lock lock(mutex);
        ++touches;
        opened.wait(lock, [this] { return open; });
        if (fail) throw std::runtime_error("disk full");
        inner.touch(id, at);
    }
    void openGate() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    InMemoryTrustStore inner;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool fail = false;
    std::atomic<int> touches{0};
};

TrustedDevice phone(const std::string& id, std::uint8_t key) {
    return {id, "Phone " + id, Bytes(32, key), 0, std::nullopt};
}

TEST(DeferredTouchTrustStore, TouchReturnsBeforeTheWriteAndLaterTouchesOfOneIdCoalesce) {
    auto gated = std::make_shared<GatedStore>();
    gated->add(phone("a", 1));
    DeferredTouchTrustStore store(gated);

    store.touch("a", 10);  // the thread takes it and blocks in the gated store
    while (gated->touches == 0) std::this_thread::sleep_for(1ms);
    store.touch("a", 20);  // returns although the store is busy
    store.touch("a", 30);
    EXPECT_EQ(gated->inner.device(Bytes(32, 1))->lastSeen, std::nullopt);
    EXPECT_EQ(store.device(Bytes(32, 1))->lastSeen, 30.0);  // reads carry what is not written yet

    gated->openGate();
    store.flush();
    EXPECT_EQ(store.device(Bytes(32, 1))->lastSeen, 30.0);
    EXPECT_EQ(gated->touches, 2);  // 10, then 20 and 30 as one write
}

TEST(DeferredTouchTrustStore, AFailedTouchChangesNothingAndPendingTouchesAreWrittenAtTheEnd) {
    auto gated = std::make_shared<GatedStore>();
    gated->add(phone("a", 1));
    gated->add(phone("b", 2));
    gated->openGate();
    {
        DeferredTouchTrustStore store(gated);
        gated->fail = true;
        store.touch("a", 5);
        store.flush();
        EXPECT_EQ(store.device(Bytes(32, 1))->lastSeen, std::nullopt);
        gated->fail = false;
        store.touch("b", 7);
    }  // the destructor writes what is still queued
    EXPECT_EQ(gated->inner.device(Bytes(32, 2))->lastSeen, 7.0);
}

TEST(DeferredTouchTrustStore, TouchesGatheredForAWhileAreWrittenAtOnceOnFlushOrAtTheEnd) {
    auto gated = std::make_shared<GatedStore>();
    gated->add(phone("a", 1));
    gated->add(phone("b", 2));
    gated->openGate();
    {
        DeferredTouchTrustStore store(gated, std::chrono::hours(1));
        store.touch("a", 1);
        store.touch("b", 2);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(gated->touches, 0);  // still gathering
        EXPECT_EQ(store.all().at(1).lastSeen, 2.0);
        store.flush();  // does not wait out the hour
        EXPECT_EQ(gated->touches, 2);
        store.touch("a", 3);
    }  // nor does the end
    EXPECT_EQ(gated->touches, 3);
    EXPECT_EQ(gated->inner.device(Bytes(32, 1))->lastSeen, 3.0);
}

TEST(DeferredTouchTrustStore, OtherOperationsGoStraightThrough) {
    auto inner = std::make_shared<InMemoryTrustStore>();
    DeferredTouchTrustStore store(inner);
    store.add(phone("a", 1));
    EXPECT_EQ(inner->all().size(), 1u);
    store.touch("a", 3);
    store.remove("a");
    store.flush();
    EXPECT_TRUE(store.all().empty());
}

}  // namespace
}  // namespace vantorel
