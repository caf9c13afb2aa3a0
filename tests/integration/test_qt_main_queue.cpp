#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "qt/qt_main_queue.hpp"

namespace vantorel {
namespace {

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(QtMainQueue, RunsWorkLaterOnTheMainThreadInOrder) {
    QtMainQueue queue;
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] {
        ran.push_back(2);
        // Posted from inside posted work: still runs after this returns.
        queue.post([&] { ran.push_back(4); });
        ran.push_back(3);
    });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QtMainQueue, WorkPostedFromOtherThreadsRunsOnTheMainThread) {
    QtMainQueue queue;
    QThread* const mainThread = QCoreApplication::instance()->thread();
    std::atomic<int> onMain{0};
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                queue.post([&] { (QThread::currentThread() == mainThread ? onMain : elsewhere)++; });
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(spinUntil([&] { return onMain + elsewhere == 400; }));
    EXPECT_EQ(onMain, 400);
    EXPECT_EQ(elsewhere, 0);
}

TEST(QtMainQueue, EmptyWorkIsIgnored) {
    QtMainQueue queue;
    queue.post({});
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
