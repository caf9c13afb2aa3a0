// The phone-side client against a small WebSocket desktop on 127.0.0.1 that runs the core Session,
// plus the command parser and the message lines of the command-line tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone/mac_message_line.hpp"
#include "phone/phone_client.hpp"
#include "phone/phone_command.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<tcp::socket>;
using namespace std::chrono_literals;

double now() { return timestampOf(std::chrono::system_clock::now()); }

// A desktop that serves one connection after the other on its own thread.
class TestDesktop {
  public:
    using Behaviour = std::function<void(Ws&)>;

    explicit TestDesktop(Behaviour behaviour)
        : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          behaviour_(std::move(behaviour)),
          thread_([this] { serve(); }) {}
    ~TestDesktop() { stop(); }

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Returns once the connection being served has ended. Clients must be closed first.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        // Wakes the blocking accept.
        tcp::socket wake(ioc_);
        beast::error_code ignored;
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ignored);
        thread_.join();
    }

  private:
    void serve() {
        for (;;) {
            tcp::socket socket(ioc_);
            beast::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            socket.set_option(tcp::no_delay(true), ec);
            Ws ws(std::move(socket));
            ws.read_message_max(65536);
            ws.accept(ec);
            if (!ec) behaviour_(ws);
        }
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    Behaviour behaviour_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// What the desktop keeps across connections, and what the test reads back.
struct Desktop {
    X25519PrivateKey identity = X25519PrivateKey::generate();
    std::shared_ptr<InMemoryTrustStore> trust = std::make_shared<InMemoryTrustStore>();
    std::shared_ptr<Arbiter> arbiter = std::make_shared<Arbiter>(now);
    bool approve = true;

    std::mutex lock;
    std::vector<Outbound::RequestApproval> prompts;
    std::vector<std::string> received;  // "text", "binary" or "closed", in order

    [[nodiscard]] std::string macId() const { return Handshake::macId(identity.publicKey()); }

    // Each connection gets a Session; its actions are carried out as the server would.
    TestDesktop::Behaviour server() {
        return [this](Ws& ws) {
            Session session(UUID::random(), "Desk", identity, trust, arbiter, now, [] { return true; });
            bool open = true;
            std::function<void(const Session::Actions&)> perform = [&](const Session::Actions& actions) {
                for (const Outbound& action : actions) {
                    beast::error_code ec;
                    if (!open) return;
                    if (const auto* text = action.as<Outbound::SendText>()) {
                        ws.text(true);
                        ws.write(asio::buffer(text->text), ec);
                    } else if (const auto* binary = action.as<Outbound::SendBinary>()) {
                        ws.binary(true);
                        ws.write(asio::buffer(binary->frame), ec);
                    } else if (const auto* prompt = action.as<Outbound::RequestApproval>()) {
                        {
                            std::lock_guard guard(lock);
                            prompts.push_back(*prompt);
                        }
                        perform(session.approvalDecided(approve));
                    } else if (action.is<Outbound::Close>()) {
                        ws.close(websocket::close_code::normal, ec);
                        open = false;
                    }
                }
            };
            beast::flat_buffer buffer;
            while (open) {
                beast::error_code ec;
                ws.read(buffer, ec);
                const bool text = ws.got_text();
                {
                    std::lock_guard guard(lock);
                    received.push_back(ec ? "closed" : text ? "text" : "binary");
                }
                if (ec) {
                    perform(session.receive(Inbound::closed()));
                    return;
                }
                const auto data = buffer.data();
                const auto* begin = static_cast<const std::uint8_t*>(data.data());
                Inbound event = text ? Inbound::text(beast::buffers_to_string(data))
                                     : Inbound::binary(Bytes(begin, begin + data.size()));
                buffer.consume(buffer.size());
                perform(session.receive(event));
            }
        };
    }
};

PhoneClientError::Kind errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const PhoneClientError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no PhoneClientError";
    return PhoneClientError::wrongStep;
}

