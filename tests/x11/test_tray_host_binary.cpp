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
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "x11/resumed_phone.hpp"

// Last: Xlib's macros would break the Qt headers.
#include <X11/Xlib.h>

#include "x11/fake_status_notifier_watcher.hpp"
#include "x11/test_application_support.hpp"

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;

fs::path binary() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vantorel";
}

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

// A panel on the session bus: the watcher registered, and unregistered at the end.
class TrayHostBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
        if (!bus.isConnected()) GTEST_SKIP() << "no session bus (scripts/with-xvfb starts one)";
        ASSERT_TRUE(bus.registerVirtualObject(testing::FakeStatusNotifierWatcher::path, &watcher));
        ASSERT_TRUE(bus.registerService(testing::FakeStatusNotifierWatcher::service));
    }
    void TearDown() override {
        bus.unregisterService(testing::FakeStatusNotifierWatcher::service);
        bus.unregisterObject(testing::FakeStatusNotifierWatcher::path);
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QDBusConnection bus = QDBusConnection::sessionBus();
    testing::FakeStatusNotifierWatcher watcher;
};

TEST_F(TrayHostBinaryTest, TheTrayIconAndTheWindowFollowTheTray) {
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
    const std::string second =
        "VANTOREL_TEST_PORT=0 timeout 20 '" + path + "' | grep -q 'its pairing window is open'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    EXPECT_TRUE(spinUntil([] {
        return std::system("xdotool search --onlyvisible --name '^Connect New Device$' >/dev/null 2>&1") == 0;
    })) << "no pairing window after the second start";

    // The panel goes away: the window takes over.
    ASSERT_TRUE(bus.unregisterService(testing::FakeStatusNotifierWatcher::service));
    EXPECT_TRUE(spinUntil([] { return mainWindowShown(); })) << "no window once the tray is gone";

    // A panel comes back: the icon again, and the window goes.
    watcher.items.clear();
    ASSERT_TRUE(bus.registerService(testing::FakeStatusNotifierWatcher::service));
    EXPECT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); })) << "no tray icon for the new tray";
    EXPECT_TRUE(spinUntil([] { return !mainWindowShown(); })) << "the window stayed beside the tray icon";

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a panel reads of the item: its icon's name and its tooltip's title.
struct ItemProperties {
    QString iconName;
    QString toolTip;
};

ItemProperties readItem(QDBusConnection& bus, const QString& service) {
    const auto get = [&](const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    ItemProperties item{.iconName = get("IconName").toString(), .toolTip = {}};
    // ToolTip is (icon name, pixmaps a(iiay), title, text).
    const QDBusArgument tip = get("ToolTip").value<QDBusArgument>();
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    item.toolTip = title;
    return item;
}

// On GNOME, in German: the panel is told the status line, which follows a phone connecting, and
// a one-colour icon by name, which it colours as its own.
TEST_F(TrayHostBinaryTest, ThePanelReadsTheStatusAndAOneColourIcon) {
    testing::UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Anna's Pixel");
    const auto port = testing::freeLocalPort();
    ::setenv("VANTOREL_TEST_PORT", std::to_string(port).c_str(), 1);
    ::setenv("VANTOREL_TEST_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/version.json", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    const std::string path = binary().string();
    char* args[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ), 0);
    for (const char* set : {"VANTOREL_TEST_PORT", "VANTOREL_TEST_UPDATE_MANIFEST_URL", "XDG_CURRENT_DESKTOP"})
        ::unsetenv(set);
    ::setenv("LANG", "C.UTF-8", 1);

    ASSERT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); })) << "no tray icon registered";
    const QString item = watcher.items.first().section(QLatin1Char('/'), 0, 0);
    EXPECT_TRUE(spinUntil([&] { return readItem(bus, item).toolTip == "Vantorel: Warte auf Verbindung"; }))
        << readItem(bus, item).toolTip.toStdString();
    // The theme's one-colour icon where it has one (Adwaita does), else Vantorel's own.
    const QString icon = readItem(bus, item).iconName;
    EXPECT_TRUE(icon == "video-display-symbolic" || icon == "vantorel-symbolic") << icon.toStdString();

    const auto phone = testing::resumedPhone(port, phoneKey, "Anna's Pixel");
    ASSERT_NE(phone, nullptr);
    // With no notification service on the bus the icon announces the phone itself, and for the
    // balloon's ten seconds its tooltip is the balloon's; then the status line again.
    EXPECT_TRUE(spinUntil(
        [&] { return readItem(bus, item).toolTip == "Vantorel: ● Verbunden: Anna's Pixel"; }, 20000))
        << readItem(bus, item).toolTip.toStdString();
    const QString connected = readItem(bus, item).iconName;
    EXPECT_TRUE(connected == "phone-symbolic" || connected == "vantorel-connected-symbolic")
        << connected.toStdString();

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An older panel's tray on X11: a client owning _NET_SYSTEM_TRAY_S0, with no StatusNotifier watcher.
// One running binary sees trays come and go in each way a panel can go: its window destroyed, the
// selection given up, its connection to the X server closed (the panel killed).
TEST(TrayHostBinary, AnXembedTrayCountsAsATray) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    testing::UserFolders folders;
    folders.skipOnboarding();
    ::setenv("VANTOREL_TEST_PORT", std::to_string(testing::freeLocalPort()).c_str(), 1);
    const std::string path = binary().string();
    char* args[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ), 0);
    ::unsetenv("VANTOREL_TEST_PORT");
    const auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 200 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return condition();
    };
    EXPECT_TRUE(waitFor(mainWindowShown)) << "no window without a tray";

    enum class Goes { WindowDestroyed, SelectionReleased, ConnectionClosed };
    for (const Goes how : {Goes::WindowDestroyed, Goes::SelectionReleased, Goes::ConnectionClosed}) {
        SCOPED_TRACE(static_cast<int>(how));
        Display* panel = XOpenDisplay(nullptr);
        ASSERT_NE(panel, nullptr);
        const Atom selection = XInternAtom(panel, "_NET_SYSTEM_TRAY_S0", False);
        const Window tray = XCreateSimpleWindow(panel, DefaultRootWindow(panel), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(panel, selection, tray, CurrentTime);
        XSync(panel, False);
        EXPECT_TRUE(waitFor([] { return !mainWindowShown(); })) << "the window stayed beside the tray";

        switch (how) {
            case Goes::WindowDestroyed:
                XDestroyWindow(panel, tray);
                break;
            case Goes::SelectionReleased:
                XSetSelectionOwner(panel, selection, Window{0}, CurrentTime);  // None
                break;
            case Goes::ConnectionClosed:
                XCloseDisplay(panel);
                panel = nullptr;
                break;
        }
        if (panel) XSync(panel, False);
        EXPECT_TRUE(waitFor(mainWindowShown)) << "no window once the tray is gone";
        if (panel) XCloseDisplay(panel);
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vantorel
