// The connection adapter over a real loopback socket, without the server: what reaches the
// session, what goes out, how the connection ends, and the bound on unsent data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_log.hpp"
#include "server/connection_adapter.hpp"
#include "server/serial_queue.hpp"
#include "server/tcp_listener.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/x25519.hpp"
#include "web_socket_test_client.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::WebSocketTestClient;
namespace websocket = test::websocket;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
    return value;
}

bool closesOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// This process's listening socket on `port`, or -1.
int listeningSocketOn(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (intOption(fd, SOL_SOCKET, SO_ACCEPTCONN) != 1 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        const auto bound = address.ss_family == AF_INET6
                               ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
        if (ntohs(bound) == port) return fd;
    }
    return -1;
}

struct PeerCase {
    const char* host;
    const char* expected;
};

class PeerIPTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerIPTest, Normalises) {
    EXPECT_EQ(ConnectionAdapter::peerIP(GetParam().host), GetParam().expected);
}

const PeerCase kPeerCases[] = {
    {"::ffff:192.168.1.20", "192.168.1.20"},
    {"::FFFF:10.0.0.7", "10.0.0.7"},
    {"fe80::1%en0", "fe80::1"},
    {"::ffff:abcd", "::ffff:abcd"},  // no dot: not a mapped IPv4 address
    {"2001:db8::5", "2001:db8::5"},
    {"127.0.0.1", "127.0.0.1"},
    {"::ffff:192.168.1.20%eth0", "192.168.1.20"},
};
INSTANTIATE_TEST_SUITE_P(Addresses, PeerIPTest, ::testing::ValuesIn(kPeerCases));

class ConnectionAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        queue_.sync([this] {
            listener_ = TcpListener::create(queue_, std::uint16_t{0});
            listener_->start({.stateChanged = [](const NWListenerStateLike&) {},
                              .newConnection =
                                  [this](int fd) {
                                      std::lock_guard lock(mutex_);
                                      sockets_.push_back(fd);
                                  }});
        });
        ASSERT_TRUE(
            eventually([this] { return queue_.sync([this] { return listener_->port().has_value(); }); }));
        port_ = queue_.sync([this] { return *listener_->port(); });
    }

    void TearDown() override {
        queue_.sync([this] {
            if (adapter_) adapter_->abort();
            adapter_.reset();
            listener_->cancel();
        });
        std::lock_guard lock(mutex_);
        for (int fd : sockets_) ::close(fd);
    }

    int nextSocket() {
        int fd = -1;
        eventually([&] {
            std::lock_guard lock(mutex_);
            if (sockets_.empty()) return false;
            fd = sockets_.front();
            sockets_.erase(sockets_.begin());
            return true;
        });
        return fd;
    }

    // Connects the client, wraps the accepted socket in an adapter, starts it and upgrades.
    void open() {
        ASSERT_TRUE(client_.connectTcp(port_));
        const int fd = nextSocket();
        ASSERT_GE(fd, 0);
        queue_.sync([&] {
            adapter_ = ConnectionAdapter::create(
                makeSession(), fd, queue_,
                [this](ConnectionAdapter&, const Inbound& event) {
                    std::lock_guard lock(mutex_);
                    events_.push_back(event);
                },
                log_);
            adapter_->start();
        });
        ASSERT_TRUE(client_.upgrade());
    }

    std::shared_ptr<Session> makeSession() {
        const Session::Clock clock = [] { return 0.0; };
        return std::make_shared<Session>(UUID::random(), "Desk", X25519PrivateKey::generate(),
                                         std::make_shared<InMemoryTrustStore>(),
                                         std::make_shared<Arbiter>(clock), clock, [] { return true; });
    }

    std::vector<Inbound> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    bool closedReported() {
        for (const auto& event : events()) {
            if (event.is<Inbound::Closed>()) return true;
        }
        return false;
    }

    // Waits for `closed`, then lets the queue run a little more so that a second report would show.
    void expectOnlyClosed() {
        ASSERT_TRUE(eventually([this] { return closedReported(); }));
        queue_.sync([] {});
        queue_.sync([] {});
        EXPECT_EQ(events(), std::vector<Inbound>{Inbound::closed()});
    }

    SerialQueue queue_{"test.adapter"};
    RecordingSystemLog log_;
    std::shared_ptr<TcpListener> listener_;
    std::uint16_t port_ = 0;
    std::shared_ptr<ConnectionAdapter> adapter_;
    WebSocketTestClient client_;

  private:
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<Inbound> events_;
};

TEST_F(ConnectionAdapterTest, AcceptedSocketsCarryNoDelayAndKeepalive) {
    ASSERT_TRUE(client_.connectTcp(port_));
    const int fd = nextSocket();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    ::close(fd);
}

// A program the application starts must not hold the port, nor a phone's connection, after the
// application has ended.
TEST_F(ConnectionAdapterTest, SocketsAreClosedInProgramsTheApplicationStarts) {
    const int listening = listeningSocketOn(port_);
    ASSERT_GE(listening, 0);
    EXPECT_TRUE(closesOnExec(listening));
    ASSERT_TRUE(client_.connectTcp(port_));
    const int fd = nextSocket();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closesOnExec(fd));
    ::close(fd);
}