TEST(PhoneClient, PairsWithApprovalThenResumesAndPings) {
    Desktop desk;
    TestDesktop server(desk.server());
    const X25519PrivateKey phone = X25519PrivateKey::generate();
    {
        PhoneClient client;
        client.connect("127.0.0.1", server.port());
        client.expectMacId(desk.macId());
        ASSERT_EQ(client.pair(phone, "Pixel"), PhoneClient::HandshakeResult::confirmed);
        EXPECT_THAT(client.sas(), testing::MatchesRegex("[0-9]{6}"));
        EXPECT_EQ(client.helloAck()->name, "Desk");

        EXPECT_EQ(client.receive(), MacMessage::pairResult(true));
        EXPECT_EQ(client.receive(), MacMessage::connected("Desk", "macos"));
        std::lock_guard guard(desk.lock);
        ASSERT_EQ(desk.prompts.size(), 1u);
        EXPECT_EQ(desk.prompts[0].deviceName, "Pixel");
        // Both screens show the same code.
        EXPECT_EQ(desk.prompts[0].sas, client.sas());
    }
    const auto stored = desk.trust->device(phone.publicKey().raw());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, Handshake::macId(phone.publicKey()));

    PhoneClient client;
    client.connect("127.0.0.1", server.port());
    ASSERT_EQ(client.resume(phone, "Pixel"), PhoneClient::HandshakeResult::confirmed);
    EXPECT_EQ(client.receive(), MacMessage::connected("Desk", "macos"));
    // A receive that times out leaves the connection as it was.
    EXPECT_FALSE(client.tryReceive(20ms));
    for (int i = 0; i < 3; ++i) {
        client.send(ControlMessage::ping());
        EXPECT_EQ(client.receive(), MacMessage::pong());
    }
    client.close();
    EXPECT_FALSE(client.isOpen());
    std::lock_guard guard(desk.lock);
    EXPECT_EQ(desk.prompts.size(), 1u) << "a resume asks nobody";
}

TEST(PhoneClient, DenialAndUnknownPhoneEndWithTheirMessage) {
    Desktop desk;
    desk.approve = false;
    TestDesktop server(desk.server());
    const X25519PrivateKey phone = X25519PrivateKey::generate();

    PhoneClient pairing;
    pairing.connect("127.0.0.1", server.port());
    ASSERT_EQ(pairing.pair(phone, "Pixel"), PhoneClient::HandshakeResult::confirmed);
    EXPECT_EQ(pairing.receive(), MacMessage::pairResult(false, "denied"));
    EXPECT_EQ(errorOf([&] { (void)pairing.receive(); }), PhoneClientError::closed);

    PhoneClient resuming;
    resuming.connect("127.0.0.1", server.port());
    ASSERT_EQ(resuming.resume(phone, "Pixel"), PhoneClient::HandshakeResult::confirmed);
    EXPECT_EQ(resuming.receive(), MacMessage::error("not_paired"));
    EXPECT_EQ(errorOf([&] { (void)resuming.receive(); }), PhoneClientError::closed);
}

TEST(PhoneClient, PlaintextRefusalComesBackAsTheFirstMessage) {
    Desktop desk;
    // Another pairing holds the one slot.
    ASSERT_EQ(desk.arbiter->beginPairing().kind, Arbiter::PairingAdmission::Kind::admit);
    TestDesktop server(desk.server());

    PhoneClient client;
    client.connect("127.0.0.1", server.port());
    ASSERT_EQ(client.pair(X25519PrivateKey::generate(), "Pixel"), PhoneClient::HandshakeResult::refused);
    EXPECT_TRUE(client.sas().empty());
    EXPECT_EQ(client.receive(0ms), MacMessage::error("busy_pairing"));
    EXPECT_EQ(errorOf([&] { (void)client.receive(); }), PhoneClientError::closed);
    EXPECT_EQ(errorOf([&] { client.send(ControlMessage::ping()); }), PhoneClientError::wrongStep);
}

