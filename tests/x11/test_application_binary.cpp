// The real `vantorel` binary as a user starts it, in private user folders and on a free port (the
// test-only VANTOREL_TEST_PORT), driven by a phone-side client over 127.0.0.1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone/mac_message_line.hpp"
#include "phone/phone_client.hpp"
#include "x11/resumed_phone.hpp"
#include "platform/single_instance.hpp"
#include "vantorel/keychain_trust_store.hpp"
// The window before the support header, which takes back Xlib's macros that the window uses.
// clang-format off
#include "x11/typing_window.hpp"
#include "x11/test_application_support.hpp"
// clang-format on

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DisplayVariable;
using testing::PrivateXServer;
using testing::resumedPhone;
using testing::TypingWindow;
using testing::UserFolders;
using testing::XPointer;

// Beside this test in the build tree: build/tests/<test> and build/app/vantorel.
fs::path binary() {
    if (const char* given = std::getenv("VANTOREL_BINARY")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vantorel";
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ArgumentCase {
    const char* argument;
    int status;
    const char* stdoutHas;
    const char* stderrHas;
};

const ArgumentCase kArgumentCases[] = {
    {"--version", 0, "vantorel 0.", ""},
    {"--help", 0, "Usage: vantorel", ""},
    {"--port=1", 2, "", "unknown argument '--port=1'"},
    {"extra", 2, "", "Usage: vantorel"},
};

TEST(ApplicationBinary, AnswersItsArgumentsWithoutStarting) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    testing::TemporaryFolder folder;
    for (const auto& row : kArgumentCases) {
        const auto out = folder.path() / "out";
        const auto err = folder.path() / "err";
        const std::string command = "'" + binary().string() + "' " + row.argument + " >'" + out.string() +
                                    "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << row.argument;
        EXPECT_EQ(WEXITSTATUS(status), row.status) << row.argument;
        EXPECT_NE(readAll(out).find(row.stdoutHas), std::string::npos)
            << row.argument << ": " << readAll(out);
        EXPECT_NE(readAll(err).find(row.stderrHas), std::string::npos)
            << row.argument << ": " << readAll(err);
    }
}

// One run of the binary; killed at the end of the test if it is still there. Given `output`, it
// writes there and reads an empty standard input.
class RunningBinary {
  public:
    explicit RunningBinary(std::uint16_t port, const char* argument = nullptr, const fs::path& output = {}) {
        ::setenv("VANTOREL_TEST_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VANTOREL_TEST_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/version.json", 1);
        const std::string path = binary().string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("VANTOREL_TEST_PORT");
        ::unsetenv("VANTOREL_TEST_UPDATE_MANIFEST_URL");
    }
    RunningBinary(const RunningBinary&) = delete;
    RunningBinary& operator=(const RunningBinary&) = delete;
    ~RunningBinary() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The wait status once the process has ended within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class ApplicationBinarySignal : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationBinarySignal, EndsCleanlyReleasingHeldButtonsAndClosingConnections) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();

    RunningBinary app(port);
    ASSERT_TRUE(app.started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";

    XPointer pointer;
    pointer.warp(200, 200);
    phone->send(ControlMessage::mouseDown(MouseButton::left));
    phone->send(ControlMessage::ping());
    EXPECT_TRUE(phone->receive().is<MacMessage::Pong>());
    ASSERT_TRUE(pointer.waitFor([](const auto& at) { return at.leftHeld; }));

    app.signal(GetParam());
    const auto status = app.waitForExit(10s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(pointer.read().leftHeld) << "the button stayed down";
    try {
        while (true) (void)phone->receive(2s);
    } catch (const PhoneClientError& error) {
        EXPECT_EQ(error.kind(), PhoneClientError::closed);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationBinarySignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGTERM ? "Term" : "Interrupt");
                         });

// The output and exit status of a shell command, waited for.
struct Finished {
    int status = -1;
    std::string output;
};
Finished run(const std::string& command) {
    testing::TemporaryFolder folder;
    const auto out = folder.path() / "out";
    const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out)};
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Xvfb has no tray: the first start shows its window, and a second start brings it back.
TEST(ApplicationBinary, ASecondStartShowsTheFirstsWindowAndEnds) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    testing::TemporaryFolder runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const auto port = testing::freeLocalPort();
    RunningBinary first(port);
    ASSERT_TRUE(first.started());
    const auto socketFolder = runtime.path() / "vantorel";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socketFolder) && !fs::is_empty(socketFolder); }, 15s))
        << "the first start opened no hand-over socket";
    const std::string mainWindow = "xdotool search --onlyvisible --name '^Vantorel$'";
    ASSERT_TRUE(waitUntil([&] { return run(mainWindow).status == 0; }, 10s)) << "no window without a tray";

    // The second start, as the menu entry would run it: with the same folders, on another port.
    const auto second = run("VANTOREL_TEST_PORT=" + std::to_string(testing::freeLocalPort()) +
                            " timeout 20 '" + binary().string() + "'");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("its window is open"), std::string::npos) << second.output;
    EXPECT_EQ(run(mainWindow).output.size(), run(mainWindow).output.find('\n') + 1) << "two windows";
    EXPECT_FALSE(first.waitForExit(100ms)) << "the first start ended";
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit(10s));
    EXPECT_TRUE(fs::is_empty(socketFolder)) << "the socket outlived its instance";
}

