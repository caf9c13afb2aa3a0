#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vantorel/permission_monitor.hpp"

namespace vantorel {
namespace {

// A monitor over a permission the test flips, recording every change it reports.
class PermissionMonitorTest : public ::testing::Test {
  protected:
    bool answer = false;
    int checks = 0;
    std::vector<bool> changes;
    PermissionMonitor monitor{[this] {
                                  ++checks;
                                  return answer;
                              },
                              2.0};

    void SetUp() override {
        monitor.onChange = [this](bool granted) { changes.push_back(granted); };
    }
};

TEST_F(PermissionMonitorTest, TakesTheFirstAnswerAtConstruction) {
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(monitor.isGranted());
    EXPECT_EQ(monitor.interval(), 2.0);
    monitor.poll();
    EXPECT_TRUE(changes.empty());  // nothing changed since construction
}

TEST_F(PermissionMonitorTest, OneChangeGivesExactlyOneNotification) {
    answer = true;
    monitor.poll();
    monitor.poll();
    monitor.poll();
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(monitor.isGranted());

    answer = false;
    monitor.poll();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(monitor.isGranted());
}

TEST_F(PermissionMonitorTest, AFlipAndBackBetweenPollsIsNoChange) {
    answer = true;
    answer = false;
    monitor.poll();
    EXPECT_TRUE(changes.empty());
}

TEST(PermissionMonitorStandalone, WorksWithoutAChangeHandler) {
    bool answer = false;
    PermissionMonitor monitor([&answer] { return answer; }, 0.5);
    answer = true;
    monitor.poll();
    EXPECT_TRUE(monitor.isGranted());
}

TEST(PermissionMonitorStandalone, ChangeHandlerMayReadTheNewAnswer) {
    // The handler runs outside the lock, so reading the monitor from it must not deadlock.
    bool answer = false;
    PermissionMonitor monitor([&answer] { return answer; }, 2.0);
    bool seen = false;
    monitor.onChange = [&](bool) { seen = monitor.isGranted(); };
    answer = true;
    monitor.poll();
    EXPECT_TRUE(seen);
}

TEST(PermissionMonitorStandalone, IsGrantedIsSafeFromAnotherThread) {
    std::atomic<bool> answer = false;
    PermissionMonitor monitor([&answer] { return answer.load(); }, 2.0);
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) (void)monitor.isGranted();
    });
    for (int i = 0; i < 10000; ++i) {
        answer = (i % 2) == 0;
        monitor.poll();
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(monitor.isGranted());
}

}  // namespace
}  // namespace vantorel
