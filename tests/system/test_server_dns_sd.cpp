// Runs under scripts/with-system-services: the running server's service as a phone on the local
// network finds it through a real avahi-daemon. Skips where that daemon could not be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "server/serial_queue.hpp"
#include "server/tcp_listener.hpp"

#include "integration/web_socket_server_harness.hpp"
#include "platform/avahi_service_advertiser.hpp"

namespace vantorel {
namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
        pclose(p);
    }
    return out;
}

// The resolved lines of avahi-browse in its parsable form, for the phone's service type.
std::string browse() {
    return run("avahi-browse -r -t -p _vantorel._tcp 2>/dev/null | grep '^='");
}

TEST(ServerDnsSdTest, TheRunningServerIsFoundWithItsPortAndIdentifier) {
    if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr) {
        GTEST_SKIP() << "no private avahi-daemon (scripts/with-system-services said why)";
    }
    RecordingSystemLog avahiLog;
    AvahiServiceAdvertiser advertiser([&](std::string_view line) { avahiLog.log(line); });
    test::ServerHarness h(0, {}, &advertiser);
    const auto port = h.start();
    ASSERT_NE(port, 0);

    const std::string portField = ";" + std::to_string(port) + ";";
    std::string line;
    ASSERT_TRUE(h.until(
        [&] {
            line = browse();
            return line.find(portField) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << line;
    // The instance name is the host's name (space escaped), the TXT record exactly v and id.
    EXPECT_NE(line.find(";Test\\032Desk;_vantorel._tcp;local;"), std::string::npos) << line;
    EXPECT_NE(line.find("\"v=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"id=" + h.macId() + "\""), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4) << line;

    h.server().stop();
    EXPECT_TRUE(h.until([] { return browse().empty(); }, std::chrono::seconds(10))) << browse();
}

// The real TCP listener, which the test can make fail as a network that went away would.
class FailableListener final : public ServerListener, public std::enable_shared_from_this<FailableListener> {
  public:
    FailableListener(SerialQueue& queue, std::shared_ptr<TcpListener> inner)
        : queue_(queue), inner_(std::move(inner)) {}

    void start(Handlers handlers) override {
        stateChanged_ = handlers.stateChanged;
        inner_->start(std::move(handlers));
    }
    void cancel() override {
        stateChanged_ = nullptr;
        inner_->cancel();
    }
    std::optional<std::uint16_t> port() const override { return failed_ ? std::nullopt : inner_->port(); }
    NWListenerStateLike state() const override { return failed_ ? failure() : inner_->state(); }

    // From any thread: stops listening and reports the failure on the queue.
    void fail() {
        queue_.post([self = shared_from_this()] {
            if (!self->stateChanged_) return;
            self->failed_ = true;
            auto report = self->stateChanged_;
            self->inner_->cancel();
            report(failure());
        });
    }

  private:
    static NWListenerStateLike failure() {
        return NWListenerStateLike::failed(NWListenerStateLike::Failure::other("network gone"));
    }

    SerialQueue& queue_;
    const std::shared_ptr<TcpListener> inner_;
    std::function<void(const NWListenerStateLike&)> stateChanged_;  // queue only
    bool failed_ = false;                                            // queue only
};

// The first listener is one the test can fail; later ones cannot even make a socket until the
// test lets them, then they are real listeners again. Holds the first one weakly: a listener must
// not outlive the server queue it is bound to.
struct ListenerScript {
    ListenerFactory factory() {
        return [this](SerialQueue& queue, std::optional<std::uint16_t> port) -> std::shared_ptr<ServerListener> {
            std::lock_guard lock(mutex);
            if (!madeFirst) {
                madeFirst = true;
                auto listener = std::make_shared<FailableListener>(queue, TcpListener::create(queue, port));
                first = listener;
                return listener;
            }
            if (!ready) throw std::system_error(ENETDOWN, std::system_category());
            return TcpListener::create(queue, port);
        };
    }
    std::shared_ptr<FailableListener> firstListener() {
        std::lock_guard lock(mutex);
        return first.lock();
    }

    std::mutex mutex;
    bool madeFirst = false;
    std::weak_ptr<FailableListener> first;
    std::atomic<bool> ready{false};
};

TEST(ServerDnsSdTest, TheRecordLeavesWithTheListenerAndReturnsWithTheNextReadyOne) {
    if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr) {
        GTEST_SKIP() << "no private avahi-daemon (scripts/with-system-services said why)";
    }
    RecordingSystemLog avahiLog;
    AvahiServiceAdvertiser advertiser([&](std::string_view line) { avahiLog.log(line); });
    ListenerScript script;
    test::ServerHarness h(0, script.factory(), &advertiser);
    const auto port = h.start();
    ASSERT_NE(port, 0);
    const std::string portField = ";" + std::to_string(port) + ";";
    ASSERT_TRUE(h.until([&] { return browse().find(portField) != std::string::npos; }, std::chrono::seconds(10)))
        << browse();

    // While the restarts back off, a phone finds no service rather than a dead port.
    const auto first = script.firstListener();
    ASSERT_NE(first, nullptr);
    first->fail();
    ASSERT_TRUE(h.until([] { return browse().empty(); }, std::chrono::seconds(10))) << browse();
    ASSERT_TRUE(h.model.statuses.back().isFailed());

    script.ready = true;
    ASSERT_TRUE(h.until([&] { return h.model.readyPort().has_value(); }, std::chrono::seconds(20)));
    const std::string newPortField = ";" + std::to_string(*h.model.readyPort()) + ";";
    std::string line;
    EXPECT_TRUE(h.until(
        [&] {
            line = browse();
            return line.find(newPortField) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << line;
    EXPECT_NE(line.find("\"id=" + h.macId() + "\""), std::string::npos) << line;
}

}  // namespace
}  // namespace vantorel