// The binary's own folders and a runtime folder for its hand-over socket, for one test.
class CommandFolders {
  public:
    CommandFolders() {
        folders.skipOnboarding();
        fs::permissions(runtime.path(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // The texts compared below are the English ones, whatever the machine's language.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("LANG", "C.UTF-8", 1);
    }
    ~CommandFolders() {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("LANG");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    CommandFolders(const CommandFolders&) = delete;
    CommandFolders& operator=(const CommandFolders&) = delete;

    UserFolders folders;
    testing::TemporaryFolder runtime;
    std::vector<std::pair<std::string, std::string>> saved;
};

Finished command(const std::string& option) {
    return run("timeout 20 '" + binary().string() + "' " + option);
}

const std::string kPairingWindow = "xdotool search --onlyvisible --name '^Connect New Device$'";

TEST(ApplicationBinary, CommandsWithoutARunningInstanceSaySoAndFail) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    CommandFolders folders;
    for (const char* option : {"--status", "--pause", "--resume", "--quit"}) {
        const auto done = command(option);
        EXPECT_EQ(done.status, 1) << option;
        EXPECT_EQ(done.output, "vantorel: Vantorel is not running.\n") << option;
    }
    EXPECT_EQ(command("--pause --quit").status, 2);
}

TEST(ApplicationBinary, CommandsReachTheRunningInstance) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    CommandFolders folders;
    const auto phoneKey = X25519PrivateKey::generate();
    folders.folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();

    // --pair with nothing running starts Vantorel, with its pairing window open.
    RunningBinary app(port, "--pair");
    ASSERT_TRUE(app.started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";
    EXPECT_TRUE(waitUntil([&] { return run(kPairingWindow).status == 0; }, 10s)) << "no pairing window";
    ASSERT_TRUE(waitUntil([&] { return command("--status").status == 0; }, 10s));

    auto status = command("--status");
    const auto socket =
        SingleInstance::Paths::forDataFolder(folders.folders.dataHome() / "vantorel", folders.runtime.path())
            .socket;
    EXPECT_EQ(status.output, "serving: yes\nport: " + std::to_string(port) +
                                 "\nconnected phone: Test Phone\ninput access: granted\npaused: no\n"
                                 "command key: ctrl\nclipboard: available\nsocket: " +
                                 socket.string() + "\n");

    const auto paused = command("--pause");
    EXPECT_EQ(paused.status, 0) << paused.output;
    EXPECT_EQ(phone->receive(), MacMessage::error("mac_permission_missing"));
    status = command("--status");
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.output.find("\npaused: yes\n"), std::string::npos) << status.output;

    EXPECT_EQ(command("--resume").status, 0);
    EXPECT_EQ(phone->receive(), MacMessage::macPermissionOk());

    // The pairing window is open already: --pair brings it to the front and says so.
    const auto pair = command("--pair");
    EXPECT_EQ(pair.status, 0);
    EXPECT_NE(pair.output.find("pairing window"), std::string::npos) << pair.output;

    const auto quit = command("--quit");
    EXPECT_EQ(quit.status, 0) << quit.output;
    const auto ended = app.waitForExit(10s);
    ASSERT_TRUE(ended) << "still running after --quit";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "wait status " << *ended;
    EXPECT_EQ(command("--status").status, 1);
}

// Qt 6.8 and later say on standard error that they fall back to C.UTF-8 when the language's
// locale is not generated; what follows is the application's own.
std::string withoutQtLocaleNotice(const std::string& output) {
    static const std::string notice = "Detected locale ";
    static const std::string end = "for more information.\n";
    if (output.rfind(notice, 0) != 0) return output;
    const auto at = output.find(end);
    return at == std::string::npos ? output : output.substr(at + end.size());
}

TEST(ApplicationBinary, SpeaksTheDesktopsLanguageButNotInItsStatus) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    CommandFolders folders;
    const auto port = testing::freeLocalPort();
    // LANG alone, as a bare session sets it: no locale has to be generated for it.
    ::setenv("LANG", "de_DE.UTF-8", 1);
    const auto command = [](const std::string& option) {
        Finished done = vantorel::command(option);
        done.output = withoutQtLocaleNotice(done.output);
        return done;
    };

