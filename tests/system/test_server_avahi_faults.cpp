// The server with the real Avahi advertiser when avahi-daemon is missing at start or goes away
// while phones are served. Runs under scripts/with-system-services (a private network namespace
// with its own system bus and avahi-daemon); where that could not be made, every test skips.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "integration/raw_web_socket_client.hpp"
#include "integration/web_socket_server_harness.hpp"
#include "platform/avahi_service_advertiser.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::TestPhone;

constexpr const char* kAbsentLine =
    "Vantorel: avahi-daemon not running; serving without DNS-SD until it starts";

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), p) != nullptr) out += buffer.data();
        ::pclose(p);
    }
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

bool daemonRunning() {
    return std::system("avahi-daemon -c >/dev/null 2>&1") == 0;
}

bool stopDaemon() {
    (void)std::system("avahi-daemon -k >/dev/null 2>&1");
    return eventually([] { return !daemonRunning(); }, 5s);
}

bool startDaemon() {
    const std::string start = std::string("avahi-daemon -f '") + std::getenv("VANTOREL_AVAHI_CONF") +
                              "' --no-drop-root --no-chroot --no-rlimits -D >/dev/null 2>&1";
    return std::system(start.c_str()) == 0 && eventually(daemonRunning, 5s);
}

// The private system bus of scripts/with-system-services: its configuration and, beside it, the
// file with its pid.
std::string busFolder() {
    const char* conf = std::getenv("VANTOREL_SYSTEM_BUS_CONF");
    return conf ? std::filesystem::path(conf).parent_path().string() : std::string();
}

bool busRunning() {
    return std::system(
               "dbus-send --system --print-reply --dest=org.freedesktop.DBus / "
               "org.freedesktop.DBus.GetId >/dev/null 2>&1") == 0;
}

bool stopBus() {
    (void)std::system(("kill \"$(cat '" + busFolder() + "/bus.pid')\" 2>/dev/null").c_str());
    return eventually([] { return !busRunning(); }, 5s);
}

bool startBus() {
    const std::string start = "dbus-daemon --config-file='" + busFolder() +
                              "/bus.conf' --fork --nopidfile --print-pid >'" + busFolder() + "/bus.pid'";
    return std::system(start.c_str()) == 0 && eventually(busRunning, 5s);
}

// Our service as the network sees it: the resolved line of avahi-browse naming this port and id.
bool browsable(std::uint16_t port, const std::string& macId) {
    const auto lines = run("avahi-browse -r -t -p _vantorel._tcp 2>/dev/null | grep '^='");
    return lines.find(";" + std::to_string(port) + ";") != std::string::npos &&
           lines.find("\"id=" + macId + "\"") != std::string::npos;
}

// The server over the real advertiser; the rest of the platform is the harness's fakes.
class AvahiFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // libdbus takes two of its own locks in one order when the Avahi client connects and in
        // the other when it closes, which ThreadSanitizer reports as a deadlock on every run. The
        // server itself runs under ThreadSanitizer in the integration tests.
        GTEST_SKIP() << "libdbus's own lock order trips ThreadSanitizer";
#endif
        if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr || std::getenv("VANTOREL_AVAHI_CONF") == nullptr) {
            GTEST_SKIP() << "no private avahi-daemon (scripts/with-system-services said why)";
        }
    }
    void TearDown() override {
        server_.reset();
        advertiser_.reset();
        // The next test finds the bus and the daemon as the wrapper left them.
        if (!busFolder().empty() && !busRunning()) startBus();
        if (std::getenv("VANTOREL_AVAHI_CONF") != nullptr && !daemonRunning()) startDaemon();
    }

    std::uint16_t start() {
        advertiser_ =
            std::make_unique<AvahiServiceAdvertiser>([this](std::string_view line) { log.log(line); });
        server_ = std::make_unique<WebSocketServer>(
            model, trust,
            [this] {
                return std::make_shared<Session>(UUID::random(), "Test Desk", macKey, trust, arbiter,
                                                 test::wallClock, [] { return true; });
            },
            injector, approval, macId(), "Test Desk",
            WebSocketServer::Platform{main, pasteboard, defaults, log, *advertiser_, nullptr}, 0);
        server_->start();
        main.runUntil([this] { return model.readyPort().has_value(); });
        return model.readyPort().value_or(0);
    }

    std::string macId() const {
        return Handshake::macId(macKey.publicKey());
    }

    bool registered() const {
        return !advertiser_->registeredName().empty();
    }

    // Registered with the daemon (its own word, quick to ask), and then seen on the network.
    bool registers(std::uint16_t port) {
        return eventually([this] { return registered(); }, 10s) &&
               eventually([&] { return browsable(port, macId()); }, 5s);
    }

    int lines(const std::string& line) const {
        int n = 0;
        for (const auto& l : log.lines()) n += l == line ? 1 : 0;
        return n;
    }

    // A trusted phone in control of the server.
    std::unique_ptr<TestPhone> activePhone(std::uint16_t port) {
        const auto key = X25519PrivateKey::generate();
        const auto& raw = key.publicKey().raw();
        trust->add(
            TrustedDevice(deriveDeviceId(raw), "Pixel", Bytes(raw.begin(), raw.end()), test::wallClock()));
        auto phone =
            std::make_unique<TestPhone>(key, Hello::Mode::resume, "Pixel", [this] { main.runPending(); });
        EXPECT_TRUE(phone->handshake(port));
        const auto connected = phone->next();
        EXPECT_TRUE(connected && connected->is<MacMessage::Connected>());
        return phone;
    }

    ManualMainQueue main;
    test::FakePasteboard pasteboard;
    InMemoryDefaults defaults;
    RecordingSystemLog log;
    test::RecordingModel model;
    test::TestPresenter approval;
    std::shared_ptr<InMemoryTrustStore> trust = std::make_shared<InMemoryTrustStore>();
    std::shared_ptr<Arbiter> arbiter = std::make_shared<Arbiter>(test::wallClock);
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    std::shared_ptr<test::RecordingInjector> injector = std::make_shared<test::RecordingInjector>();

  private:
    std::unique_ptr<AvahiServiceAdvertiser> advertiser_;
    std::unique_ptr<WebSocketServer> server_;
};

