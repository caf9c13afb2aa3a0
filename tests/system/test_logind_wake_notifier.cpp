// Runs on the private system bus of scripts/with-system-services, where this test plays logind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <cstdlib>

#include "qt/logind_wake_notifier.hpp"

namespace vantorel {
namespace {

void emitPrepareForSleep(QDBusConnection& fakeLogind, bool goingToSleep) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << goingToSleep;
    ASSERT_TRUE(fakeLogind.send(signal));
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(LogindWakeNotifier, ReportsOnlyTheResumeAndStopsWhenAsked) {
    if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr) {
        GTEST_SKIP() << "no private system bus (scripts/with-system-services said why)";
    }
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QDBusConnection fakeLogind = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "fake-logind");
    ASSERT_TRUE(fakeLogind.isConnected());
    ASSERT_TRUE(fakeLogind.registerService("org.freedesktop.login1"));

    LogindWakeNotifier notifier;
    int wakes = 0;
    notifier.observe([&] { ++wakes; });
    spin(100);

    emitPrepareForSleep(fakeLogind, true);
    emitPrepareForSleep(fakeLogind, false);
    spin(300);
    EXPECT_EQ(wakes, 1);

    notifier.stopObserving();
    emitPrepareForSleep(fakeLogind, false);
    spin(300);
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace vantorel
