// The server's listener: the fallback when the port is taken, restarts with back-off, sleep,
// the advertised service and what stop leaves behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "server/serial_queue.hpp"
#include "server/server_listener.hpp"
#include "web_socket_server_harness.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::ServerHarness;

// A listening socket on 127.0.0.1 that holds a port.
class PortHolder {
  public:
    PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~PortHolder() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(WebSocketServerListenerTest, FallsBackWhenTheDefaultPortIsTaken) {
    PortHolder taken;
    ASSERT_NE(taken.port(), 0);
    ServerHarness h(taken.port());
    const auto port = h.start();
    ASSERT_NE(port, 0);
    EXPECT_NE(port, taken.port());
    EXPECT_EQ(h.logCount("Vantorel: port " + std::to_string(taken.port()) +
                         " in use, falling back to a system-chosen port"),
              1);
    EXPECT_EQ(h.logCountStartingWith("Vantorel: cannot create listener"), 0);
    for (const auto& status : h.model.statuses) EXPECT_FALSE(status.isFailed());
    const ServiceRecord expected{
        ServerHarness::macName, "_vantorel._tcp", port, {{"v", "1"}, {"id", h.macId()}}};
    EXPECT_EQ(h.advertiser.advertised(), std::vector<ServiceRecord>{expected});

    auto phone = h.trustedPhone("Pixel");
    ASSERT_TRUE(h.resume(phone, port));

    // A wake finds the listener ready and keeps it, and the phone's connection.
    const auto statuses = h.model.statuses.size();
    h.wake.wake();
    ASSERT_TRUE(h.until([&] { return h.logHas("Vantorel: woke from sleep, listener still ready"); }));
    EXPECT_EQ(h.model.statuses.size(), statuses);
    ASSERT_TRUE(phone.send(ControlMessage::ping()));
    const auto pong = phone.next();
    EXPECT_TRUE(pong && pong->is<MacMessage::Pong>());

    const int releases = h.injector->releases();
    h.server().stop();
    EXPECT_TRUE(phone.client.waitForEnd());
    EXPECT_GT(h.injector->releases(), releases);
    EXPECT_EQ(h.advertiser.withdrawn(), 1);
    ASSERT_TRUE(h.until([&] { return h.model.devices.back() == std::nullopt; }));

    // Nothing is left listening, and a wake after stop does nothing.
    auto late = h.client();
    EXPECT_FALSE(late.connectTcp(port));
    h.wake.wake();
    h.server().queue().sync([] {});
    EXPECT_EQ(h.logCountStartingWith("Vantorel: woke from sleep"), 1);
}

// A listener that does what the test says.
class ScriptedListener final : public ServerListener, public std::enable_shared_from_this<ScriptedListener> {
  public:
    ScriptedListener(SerialQueue& queue, NWListenerStateLike first, std::uint16_t port)
        : queue_(queue), first_(std::move(first)), readyPort_(port) {}

    void start(Handlers handlers) override {
        handlers_ = std::move(handlers);
        report(first_);
    }
    void cancel() override {
        handlers_ = {};
        state_ = NWListenerStateLike::cancelled();
    }
    std::optional<std::uint16_t> port() const override {
        if (state_.kind != NWListenerStateLike::Kind::ready) return std::nullopt;
        return readyPort_;
    }
    NWListenerStateLike state() const override { return state_; }

    // From any thread: the listener reports this state on the queue.
    void report(NWListenerStateLike state) {
        queue_.post([self = shared_from_this(), state] {
            if (self->state_.kind == NWListenerStateLike::Kind::cancelled) return;
            self->state_ = state;
            if (self->handlers_.stateChanged) self->handlers_.stateChanged(state);
        });
    }