    EXPECT_EQ(command("--status").output, "vantorel: Vantorel läuft nicht.\n");
    const auto help = command("--help").output;
    EXPECT_EQ(help.substr(0, help.find(' ')), "Aufruf:") << help;
    EXPECT_NE(help.find("  q      beenden (auch Strg-C und Strg-D)\n"), std::string::npos) << help;
    RunningBinary app(port, "--pair");
    ASSERT_TRUE(app.started());
    const std::string germanPairingWindow = "xdotool search --onlyvisible --name '^Neues Ger.+t verbinden$'";
    EXPECT_TRUE(waitUntil([&] { return run(germanPairingWindow).status == 0; }, 15s))
        << "no German pairing window";
    ASSERT_TRUE(waitUntil([&] { return command("--status").status == 0; }, 10s));
    const auto status = command("--status");
    EXPECT_EQ(status.output.substr(0, status.output.find('\n')), "serving: yes") << status.output;
    const auto quit = command("--quit");
    EXPECT_EQ(quit.output, "Vantorel wird beendet.\n");
    EXPECT_TRUE(app.waitForExit(10s));
}

// Started at login on a desktop whose tray is late: no window at once, the window once the wait for
// a tray is over.
TEST(ApplicationBinary, AtLoginTheWindowWaitsForATray) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    RunningBinary app(testing::freeLocalPort(), "--at-login");
    ASSERT_TRUE(app.started());
    const std::string mainWindow = "xdotool search --onlyvisible --name '^Vantorel$'";
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    EXPECT_NE(run(mainWindow).status, 0) << "a window before the tray had its chance";
    ASSERT_TRUE(waitUntil([&] { return run(mainWindow).status == 0; }, 10s)) << "no window at all";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    EXPECT_FALSE(app.waitForExit(10ms));
}

// Qt's X11 plugin calls exit(1) from the event loop when its display goes away, while the
// server's threads run; without the application ending in order first, about one run in three
// ended in SIGSEGV here. An X server of its own is killed while a phone types: the application
// ends by itself, with status 1 and no crash, its trusted list readable.
TEST(ApplicationBinaryXServerLoss, EndsWithoutACrashWhenTheXServerIsKilledDuringInput) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();

    // A server of its own, so that killing it leaves the suite's alone.
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    std::optional<RunningBinary> app;
    {
        DisplayVariable display(server.name());
        app.emplace(port);
    }
    ASSERT_TRUE(app->started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";

    std::atomic<bool> stop{false};
    std::thread typing([&] {
        try {
            while (!stop.load()) {
                phone->send(ControlMessage::textInput("Съешь же ещё 東京 ünd Hello "));
                phone->send(ControlMessage::mouseMove(3, 2));
                std::this_thread::sleep_for(2ms);
            }
        } catch (const PhoneClientError&) {
            // the application went away
        }
    });
    std::this_thread::sleep_for(500ms);
    server.kill();
    // Typing stops with the display; what was sent the application still reads before it ends.
    stop.store(true);
    typing.join();
    const auto status = app->waitForExit(15s);
    ASSERT_TRUE(status) << "still running after its X server went away";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 1);
    }
    // The phone heard that input went missing before its connection closed.
    std::vector<MacMessage> heard;
    try {
        for (int i = 0; i < 1000; ++i) heard.push_back(phone->receive(2s));
    } catch (const PhoneClientError&) {
        // closed: everything has been read
    }
    // Among the last things it heard: the answers to pings sent just before may come after it.
    EXPECT_NE(std::find(heard.begin(), heard.end(), MacMessage::error("mac_permission_missing")), heard.end())
        << "the phone was not told that input went missing (" << heard.size() << " messages heard)";
    KeychainTrustStore trusted(std::string(KeychainTrustStore::applicationService), folders.keychain());
    EXPECT_EQ(trusted.all().size(), 1u) << "the trusted list did not survive";
}

// An X display number kept from every server that picks its own (Xvfb -displayfd, as the suite's
// do): such a server takes only a number whose abstract socket it can bind, and this holds it.
// While held, nothing answers on the number, so a client's connection to it fails.
class HeldDisplayNumber {
  public:
    HeldDisplayNumber() {
        for (int number = 20; number < 200 && fd_ < 0; ++number) {
            if (hold(number) && !answers(number)) {
                number_ = number;
            } else {
                release();
            }
        }
    }
    HeldDisplayNumber(const HeldDisplayNumber&) = delete;
    HeldDisplayNumber& operator=(const HeldDisplayNumber&) = delete;
    ~HeldDisplayNumber() { release(); }

