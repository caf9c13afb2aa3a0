#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/serial_queue.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// Waits for the queue to have run everything posted so far.
void drain(SerialQueue& queue) {
    queue.sync([] {});
}

TEST(SerialQueue, RunsPostedWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue;
    std::vector<int> order;  // touched on the queue only
    for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });

    const auto [onQueue, name] = queue.sync([&queue] {
        char buffer[16] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        return std::pair{queue.isCurrent(), std::string(buffer)};
    });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(name, "com.vantorel.ma");  // the label, cut to what the system keeps
    EXPECT_EQ(queue.label(), "com.vantorel.mac.server");

    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, IdleWorkRunsOnceNothingIsReadyEvenWhenOneThrows) {
    SerialQueue queue;
    std::vector<std::string> order;  // touched on the queue only
    std::promise<void> done;
    queue.post([&] {
        order.push_back("a");
        queue.whenIdle([&] {
            order.push_back("idle");
            throw std::runtime_error("dropped");
        });
        queue.whenIdle([&] {
            order.push_back("idle 2");
            queue.whenIdle([&] {
                order.push_back("idle 3");
                done.set_value();
            });
        });
        // Posted during the burst, and posted by what was posted: all of it runs first.
        queue.post([&] {
            order.push_back("b");
            queue.post([&] { order.push_back("c"); });
        });
    });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    drain(queue);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "idle", "idle 2", "idle 3"}));
}

TEST(SerialQueue, SyncFromOtherThreadsReturnsResultsAndRethrows) {
    SerialQueue queue;
    int counter = 0;  // the queue serialises every access
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) queue.sync([&] { ++counter; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(queue.sync([&] { return counter; }), 1000);

    EXPECT_THROW(queue.sync([]() -> int { throw std::out_of_range("gone"); }), std::out_of_range);
    // The queue survives a failed item, posted or synchronous.
    queue.post([] { throw std::runtime_error("posted"); });
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(SerialQueue, SyncRefusesOnItsOwnQueueAndAfterStop) {
    SerialQueue queue;
    const bool refused = queue.sync([&queue] {
        try {
            queue.sync([] {});
        } catch (const SerialQueue::CalledOnQueue&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(refused);

    queue.stop();
    EXPECT_THROW(queue.sync([] {}), SerialQueue::Stopped);
}

TEST(SerialQueue, StopRunsWhatWasPostedAndDropsTheRest) {
    SerialQueue queue;
    std::atomic<int> ran{0};
    queue.post([&] {
        std::this_thread::sleep_for(20ms);
        ++ran;
    });
    queue.post([&] { ++ran; });
    queue.stop();
    EXPECT_EQ(ran, 2);

    queue.post([&] { ++ran; });
    queue.after(0, [&] { ++ran; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran, 2);
    queue.stop();  // again: no effect
}

TEST(SerialQueue, OneShotTimerFiresOnceOnTheQueue) {
    SerialQueue queue;
    std::promise<bool> fired;
    std::atomic<int> count{0};
    queue.after(0.02, [&] {
        if (++count == 1) fired.set_value(queue.isCurrent());
    });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(count, 1);
}

TEST(SerialQueue, CancelledTimersDoNotFire) {
    SerialQueue queue;
    std::atomic<int> fired{0};

    // Cancelled from outside while the queue is held, so it cannot have fired first however slow
    // this thread is.
    std::promise<void> release;
    queue.post([held = release.get_future().share()] { held.wait(); });
    auto fromOutside = queue.after(0, [&] { ++fired; });
    fromOutside.cancel();
    release.set_value();

    // Cancelled on the queue after it came due but before its turn: both timers are armed by the
    // items this one posts, so the event loop finds both expired in one pass and queues their work
    // in the order they fall due; the first cancels the second, whose work is queued already.
    SerialQueue::Timer second;
    queue.sync([&] {
        queue.after(0, [&] { second.cancel(); });
        second = queue.after(0.000'001, [&] { ++fired; });
    });

    // Due later than both, so it fires after either of them would have.
    std::promise<void> sentinel;
    queue.after(0.01, [&] { sentinel.set_value(); });
    ASSERT_EQ(sentinel.get_future().wait_for(5s), std::future_status::ready);
    drain(queue);
    EXPECT_EQ(fired, 0);
}

TEST(SerialQueue, RepeatingTimerTicksUntilCancelled) {
    SerialQueue queue;
    std::atomic<int> ticks{0};
    std::promise<void> third;
    SerialQueue::Timer timer;  // written and read on the queue only
    queue.sync([&] {
        timer = queue.every(0.01, [&] {
            if (++ticks == 3) {
                timer.cancel();  // from its own tick
                third.set_value();
            }
        });
    });
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(60ms);
    drain(queue);
    EXPECT_EQ(ticks, 3);
}

TEST(SerialQueue, CanBeDestroyedFromItsOwnThread) {
    auto queue = std::make_shared<SerialQueue>();
    std::weak_ptr<SerialQueue> weak = queue;
    std::promise<void> released;
    std::promise<void> destroyed;
    // The last owner is work on the queue itself, as with a server held weakly by its callbacks.
    queue->post([owner = queue, &released, &destroyed]() mutable {
        released.get_future().wait();
        owner.reset();
        destroyed.set_value();
    });
    queue.reset();
    released.set_value();
    ASSERT_EQ(destroyed.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vantorel