  private:
    SerialQueue& queue_;
    const NWListenerStateLike first_;
    const std::uint16_t readyPort_;
    Handlers handlers_;
    NWListenerStateLike state_ = NWListenerStateLike::setup();
};

struct Attempt {
    std::optional<std::uint16_t> port;
    std::shared_ptr<ScriptedListener> listener;
    std::chrono::steady_clock::time_point at;
};

// Attempt 1 cannot even make its socket, attempt 2 waits for a network, 3 and 4 become ready.
class Script {
  public:
    ListenerFactory factory() {
        return [this](SerialQueue& queue,
                      std::optional<std::uint16_t> port) -> std::shared_ptr<ServerListener> {
            std::lock_guard lock(mutex_);
            const auto index = attempts_.size();
            attempts_.push_back({port, nullptr, std::chrono::steady_clock::now()});
            if (index == 0) throw std::system_error(EMFILE, std::system_category());
            const auto first =
                index == 1 ? NWListenerStateLike::waiting(NWListenerStateLike::Failure::other("network down"))
                           : NWListenerStateLike::ready();
            auto listener = std::make_shared<ScriptedListener>(queue, first, std::uint16_t(4319 + index));
            attempts_.back().listener = listener;
            return listener;
        };
    }

    std::vector<Attempt> attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::size_t count() { return attempts().size(); }

  private:
    std::mutex mutex_;
    std::vector<Attempt> attempts_;
};

TEST(WebSocketServerListenerTest, RestartsWithBackOffAndRebuildsOnWake) {
    constexpr std::uint16_t defaultPort = 47001;
    Script script;
    ServerHarness h(defaultPort, script.factory());
    const auto restartLine = [](const std::string& state, int seconds) {
        return "Vantorel: listener stopped (" + state + "), restarting in " + std::to_string(seconds) + "s";
    };
    const auto emfile = std::error_code(EMFILE, std::system_category()).message();

    h.server().start();
    ASSERT_TRUE(h.until([&] { return h.logHas(restartLine("failed: " + emfile, 1)); }));
    EXPECT_TRUE(h.logHas("Vantorel: cannot create listener on 47001: " + emfile));
    ASSERT_TRUE(h.until([&] { return h.model.statuses.back().isFailed(); }));
    EXPECT_EQ(h.model.statuses.back(), ServerStatus::failed("Restarting listener…"));

    ASSERT_TRUE(h.until([&] { return h.logHas(restartLine("waiting: network down", 2)); }));
    ASSERT_EQ(script.count(), 2u);
    const auto secondAttempt = script.attempts()[1].at;

    // A wake rebuilds at once on the default port; the pending restart is void.
    h.wake.wake();
    ASSERT_TRUE(h.until([&] { return h.model.readyPort() == 4321; }));
    EXPECT_TRUE(h.logHas("Vantorel: woke from sleep, restarting listener"));
    EXPECT_EQ(script.attempts()[2].port, defaultPort);

    // Ready reset the count: the next failure waits one second again.
    script.attempts()[2].listener->report(
        NWListenerStateLike::failed(NWListenerStateLike::Failure::other("gone")));
    ASSERT_TRUE(h.until([&] { return h.logHas(restartLine("failed: gone", 1)); }));
    ASSERT_TRUE(h.until([&] { return h.model.readyPort() == 4322; }));
    // The dead port was withdrawn while the restart waited, the new one advertised once ready.
    EXPECT_EQ(h.advertiser.history(), (std::vector<std::string>{"advertise 4321", "withdraw", "advertise 4322"}));

    // Past the moment the voided restart was due: nothing more was built.
    h.until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      secondAttempt + 2400ms - std::chrono::steady_clock::now()));
    EXPECT_EQ(script.count(), 4u);

    // After stop, neither a wake nor the old listener does anything.
    h.server().stop();
    h.wake.wake();
    script.attempts()[3].listener->report(
        NWListenerStateLike::failed(NWListenerStateLike::Failure::other("late")));
    h.server().queue().sync([] {});
    EXPECT_EQ(script.count(), 4u);
    EXPECT_FALSE(h.logHas(restartLine("failed: late", 1)));
    EXPECT_EQ(h.logCountStartingWith("Vantorel: woke from sleep"), 1);
}

}  // namespace
}  // namespace vantorel