TEST_F(AvahiFaultTest, ServesWithoutTheDaemonAndRegistersWhenItStarts) {
    ASSERT_TRUE(stopDaemon());
    const auto port = start();
    ASSERT_NE(port, 0) << "the server did not listen without the daemon";
    auto phone = activePhone(port);
    ASSERT_TRUE(eventually([&] { return lines(kAbsentLine) == 1; }, 3s)) << "no word about the daemon";

    std::atomic<bool> waiting{true};
    std::atomic<bool> registered{false};
    std::thread daemon([&] {
        if (startDaemon()) registered = registers(port);
        waiting = false;
    });
    const auto tally = test::pingWhile(*phone, [&] { return waiting.load(); });
    daemon.join();
    EXPECT_TRUE(registered) << "not registered once the daemon came";
    EXPECT_EQ(tally.answered, tally.sent);
    EXPECT_GE(tally.sent, 3);
    EXPECT_EQ(lines(kAbsentLine), 1);
}

TEST_F(AvahiFaultTest, KeepsServingWhenTheDaemonStopsAndRegistersAgainWhenItReturns) {
    ASSERT_TRUE(daemonRunning());
    const auto port = start();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(eventually([this] { return registered(); }, 10s)) << "never registered";
    auto phone = activePhone(port);

    // The daemon goes and comes back while the phone in control keeps pinging.
    std::atomic<bool> busy{true};
    std::atomic<bool> told{false};
    std::atomic<bool> again{false};
    std::thread daemon([&] {
        if (stopDaemon()) {
            told = eventually([&] { return lines(kAbsentLine) == 1; }, 3s) &&
                   eventually([&] { return !registered(); }, 3s);
            if (startDaemon()) again = registers(port);
        }
        busy = false;
    });
    const auto tally = test::pingWhile(*phone, [&] { return busy.load(); });
    daemon.join();
    EXPECT_TRUE(told) << "the loss of the daemon was not logged";
    EXPECT_TRUE(again) << "not registered again";
    EXPECT_EQ(tally.answered, tally.sent) << "the phone went unanswered while the daemon was away";
    EXPECT_GE(tally.sent, 3);
    EXPECT_EQ(lines(kAbsentLine), 1);
}

// The system bus restarted (a system update does that). avahi-daemon quits with its bus and is
// started again after it, at once or later, as its service manager does: the service is registered
// again by itself once both are back, and the phone in control is answered throughout.
struct BusRestart {
    const char* name;
    bool daemonStopsFirst;  // the daemon is stopped before the bus goes
    bool daemonLate;        // the daemon starts a while after the bus is back
};

class AvahiBusRestartTest : public AvahiFaultTest, public ::testing::WithParamInterface<BusRestart> {};

TEST_P(AvahiBusRestartTest, RegistersAgainOnceTheBusAndTheDaemonAreBack) {
    if (busFolder().empty()) GTEST_SKIP() << "no private system bus to restart";
    ASSERT_TRUE(daemonRunning() && busRunning());
    const auto port = start();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(eventually([this] { return registered(); }, 10s)) << "never registered";
    auto phone = activePhone(port);

    std::atomic<bool> busy{true};
    std::atomic<bool> gone{false};
    std::atomic<bool> again{false};
    std::thread restart([&] {
        const auto& order = GetParam();
        if ((!order.daemonStopsFirst || stopDaemon()) && stopBus() &&
            (eventually([] { return !daemonRunning(); }, 5s) || stopDaemon())) {
            gone = eventually([&] { return !registered(); }, 5s);
            if (startBus()) {
                if (order.daemonLate) std::this_thread::sleep_for(3s);
                if (startDaemon()) again = registers(port);
            }
        }
        busy = false;
    });
    const auto tally = test::pingWhile(*phone, [&] { return busy.load(); });
    restart.join();
    EXPECT_TRUE(gone) << "still registered with the bus away";
    EXPECT_TRUE(again) << "not registered again after the bus and the daemon came back";
    EXPECT_EQ(tally.answered, tally.sent) << "the phone went unanswered while the bus was away";
    EXPECT_GE(tally.sent, 3);
}

const BusRestart kBusRestarts[] = {
    {"TheDaemonGoesWithTheBus", false, false},
    {"TheDaemonFirstAndBackLate", true, true},
};
INSTANTIATE_TEST_SUITE_P(Orders, AvahiBusRestartTest, ::testing::ValuesIn(kBusRestarts),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vantorel