TEST_F(ConnectionAdapterTest, DeliversWholeMessagesWithTheirKindAndIgnoresPings) {
    open();
    ASSERT_TRUE(client_.sendText("héllo"));
    ASSERT_TRUE(client_.sendBinary({}));
    ASSERT_TRUE(client_.ping());
    const Bytes large(65536, 0x5a);  // the largest message accepted
    ASSERT_TRUE(client_.sendBinary(large));
    ASSERT_TRUE(eventually([this] { return events().size() == 3; }));
    EXPECT_EQ(events(), (std::vector<Inbound>{Inbound::textBytes(bytesOf("héllo")), Inbound::binary({}),
                                              Inbound::binary(large)}));
    EXPECT_EQ(queue_.sync([this] { return adapter_->ip(); }), "127.0.0.1");
}

struct EndCase {
    const char* name;
    std::function<void(WebSocketTestClient&)> peer;
};

class AdapterEndTest : public ConnectionAdapterTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AdapterEndTest, ReportsOnlyClosed) {
    open();
    GetParam().peer(client_);
    expectOnlyClosed();
}

const EndCase kEndCases[] = {
    {"TextThatIsNotUtf8",
     [](WebSocketTestClient& c) {
         c.send(Bytes{0xff, 0xfe}, true);
     }},
    {"MessageOverTheLimit", [](WebSocketTestClient& c) { c.sendBinary(Bytes(65537, 1)); }},
    {"PeerCloseFrame", [](WebSocketTestClient& c) { c.sendClose(); }},
    {"TransportDrop", [](WebSocketTestClient& c) { c.socket().close(); }},
};
INSTANTIATE_TEST_SUITE_P(Ends, AdapterEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConnectionAdapterTest, SendsInOrderThenOneNormalCloseFrame) {
    open();
    queue_.sync([this] {
        adapter_->send("first");
        adapter_->send(Bytes{1, 2, 3}, ConnectionAdapter::Opcode::binary);
        adapter_->close();
        adapter_->close();
        adapter_->send("dropped after close");
    });
    const auto first = client_.read();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->text);
    EXPECT_EQ(first->asText(), "first");
    const auto second = client_.read();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->text);
    EXPECT_EQ(second->data, (Bytes{1, 2, 3}));
    EXPECT_FALSE(client_.read());
    EXPECT_TRUE(client_.ended());
    EXPECT_EQ(client_.closeReason().code, websocket::close_code::normal);
    expectOnlyClosed();
    EXPECT_EQ(queue_.sync([this] { return adapter_->backlog().messages(); }), 0);
}

TEST_F(ConnectionAdapterTest, CloseEndsTheConnectionWhenThePeerNeverAnswers) {
    open();
    // The client reads nothing, so it never answers the close frame.
    queue_.sync([this] { adapter_->close(); });
    expectOnlyClosed();
}

TEST_F(ConnectionAdapterTest, CloseAfterAbortSendsNothing) {
    open();
    queue_.sync([this] {
        adapter_->abort();
        adapter_->close();
    });
    EXPECT_FALSE(client_.read());
    EXPECT_TRUE(client_.ended());
    EXPECT_EQ(client_.closeReason().code, websocket::close_code::none);
    expectOnlyClosed();
}

struct BacklogCase {
    const char* name;
    int messages;
    std::size_t size;
    bool dropped;
};

class AdapterBacklogTest : public ConnectionAdapterTest, public ::testing::WithParamInterface<BacklogCase> {};

// The sends happen in one go on the queue, so none of them can complete in between.
TEST_P(AdapterBacklogTest, BoundsWhatWaitsUnsent) {
    const auto& row = GetParam();
    open();
    const auto id = queue_.sync([&] {
        const Bytes message(row.size, 7);
        for (int i = 0; i < row.messages; ++i) adapter_->send(message, ConnectionAdapter::Opcode::binary);
        return adapter_->session()->id();
    });
    const std::string line = "Vantorel: send backlog exceeded, dropping connection " + id.uuidString();
    if (row.dropped) {
        expectOnlyClosed();
        EXPECT_EQ(log_.lines(), std::vector<std::string>{line});
        return;
    }
    for (int i = 0; i < row.messages; ++i) ASSERT_TRUE(client_.read()) << "message " << i;
    // Every completion gave its message back.
    ASSERT_TRUE(eventually([this] {
        return queue_.sync(
            [this] { return adapter_->backlog().messages() == 0 && adapter_->backlog().bytes() == 0; });
    }));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_.lines().empty());
}

const BacklogCase kBacklogCases[] = {
    {"AtTheMessageBound", 256, 1, false},
    {"OverTheMessageBound", 257, 1, true},
    {"AtTheByteBound", 16, 65536, false},
    {"OverTheByteBound", 17, 65536, true},
    {"OneMessageOverTheByteBound", 1, 1048577, true},
};
INSTANTIATE_TEST_SUITE_P(Bounds, AdapterBacklogTest, ::testing::ValuesIn(kBacklogCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vantorel
