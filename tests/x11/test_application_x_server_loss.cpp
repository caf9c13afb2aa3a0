// The real `vantorel` binary on an X server of its own that is killed while a phone types: the
// application should end by itself, with status 1 and no crash, its trusted list readable.
//
// Qt's X11 plugin calls exit(1) from the event loop while the server's threads run; without the
// application ending in order first, about one run in three ended in SIGSEGV here.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "phone/phone_client.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "x11/test_application_support.hpp"

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::UserFolders;

// Beside this test in the build tree: build/tests/<test> and build/app/vantorel.
fs::path binary() {
    if (const char* given = std::getenv("VANTOREL_BINARY")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vantorel";
}

// One run of the binary; killed at the end of the test if it is still there.
class RunningBinary {
  public:
    explicit RunningBinary(std::uint16_t port) {
        ::setenv("VANTOREL_TEST_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VANTOREL_TEST_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/version.json", 1);
        const std::string path = binary().string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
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

// A phone connected to the binary once it listens, resumed and in control.
std::unique_ptr<PhoneClient> resumedPhone(std::uint16_t port, const X25519PrivateKey& key) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto phone = std::make_unique<PhoneClient>();
        try {
            phone->connect("127.0.0.1", port, 1s);
        } catch (const PhoneClientError&) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        if (phone->resume(key, "Test Phone") != PhoneClient::HandshakeResult::confirmed) return nullptr;
        if (!phone->receive().is<MacMessage::Connected>()) return nullptr;
        return phone;
    }
    return nullptr;
}


TEST(ApplicationBinaryXServerLoss, EndsWithoutACrashWhenTheXServerIsKilledDuringInput) {
    ASSERT_TRUE(fs::exists(binary())) << binary() << " is not built";
    UserFolders folders;
    folders.skipOnboarding();
    const auto phoneKey = X25519PrivateKey::generate();
    folders.trust(phoneKey.publicKey(), "Test Phone");
    const auto port = testing::freeLocalPort();

    // A server of its own, so that killing it leaves the suite's alone.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    const char* xvfb[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    pid_t server = -1;
    ASSERT_EQ(::posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(xvfb), environ), 0);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty());
    const std::string suiteDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    RunningBinary app(port);
    ::setenv("DISPLAY", suiteDisplay.c_str(), 1);
    ASSERT_TRUE(app.started());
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
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    const auto status = app.waitForExit(15s);
    stop.store(true);
    typing.join();
    ASSERT_TRUE(status) << "still running after its X server went away";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 1);
    }
    KeychainTrustStore trusted(std::string(KeychainTrustStore::applicationService), folders.keychain());
    EXPECT_EQ(trusted.all().size(), 1u) << "the trusted list did not survive";
}

}  // namespace
}  // namespace vantorel
