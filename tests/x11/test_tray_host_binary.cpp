// The real `vantorel` binary beside a StatusNotifier watcher that this test plays on the private
// session bus of scripts/with-xvfb: with a tray host registered the binary shows its tray icon
// (Qt's own StatusNotifierItem registers with the watcher) and no window; when the watcher goes
// the window takes over, and when a watcher comes back the icon does again.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QVariantMap>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "x11/test_application_support.hpp"

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;

fs::path binary() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vantorel";
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// The watcher a panel runs: a host is registered, and items register themselves.
class FakeWatcher final : public QDBusVirtualObject {
  public:
    QStringList items;

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            items << message.arguments().value(0).toString();
        } else if (member == QLatin1String("RegisterStatusNotifierHost")) {
        } else if (member == QLatin1String("Get")) {
            reply << QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())));
        } else if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
            reply << all;
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }

  private:
    QVariant property(const QString& name) const {
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
        if (name == QLatin1String("ProtocolVersion")) return 0;
        return items;
    }
};

bool spinUntil(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

bool mainWindowShown() {
    return std::system("xdotool search --onlyvisible --name '^Vantorel$' >/dev/null 2>&1") == 0;
}

TEST(TrayHostBinary, TheTrayIconAndTheWindowFollowTheTray) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (scripts/with-xvfb starts one)";

    FakeWatcher watcher;
    ASSERT_TRUE(bus.registerVirtualObject(kWatcherPath, &watcher));
    ASSERT_TRUE(bus.registerService(kWatcherService));

    testing::UserFolders folders;
    folders.skipOnboarding();
    ::setenv("VANTOREL_TEST_PORT", std::to_string(testing::freeLocalPort()).c_str(), 1);
    ::setenv("VANTOREL_TEST_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/version.json", 1);
    const std::string path = binary().string();
    char* args[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ), 0);
    ::unsetenv("VANTOREL_TEST_PORT");
    ::unsetenv("VANTOREL_TEST_UPDATE_MANIFEST_URL");

    EXPECT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); })) << "no tray icon registered";
    EXPECT_FALSE(mainWindowShown()) << "a window beside the tray icon";

    // A second start with the same folders: the first opens its pairing window, the second ends.
    const std::string second = "VANTOREL_TEST_PORT=0 timeout 20 '" + path + "' | grep -q 'its pairing window is open'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    EXPECT_TRUE(spinUntil([] {
        return std::system("xdotool search --onlyvisible --name '^Connect New Device$' >/dev/null 2>&1") == 0;
    })) << "no pairing window after the second start";

    // The panel goes away: the window takes over.
    ASSERT_TRUE(bus.unregisterService(kWatcherService));
    EXPECT_TRUE(spinUntil([] { return mainWindowShown(); })) << "no window once the tray is gone";

    // A panel comes back: the icon again, and the window goes.
    watcher.items.clear();
    ASSERT_TRUE(bus.registerService(kWatcherService));
    EXPECT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); })) << "no tray icon for the new tray";
    EXPECT_TRUE(spinUntil([] { return !mainWindowShown(); })) << "the window stayed beside the tray icon";

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
}

}  // namespace
}  // namespace vantorel
