// The README's screenshots, taken from the real `vantorel` binary under Xvfb: its window without a
// tray, waiting and with a phone connected; its pairing window and pairing prompt beside a tray.
// Runs only when VANTOREL_SCREENSHOT_DIR names the folder to write them to
// (scripts/take-screenshots); skipped otherwise.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "phone/phone_client.hpp"
#include "x11/fake_status_notifier_watcher.hpp"
#include "x11/resumed_phone.hpp"
#include "x11/test_application_support.hpp"

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;

fs::path buildFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

bool spinUntil(const std::function<bool()>& condition, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (condition()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

// The id of the one visible window titled `title`, or 0.
unsigned long windowNamed(const std::string& title) {
    const std::string command = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | tail -1";
    FILE* out = ::popen(command.c_str(), "r");
    unsigned long id = 0;
    if (out) {
        if (std::fscanf(out, "%lu", &id) != 1) id = 0;
        ::pclose(out);
    }
    return id;
}

// Waits for the window, lets it draw, and saves what the X server shows of it.
void shoot(const std::string& title, const char* name, int settleMs = 700) {
    unsigned long id = 0;
    ASSERT_TRUE(spinUntil([&] { return (id = windowNamed(title)) != 0; })) << "no window " << title;
    spinUntil([] { return false; }, settleMs);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(static_cast<WId>(id));
    ASSERT_FALSE(shot.isNull());
    const auto file = fs::path(std::getenv("VANTOREL_SCREENSHOT_DIR")) / (std::string(name) + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
}

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST(Screenshots, OfTheRealApplication) {
    if (!std::getenv("VANTOREL_SCREENSHOT_DIR")) GTEST_SKIP() << "VANTOREL_SCREENSHOT_DIR is not set";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    testing::FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(bus.registerVirtualObject(testing::FakeStatusNotifierWatcher::path, &watcher));

    testing::UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Anna's Pixel");
    const auto port = testing::freeLocalPort();
    ::setenv("VANTOREL_TEST_PORT", std::to_string(port).c_str(), 1);
    ::setenv("VANTOREL_TEST_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/version.json", 1);
    const std::string app = (buildFolder() / "app" / "vantorel").string();

    // No tray: the window, waiting for a phone.
    const pid_t running = spawn({app});
    ASSERT_GT(running, 0);
    shoot("Vantorel", "window-waiting");

    // A phone in control.
    std::unique_ptr<PhoneClient> phone = testing::resumedPhone(port, phoneKey, "Anna's Pixel");
    ASSERT_NE(phone, nullptr);
    spinUntil([] { return false; }, 500);
    shoot("Vantorel", "window-connected");
    phone.reset();

    // A tray appears: the window goes. A second start opens the pairing window.
    ASSERT_TRUE(bus.registerService(testing::FakeStatusNotifierWatcher::service));
    ASSERT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); }));
    ASSERT_EQ(std::system(("'" + app + "' >/dev/null").c_str()), 0);
    shoot("Connect New Device", "pairing");

    // A new phone asks to pair: the prompt, with the code both sides show.
    const pid_t pairing = spawn({(buildFolder() / "tools" / "vantorel-phone").string(), "pair", "--identity",
                                 (folders.dataHome() / "new-phone").string(), "--name", "Pixel 8",
                                 "127.0.0.1:" + std::to_string(port)});
    // Past the first second, when Allow can be clicked.
    shoot("Vantorel", "approval-prompt", 1400);
    end(pairing);
    end(running);
    ::unsetenv("VANTOREL_TEST_PORT");
    ::unsetenv("VANTOREL_TEST_UPDATE_MANIFEST_URL");
    bus.unregisterService(testing::FakeStatusNotifierWatcher::service);
    bus.unregisterObject(testing::FakeStatusNotifierWatcher::path);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