    int number() const { return number_; }
    std::string name() const { return ":" + std::to_string(number_); }
    bool hold() { return hold(number_); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    static sockaddr_un address(int number, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        return address;
    }
    bool hold(int number) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto at = address(number, true);
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    // A server that listens on the file socket only.
    static bool answers(int number) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto at = address(number, false);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        return connected;
    }

    int fd_ = -1;
    int number_ = -1;
};

// Xvfb on a given display, started once the number is let go; ended at the end of the test, so
// that it takes its lock file and socket away.
class XServerOn {
  public:
    explicit XServerOn(HeldDisplayNumber& number) {
        const std::string name = number.name();
        const char* argv[] = {"Xvfb", name.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
        number.release();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (Display* display = XOpenDisplay(name.c_str())) {
                XCloseDisplay(display);
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    XServerOn(const XServerOn&) = delete;
    XServerOn& operator=(const XServerOn&) = delete;
    ~XServerOn() { kill(SIGTERM); }

    bool ready() const { return ready_; }
    void kill(int signal = SIGKILL) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Reads the phone's messages until `wanted` comes; the others are kept in `seen`.
bool receives(PhoneClient& phone, const MacMessage& wanted, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto message = phone.tryReceive(500ms);
        if (!message) continue;
        if (*message == wanted) return true;
        seen += macMessageLine(*message) + "\n";
    }
    return false;
}

// A phone's relative move reaches the display: the pointer leaves where it was put.
bool pointerFollows(PhoneClient& phone, const std::string& display) {
    XPointer pointer(display.c_str());
    pointer.warp(200, 200);
    phone.send(ControlMessage::mouseMove(40, 30));
    return pointer.waitFor([](const auto& at) { return at.x != 200 || at.y != 200; });
}

// With no display at start the binary serves from the terminal, yet its input goes to $DISPLAY as
// soon as a server answers there. That server is killed while a phone types: the terminal is not
// tied to the display, so it serves on, input access missing until a server answers again.
TEST(ApplicationBinaryXServerLoss, TheTerminalServesOnWithoutInput) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();
    HeldDisplayNumber display;
    ASSERT_GE(display.number(), 0) << "no display number free";
    testing::TemporaryFolder work;
    const auto output = work.path() / "output";

    const std::string suiteDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    RunningBinary app(port, nullptr, output);
    ::setenv("DISPLAY", suiteDisplay.c_str(), 1);
    ASSERT_TRUE(app.started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";
    std::string seen;
    ASSERT_TRUE(receives(*phone, MacMessage::error("mac_permission_missing"), seen)) << seen;
    EXPECT_NE(readAll(output).find("Vantorel: input through xtest"), std::string::npos) << readAll(output);

    auto server = std::make_unique<XServerOn>(display);
    ASSERT_TRUE(server->ready()) << "Xvfb did not start on " << display.name();
    ASSERT_TRUE(receives(*phone, MacMessage::macPermissionOk(), seen)) << seen;
    ASSERT_TRUE(pointerFollows(*phone, display.name())) << "no input on the display";

    std::atomic<bool> stop{false};
    std::thread typing([&] {
        while (!stop.load()) {
            phone->send(ControlMessage::textInput("Съешь же ещё 東京 ünd Hello "));
            phone->send(ControlMessage::mouseMove(3, 2));
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    server->kill();
    // Held again at once, so that no other test's server takes the number meanwhile.
    const bool held = display.hold();
    std::this_thread::sleep_for(300ms);
    stop.store(true);
    typing.join();
    ASSERT_TRUE(held) << display.name() << " was taken";

    EXPECT_TRUE(receives(*phone, MacMessage::error("mac_permission_missing"), seen)) << seen;
    phone->send(ControlMessage::ping());
    EXPECT_TRUE(receives(*phone, MacMessage::pong(), seen)) << seen;
    EXPECT_FALSE(app.waitForExit(100ms)) << "ended with its X server";
    const auto log = readAll(output);
    const auto granted = log.find("Vantorel: input access granted");
    EXPECT_NE(granted, std::string::npos) << log;
    EXPECT_NE(log.find("Vantorel: input access missing", granted), std::string::npos) << log;

    server = std::make_unique<XServerOn>(display);
    ASSERT_TRUE(server->ready()) << "Xvfb did not start again on " << display.name();
    EXPECT_TRUE(receives(*phone, MacMessage::macPermissionOk(), seen)) << seen;
    EXPECT_TRUE(pointerFollows(*phone, display.name())) << "no input on the display that came back";

    app.signal(SIGTERM);
    const auto status = app.waitForExit(10s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    KeychainTrustStore trusted(std::string(KeychainTrustStore::applicationService), folders.keychain());
    EXPECT_EQ(trusted.all().size(), 1u) << "the trusted list did not survive";
}

// ---- The phone's Mac shortcuts, end to end: posted by the binary, read by a window of ours ----

using Chords = std::vector<std::string>;
using testing::TypingWindow;

struct Shortcut {
    const char* combo;  // as vantorel-phone writes it; one name alone is a key press
    Chords arrives;     // the key presses the focused window reads
};

ControlMessage messageOf(const std::string& combo) {
    std::vector<std::string> names;
    std::istringstream words(combo);
    for (std::string word; words >> word;) names.push_back(word);
    return names.size() == 1 ? ControlMessage::keyPress(names[0]) : ControlMessage::keyCombo(names);
}

struct ShortcutRun {
    const char* name;
    bool commandIsSuper;
    const char* windowClass;
    std::vector<Shortcut> shortcuts;
    const char* status;
};

// clang-format off
const ShortcutRun kShortcutRuns[] = {
    {"CommandIsCtrl", false, "gedit", {
        {"cmd c", {"Control_L", "Ctrl+c"}},
        {"cmd v", {"Control_L", "Ctrl+v"}},
        {"cmd z", {"Control_L", "Ctrl+z"}},
        {"cmd tab", {"Alt_L", "Alt+Tab"}},
        {"cmd left", {"Home"}},
        {"cmd shift left", {"Shift_L", "Shift+Home"}},
        {"alt left", {"Control_L", "Ctrl+Left"}},
        {"cmd backspace", {"Shift_L", "Shift+Home", "BackSpace"}},
        {"cmd space", {"Super_L"}},
        {"cmd", {"Super_L"}},
        {"cmd ctrl q", {"Super_L", "Super+l"}},
        {"cmd alt escape", {}},
        {"ctrl c", {"Control_L", "Ctrl+c"}},
    }, "command key: ctrl"},
    {"InATerminal", false, "XTerm", {
        {"cmd c", {"Control_L", "Ctrl+Shift_L", "Ctrl+Shift+c"}},
        {"cmd v", {"Control_L", "Ctrl+Shift_L", "Ctrl+Shift+v"}},
        {"cmd z", {}},
        {"cmd tab", {"Alt_L", "Alt+Tab"}},
        {"alt left", {"Alt_L", "Alt+b"}},
    }, "command key: ctrl"},
    {"CommandIsSuper", true, "gedit", {
        {"cmd c", {"Super_L", "Super+c"}},
        {"cmd tab", {"Super_L", "Super+Tab"}},
        {"cmd left", {"Super_L", "Super+Left"}},
    }, "command key: super"},
};
// clang-format on

class ApplicationBinaryShortcuts : public ::testing::TestWithParam<ShortcutRun> {};

// The binary serving a trusted phone, in folders of its own, with its window up (Xvfb has no
// tray) so that a window of the test's own takes the focus after it.
struct ServingBinary {
    CommandFolders folders;
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    std::uint16_t port = testing::freeLocalPort();
    std::optional<RunningBinary> app;
    std::unique_ptr<PhoneClient> phone;

    // `settings`: lines for the settings file besides the onboarding seen.
    explicit ServingBinary(const std::string& settings = {}) {
        testing::writeFile(folders.folders.settingsFile(), "[General]\ndidShowOnboarding=true\n" + settings);
        folders.folders.trust(phoneKey.publicKey(), "Test Phone");
        app.emplace(port);
        if (app->started()) phone = resumedPhone(port, phoneKey);
    }
    [[nodiscard]] bool serving() const {
        return phone &&
               waitUntil([] { return run("xdotool search --onlyvisible --name '^Vantorel$'").status == 0; },
                         10s);
    }
};

TEST_P(ApplicationBinaryShortcuts, ArriveAsTheTableSays) {
    const ShortcutRun& row = GetParam();
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    ServingBinary served(row.commandIsSuper ? "commandKeyIsSuper=true\n" : "");
    ASSERT_TRUE(served.serving()) << "the application did not serve the trusted phone";
    TypingWindow window({}, false, row.windowClass);
    PhoneClient* phone = served.phone.get();

    Chords expected;
    for (const Shortcut& shortcut : row.shortcuts) {
        phone->send(messageOf(shortcut.combo));
        expected.insert(expected.end(), shortcut.arrives.begin(), shortcut.arrives.end());
        // A marker after each: a combination that posts nothing shows as nothing before it.
        phone->send(ControlMessage::keyPress("x"));
        expected.push_back("x");
        EXPECT_EQ(window.waitForChords(expected.size()), expected) << "after " << shortcut.combo;
    }
    EXPECT_EQ(window.waitForChords(expected.size() + 1, 300ms), expected) << "more than the table says";
    const auto status = command("--status");
    EXPECT_NE(status.output.find(std::string("\n") + row.status + "\n"), std::string::npos) << status.output;
}

INSTANTIATE_TEST_SUITE_P(Settings, ApplicationBinaryShortcuts, ::testing::ValuesIn(kShortcutRuns),
                         [](const auto& row) { return std::string(row.param.name); });

// Many shortcuts one after another, in random order, to a window that reads its events slowly:
// each arrives whole and in order, none held over into the next.
TEST(ApplicationBinaryShortcutsInARow, ArriveInOrderAtASlowWindow) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    ServingBinary served;
    ASSERT_TRUE(served.serving()) << "the application did not serve the trusted phone";
    TypingWindow window(std::chrono::milliseconds(3), false, "gedit");
    PhoneClient* phone = served.phone.get();

    const std::vector<Shortcut>& pool = kShortcutRuns[0].shortcuts;
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::srand(seed);
    Chords expected;
    std::string sent;
    for (int i = 0; i < 60; ++i) {
        const Shortcut& shortcut = pool[static_cast<std::size_t>(std::rand()) % pool.size()];
        phone->send(messageOf(shortcut.combo));
        sent += std::string(shortcut.combo) + ", ";
        expected.insert(expected.end(), shortcut.arrives.begin(), shortcut.arrives.end());
    }
    EXPECT_EQ(window.waitForChords(expected.size(), 10s), expected) << "seed " << seed << ": " << sent;
}

// Rounds of a stalled X server (VANTOREL_TEST_STALL_ROUNDS, 2 unless given): stopped with SIGSTOP
// for 20 s while a phone types, then continued. During the stall the application's own commands
// are answered, since nothing of its main thread waits for the X server; afterwards no thread is
// left waiting on another, and the text reaches the window exactly.
TEST(ApplicationBinaryXServerStall, CommandsAnswerDuringTheStallAndTheTextArrivesExactlyAfter) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    CommandFolders folders;
    const auto phoneKey = X25519PrivateKey::generate();
    folders.folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();
    const char* given = std::getenv("VANTOREL_TEST_STALL_ROUNDS");
    const int rounds = given != nullptr ? std::atoi(given) : 2;
    constexpr auto stall = 20s;

    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    DisplayVariable display(server.name());
    RunningBinary app(port);
    ASSERT_TRUE(app.started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";
    // Xvfb has no tray: the application's window comes first, then the one typed into takes the
    // focus.
    const std::string mainWindow = "xdotool search --onlyvisible --name '^Vantorel$'";
    ASSERT_TRUE(waitUntil([&] { return run(mainWindow).status == 0; }, 10s)) << "no window without a tray";
    TypingWindow window;

    std::u32string sent;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        std::atomic<bool> stop{false};
        std::string text;
        std::thread typing([&] {
            // Latin, accents, Cyrillic and ideographs in every message, as a phone's keyboard sends
            // them, a new ideograph in every fourth.
            for (int n = 0; !stop.load(); ++n) {
                const char32_t ideograph = 0x4e00 + static_cast<char32_t>((round * 100 + n / 4) % 2000);
                std::string message = "Hé Жук " + std::to_string(n) + " ";
                message += TypingWindow::encode(ideograph);
                message += ' ';
                phone->send(ControlMessage::textInput(message));
                text += message;
                std::this_thread::sleep_for(100ms);
            }
        });
        std::this_thread::sleep_for(500ms);
        server.signal(SIGSTOP);
        const auto stalled = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        const auto status = command("--status");
        const auto answeredIn = std::chrono::steady_clock::now() - stalled - 2s;
        EXPECT_EQ(status.status, 0) << status.output;
        EXPECT_NE(status.output.find("serving: yes\n"), std::string::npos) << status.output;
        EXPECT_LT(answeredIn, 5s) << "--status waited for the stalled X server";
        std::this_thread::sleep_until(stalled + stall);
        stop.store(true);
        typing.join();
        server.signal(SIGCONT);
        sent += TypingWindow::decode(text);
        const std::u32string typed = window.waitFor(sent.size(), 15s);
        EXPECT_EQ(typed.size(), sent.size());
        EXPECT_TRUE(typed == sent) << "the text after the stall differs";
        if (::testing::Test::HasFailure()) break;
    }

    app.signal(SIGTERM);
    const auto ended = app.waitForExit(10s);
    ASSERT_TRUE(ended) << "still running after SIGTERM: a thread waits on another";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "wait status " << *ended;
}

// ---- A phone's input ends at once --------------------------------------------------------------

// What ends the phone's typing: it hangs up, the user pauses input, another phone takes over, the
// application quits (SIGTERM, as a log-out sends).
enum class Ending { close, pause, takeover, quit };

struct StopCase {
    const char* name;
    Ending ending;
    // Many short texts that wait in the application; one long text, as the phone sends what the
    // user pasted (a phone that hangs up after many would wait for the answer to its close frame
    // behind them, unread while the input waits); or one text of characters the layout lacks,
    // each of which the X poster types on a spare keycode that it must wait for.
    enum class Text { many, one, spareKeycodes } text;
};

class ApplicationBinaryStop : public ::testing::TestWithParam<StopCase> {};

// Whether any key or mouse button of the X server is down.
bool anythingHeld() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return true;
    char keys[32];
    XQueryKeymap(display, keys);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    XCloseDisplay(display);
    constexpr unsigned buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; }) ||
           (mask & buttons) != 0;
}

// The phone's input stops at its end: the window falls quiet with the text cut short, and nothing
// is left held. How late the last character came (within a tenth of a second on an idle machine)
// and how long quitting took (under a second) are printed, not checked: on a loaded machine
// characters already on their way arrive later, though no more are typed.
TEST_P(ApplicationBinaryStop, ThePhonesInputStopsAtItsEnd) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    const StopCase& row = GetParam();
    CommandFolders folders;
    const auto phoneKey = X25519PrivateKey::generate();
    const auto otherKey = X25519PrivateKey::generate();
    folders.folders.trust(phoneKey.publicKey(), "Test Phone");
    folders.folders.trust(otherKey.publicKey(), "Other Phone");
    const auto port = testing::freeLocalPort();

    RunningBinary app(port);
    ASSERT_TRUE(app.started());
    auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone";
    std::unique_ptr<PhoneClient> other;
    if (row.ending == Ending::takeover) {
        other = std::make_unique<PhoneClient>();
        other->connect("127.0.0.1", port, 5s);
        ASSERT_EQ(other->resume(otherKey, "Other Phone"), PhoneClient::HandshakeResult::confirmed);
        ASSERT_TRUE(other->receive().is<MacMessage::Busy>());
    }
    // Made now, so that the application's own window, shown at its start, cannot take its focus.
    testing::TypingWindow window;
    // A button held over the typing window, which the end must let go of.
    XPointer(nullptr).warp(100, 100);
    phone->send(ControlMessage::mouseDown(MouseButton::left));
    std::size_t sent = 0;
    if (row.text == StopCase::Text::spareKeycodes) {
        std::string text;
        for (char32_t c = U'\u4e00'; c < U'\u4e00' + 300; ++c) {
            text += static_cast<char>(0xe0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            text += static_cast<char>(0x80 | (c & 0x3f));
        }
        phone->send(ControlMessage::textInput(text));
        sent = 300;
    } else if (row.text == StopCase::Text::one) {
        std::string text;
        for (int i = 0; i < 900; ++i) text += "abcdefghij";
        phone->send(ControlMessage::textInput(text));
        sent = 9000;
    } else {
        for (int i = 0; i < 1500; ++i) phone->send(ControlMessage::textInput("abcdefghij"));
        sent = 15000;
    }
    // Typing is under way.
    ASSERT_GE(window.waitFor(20, 10s).size(), 20u);

    using Clock = std::chrono::steady_clock;
    Clock::time_point ended;
    switch (row.ending) {
        case Ending::close:
            ended = Clock::now();
            phone->close();
            break;
        case Ending::pause: {
            const auto paused = command("--pause");
            ended = Clock::now();  // the running instance has paused when it answers
            ASSERT_EQ(paused.status, 0) << paused.output;
            break;
        }
        case Ending::takeover:
            ended = Clock::now();
            other->send(ControlMessage::takeover());
            break;
        case Ending::quit:
            ended = Clock::now();
            app.signal(SIGTERM);
            break;
    }
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    if (row.ending == Ending::quit) {
        const auto status = app.waitForExit(5s);
        ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
        std::printf("info: %s: quitting took %lld ms\n", row.name, ms(Clock::now() - ended));
    }
    // Until 1.5 s pass with nothing new: typing that went on would bring the whole text.
    const std::size_t typed = window.waitFor(sent, 1500ms).size();
    EXPECT_LT(typed, sent) << "the whole text was typed: its end did not stop it";
    std::printf("info: %s: last character %lld ms after the end, %zu of %zu typed\n", row.name,
                ms(window.lastArrival() - ended), typed, sent);
    EXPECT_FALSE(anythingHeld()) << "a key or button stayed down";
    if (row.ending != Ending::quit) {
        app.signal(SIGTERM);
        EXPECT_TRUE(app.waitForExit(5s));
    }
}

const StopCase kStopCases[] = {
    {"Close", Ending::close, StopCase::Text::one},
    {"Pause", Ending::pause, StopCase::Text::many},
    {"Takeover", Ending::takeover, StopCase::Text::many},
    {"Quit", Ending::quit, StopCase::Text::many},
};

INSTANTIATE_TEST_SUITE_P(Endings, ApplicationBinaryStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                             return std::string(row.param.name);
                         });

// In the middle of a text of spare keycodes the X poster waits for bindings to come free; these
// pass once that wait ends at the stop signal too.
const StopCase kSpareKeycodeCases[] = {
    {"Close", Ending::close, StopCase::Text::spareKeycodes},
    {"Quit", Ending::quit, StopCase::Text::spareKeycodes},
};

INSTANTIATE_TEST_SUITE_P(SpareKeycodes, ApplicationBinaryStop, ::testing::ValuesIn(kSpareKeycodeCases),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                             return std::string(row.param.name);
                         });