TEST(PhoneClient, RefusesADesktopWhoseIdIsNotExpected) {
    Desktop desk;
    TestDesktop server(desk.server());
    // The id of another desktop's pairing URL, and a list of desktops paired before.
    for (const std::vector<std::string>& expected :
         {std::vector<std::string>{"0123456789abcdef"}, {"0123456789abcdef", "fedcba9876543210"}}) {
        PhoneClient client;
        client.connect("127.0.0.1", server.port());
        client.expectMacIds(expected);
        EXPECT_EQ(errorOf([&] { (void)client.pair(X25519PrivateKey::generate(), "Pixel"); }),
                  PhoneClientError::wrongMac);
        EXPECT_FALSE(client.isOpen());
    }
    {
        PhoneClient client;
        client.connect("127.0.0.1", server.port());
        client.expectMacIds({"0123456789abcdef", desk.macId()});
        EXPECT_EQ(client.pair(X25519PrivateKey::generate(), "Pixel"), PhoneClient::HandshakeResult::confirmed);
    }
    server.stop();
    // Each refused hello went out, and then nothing: the other desktop never saw the phone's keys.
    std::lock_guard guard(desk.lock);
    const std::vector<std::string> refused = {"text", "closed"};
    ASSERT_GE(desk.received.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(desk.received.begin(), desk.received.begin() + 2), refused);
    EXPECT_EQ(std::vector<std::string>(desk.received.begin() + 2, desk.received.begin() + 4), refused);
}

TEST(PhoneClient, HostileInputOnTheSameConnectionIsClosedSilently) {
    Desktop desk;
    TestDesktop server(desk.server());
    const X25519PrivateKey phone = X25519PrivateKey::generate();
    desk.trust->add(TrustedDevice(Handshake::macId(phone.publicKey()), "Pixel",
                                  Bytes(phone.publicKey().raw().begin(), phone.publicKey().raw().end()), now()));

    const std::vector<std::function<void(PhoneClient&)>> hostile = {
        [](PhoneClient& c) { c.sendText(R"({"type":"ping"})"); },            // plaintext after the keys
        [](PhoneClient& c) { c.sendBinary(Bytes(40, 0xAB)); },               // a frame that does not open
        [](PhoneClient& c) { c.sendBinary(c.session().confirm()); },         // confirm while active
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        PhoneClient client;
        client.connect("127.0.0.1", server.port());
        ASSERT_EQ(client.resume(phone, "Pixel"), PhoneClient::HandshakeResult::confirmed);
        EXPECT_EQ(client.receive(), MacMessage::connected("Desk", "macos"));
        hostile[i](client);
        if (i == 2) {
            EXPECT_EQ(client.receive(), MacMessage::error("protocol_error"));
        }
        EXPECT_EQ(errorOf([&] { (void)client.receive(); }), PhoneClientError::closed) << i;
    }
}

TEST(PhoneClient, ReportsADesktopThatBreaksTheHandshake) {
    struct Case {
        const char* name;
        std::function<void(Ws&)> reply;  // to the hello
        PhoneClientError::Kind error;
    };
    const Case cases[] = {
        {"NotJson", [](Ws& ws) { ws.write(asio::buffer(std::string("hello?"))); }, PhoneClientError::badMessage},
        {"PlaintextConnected",
         [](Ws& ws) { ws.write(asio::buffer(MacMessage::connected("Desk", "macos").encodeText())); },
         PhoneClientError::badMessage},
        {"Binary",
         [](Ws& ws) {
             ws.binary(true);
             ws.write(asio::buffer(Bytes(24, 0)));
         },
         PhoneClientError::badMessage},
        {"Close", [](Ws& ws) { ws.close(websocket::close_code::normal); }, PhoneClientError::closed},
    };
    for (const Case& c : cases) {
        TestDesktop server([&](Ws& ws) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) return;
            try {
                c.reply(ws);
                ws.read(buffer, ec);  // until the phone goes
            } catch (const boost::system::system_error&) {
            }
        });
        PhoneClient client;
        client.connect("127.0.0.1", server.port());
        EXPECT_EQ(errorOf([&] { (void)client.pair(X25519PrivateKey::generate(), "Pixel"); }), c.error) << c.name;
        EXPECT_FALSE(client.isOpen()) << c.name;
    }
}