// A process of the test's own, its output in a file; ended with SIGTERM at the end of the test.
class Helper {
  public:
    Helper(std::vector<std::string> args, const fs::path& output) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Helper() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

  private:
    pid_t pid_ = -1;
};

// Quitting while the portal hangs in the middle of a text: the application ends within a second
// and calls the portal no more after the signal. The desktop's portal never hangs on request, so
// this one is the test's own (tests/x11/hanging_portal.py) on a session bus of the test's own.
TEST(ApplicationBinaryHangingPortal, QuitsWithinASecondAndCallsItNoMore) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    CommandFolders folders;
    const auto phoneKey = X25519PrivateKey::generate();
    folders.folders.trust(phoneKey.publicKey(), "Test Phone");
    const fs::path work = folders.runtime.path();
    const auto port = testing::freeLocalPort();

    std::ofstream(work / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:dir=" << work.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
           "<allow receive_type=\"*\"/><allow eavesdrop=\"true\"/></policy></busconfig>";
    Helper daemon(
        {"dbus-daemon", "--config-file=" + (work / "bus.conf").string(), "--nofork", "--print-address=1"},
        work / "bus.address");
    ASSERT_TRUE(waitUntil([&] { return readAll(work / "bus.address").find('\n') != std::string::npos; }, 10s))
        << "no dbus-daemon";
    std::string address = readAll(work / "bus.address");
    address.erase(address.find('\n'));
    const char* savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = savedBus ? savedBus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    struct Restore {
        std::string bus;
        bool had;
        ~Restore() {
            if (had) {
                ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            } else {
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            }
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
        }
    } restore{saved, savedBus != nullptr};

    constexpr int answered = 40;
    const fs::path script = fs::path(VANTOREL_TEST_DATA).parent_path() / "hanging_portal.py";
    Helper portal({"/usr/bin/python3", script.string(), std::to_string(answered)}, work / "portal.out");
    ASSERT_TRUE(
        waitUntil([&] { return readAll(work / "portal.out").find("ready") != std::string::npos; }, 10s))
        << "the fake portal did not start";

    // A Wayland session as far as the choice of the input backend goes; the windows stay on X.
    ::setenv("WAYLAND_DISPLAY", "vantorel-test-no-compositor", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    RunningBinary app(port, nullptr, work / "vantorel.out");
    ASSERT_TRUE(app.started());
    const auto phone = resumedPhone(port, phoneKey);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone: "
                              << readAll(work / "vantorel.out");
    // Input access is asked for when the phone connects, and the fake grants it.
    bool granted = false;
    for (int i = 0; i < 20 && !granted; ++i) {
        const auto message = phone->tryReceive(500ms);
        granted = message && message->is<MacMessage::MacPermissionOk>();
    }
    ASSERT_TRUE(granted) << readAll(work / "vantorel.out");

    std::string text;
    for (int i = 0; i < 300; ++i) text += "abcdefghij";
    phone->send(ControlMessage::textInput(text));
    const auto keysymCalls = [&] {
        const std::string log = readAll(work / "portal.out");
        std::size_t n = 0;
        for (std::size_t at = log.find("NotifyKeyboardKeysym"); at != std::string::npos;
             at = log.find("NotifyKeyboardKeysym", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return keysymCalls() > answered; }, 10s))
        << "the text did not reach the portal";
    std::this_thread::sleep_for(300ms);  // the input thread waits for the hung call
    EXPECT_EQ(keysymCalls(), answered + 1u) << "a call went out before the hung one was answered";

    const auto signalled = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("info: quit with a hanging portal took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    const long long signalledMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(signalled.time_since_epoch()).count();
    std::istringstream lines(readAll(work / "portal.out"));
    std::string word, method;
    long long at = 0;
    while (lines >> word) {
        if (word != "notify") continue;
        lines >> method >> at;
        EXPECT_LT(at, signalledMs + 100)
            << method << " called " << at - signalledMs << " ms after the signal";
    }
}

}  // namespace
}  // namespace vantorel