TEST(PhoneClient, ConnectionRefusedIsConnectFailed) {
    asio::io_context ioc;
    std::uint16_t port = 0;
    {
        tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    PhoneClient client;
    try {
        client.connect("127.0.0.1", port, 2s);
        FAIL() << "connected to a closed port";
    } catch (const PhoneClientError& e) {
        EXPECT_EQ(e.kind(), PhoneClientError::connectFailed);
        EXPECT_EQ(e.systemError(), ECONNREFUSED);
    }
    EXPECT_EQ(errorOf([&] { client.connect("127.0.0.1", port); }), PhoneClientError::wrongStep);
}

TEST(PhoneCommand, ParsesEachCommandAndRefusesBadOnes) {
    using Kind = PhoneCommandError::Kind;
    const struct {
        const char* line;
        std::optional<ControlMessage> message;
    } good[] = {
        {"move 10 -4.5", ControlMessage::mouseMove(10, -4.5)},
        {"click", ControlMessage::mouseClick(MouseButton::left)},
        {"click right", ControlMessage::mouseClick(MouseButton::right)},
        {"double middle", ControlMessage::mouseDoubleClick(MouseButton::middle)},
        {"down left", ControlMessage::mouseDown(MouseButton::left)},
        {"up\tleft", ControlMessage::mouseUp(MouseButton::left)},
        {"scroll 0 -120", ControlMessage::scroll(0, -120)},
        {"key return", ControlMessage::keyPress("return")},
        {"combo cmd shift t", ControlMessage::keyCombo({"cmd", "shift", "t"})},
        {"text Hello,  world ", ControlMessage::textInput("Hello,  world ")},
        {"media volume_up", ControlMessage::media(MediaAction::volumeUp)},
        {"clipboard a b", ControlMessage::clipboardSync("a b")},
        {"  ping  ", ControlMessage::ping()},
        {"takeover", ControlMessage::takeover()},
    };
    for (const auto& row : good) {
        const PhoneCommand command = PhoneCommand::parse(row.line);
        EXPECT_EQ(command.kind, PhoneCommand::Kind::send) << row.line;
        EXPECT_EQ(command.message, row.message) << row.line;
    }
    EXPECT_EQ(PhoneCommand::parse("quit").kind, PhoneCommand::Kind::quit);
    EXPECT_EQ(PhoneCommand::parse("   ").kind, PhoneCommand::Kind::nothing);
    EXPECT_EQ(PhoneCommand::parse("# a note").kind, PhoneCommand::Kind::nothing);

    const struct {
        const char* line;
        Kind error;
    } bad[] = {
        {"jump", Kind::unknownCommand},     {"move 1", Kind::missingArgument}, {"move 1 2 3", Kind::extraArgument},
        {"move 1 x", Kind::badArgument},    {"move inf 0", Kind::badArgument}, {"click Left", Kind::badArgument},
        {"media louder", Kind::badArgument}, {"text", Kind::missingArgument},  {"combo", Kind::missingArgument},
        {"ping now", Kind::extraArgument},
    };
    for (const auto& row : bad) {
        try {
            (void)PhoneCommand::parse(row.line);
            ADD_FAILURE() << "accepted " << row.line;
        } catch (const PhoneCommandError& e) {
            EXPECT_EQ(e.kind(), row.error) << row.line;
        }
    }
}

TEST(MacMessageLine, OneLinePerMessageWithStringsQuoted) {
    const struct {
        MacMessage message;
        const char* line;
    } rows[] = {
        {MacMessage::connected("Desk", "macos"), R"(connected "Desk" macos)"},
        {MacMessage::pairResult(true), "pair_result approved"},
        {MacMessage::pairResult(false, "denied"), "pair_result refused denied"},
        {MacMessage::busy("Ann's phone"), R"(busy "Ann's phone")"},
        {MacMessage::error("busy_pairing"), "error busy_pairing"},
        {MacMessage::error("version_mismatch", 1), "error version_mismatch min 1"},
        {MacMessage::error("a b"), R"(error "a b")"},
        {MacMessage::clipboardSync("line\n\x1b[2J\x7f\xc2\x9b"), R"(clipboard "line\n\u001b[2J\u007f\u009b")"},
        {MacMessage::pong(), "pong"},
        {MacMessage::macPermissionOk(), "mac_permission_ok"},
    };
    for (const auto& row : rows) EXPECT_EQ(macMessageLine(row.message), row.line);
}

}  // namespace
}  // namespace vantorel
