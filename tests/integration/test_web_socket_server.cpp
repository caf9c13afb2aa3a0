// The server with real phones over loopback: pairing, resumption, input, the one active phone,
// revocation, the permission, and the connections it drops.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vantorel/input_translator.hpp"
#include "web_socket_server_harness.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::ServerHarness;
using test::TestPhone;

class WebSocketServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = h_.start();
        ASSERT_NE(port_, 0);
    }

    // A phone still served: its ping is answered.
    static void expectServed(TestPhone& phone) {
        ASSERT_TRUE(phone.send(ControlMessage::ping()));
        const auto answer = phone.next();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is<MacMessage::Pong>());
    }

    ServerHarness h_;
    std::uint16_t port_ = 0;
};

TEST_F(WebSocketServerTest, PairsWithApprovalThenResumesWithoutAPrompt) {
    const auto identity = X25519PrivateKey::generate();
    {
        TestPhone phone(identity, Hello::Mode::pair, "Pixel", h_.pump());
        ASSERT_TRUE(phone.handshake(port_));
        ASSERT_TRUE(h_.until([&] { return !h_.approval.requests.empty(); }));
        const auto request = h_.approval.requests.front();
        EXPECT_EQ(request.deviceName, "Pixel");
        EXPECT_EQ(request.sas, phone.session.sas());
        request.decide(true);

        const auto result = phone.next();
        ASSERT_TRUE(result && result->is<MacMessage::PairResult>());
        EXPECT_TRUE(result->as<MacMessage::PairResult>()->approved);
        const auto connected = phone.next();
        ASSERT_TRUE(connected && connected->is<MacMessage::Connected>());
        EXPECT_EQ(*connected->as<MacMessage::Connected>(),
                  (MacMessage::Connected{ServerHarness::macName, "macos"}));
        ASSERT_TRUE(h_.until([&] { return !h_.model.devices.empty(); }));
        EXPECT_EQ(h_.model.devices.back(), "Pixel");
        EXPECT_TRUE(h_.logHas("Vantorel: device connected: Pixel"));
        ASSERT_TRUE(h_.trust->device(identity.publicKey().raw()));
        EXPECT_EQ(h_.trust->device(identity.publicKey().raw())->id, phone.session.deviceId());
        ASSERT_TRUE(h_.until([&] { return !h_.model.paired.empty(); }));
        EXPECT_EQ(h_.model.paired, std::vector<std::string>{"Pixel"});
    }
    // The phone hung up.
    ASSERT_TRUE(h_.until([&] { return h_.model.devices.back() == std::nullopt; }));
    EXPECT_TRUE(h_.logHas("Vantorel: device disconnected"));

    TestPhone again(identity, Hello::Mode::resume, "Pixel", h_.pump());
    ASSERT_TRUE(h_.resume(again, port_));
    ASSERT_TRUE(h_.until([&] { return h_.model.devices.back() == "Pixel"; }));
    EXPECT_EQ(h_.approval.requests.size(), 1u);
    EXPECT_EQ(h_.model.paired.size(), 1u) << "a resumed phone counted as a new pairing";
}

TEST_F(WebSocketServerTest, InputReachesTheInjectorInOrder) {
    auto phone = h_.trustedPhone("Pixel");
    ASSERT_TRUE(h_.resume(phone, port_));
    const std::vector<ControlMessage> messages = {
        ControlMessage::mouseMove(3, -4),
        ControlMessage::mouseDown(MouseButton::left),
        ControlMessage::mouseMove(10, 0),
        ControlMessage::mouseUp(MouseButton::left),
        ControlMessage::scroll(0, 12),
        ControlMessage::textInput("hi"),
        ControlMessage::media(MediaAction::playPause),
        ControlMessage::mouseDoubleClick(MouseButton::right),
    };
    std::vector<InputCommand> expected;
    for (const auto& message : messages) {
        ASSERT_TRUE(phone.send(message));
        for (auto& command : InputTranslator::translate(message)) expected.push_back(command);
    }
    // The pong comes after every message before it has been performed.
    expectServed(phone);
    EXPECT_EQ(h_.injector->commands(), expected);
}

TEST_F(WebSocketServerTest, WhileTheInjectorIsBehindThePhonesFurtherMessagesWaitInTheConnection) {
    auto phone = h_.trustedPhone("Pixel");
    ASSERT_TRUE(h_.resume(phone, port_));
    h_.injector->setBehind(true);
    ASSERT_TRUE(phone.send(ControlMessage::mouseMove(1, 0)));
    ASSERT_TRUE(h_.until([&] { return h_.injector->commands().size() == 1; }));
    // Read no more: neither the key nor the ping behind it.
    ASSERT_TRUE(phone.send(ControlMessage::keyPress("a")));
    ASSERT_TRUE(phone.send(ControlMessage::ping()));
    EXPECT_FALSE(h_.until([&] { return h_.injector->commands().size() > 1; }, 300ms));

    h_.injector->catchUp();  // as the injector's own thread would
    const auto pong = phone.next();
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->is<MacMessage::Pong>());
    ASSERT_EQ(h_.injector->commands().size(), 2u);
    EXPECT_TRUE(h_.injector->commands()[1].is<InputCommand::Key>());
    expectServed(phone);
}

// A phone that takes over from one held back is held back too while the injector is behind,
// rather than read without bound.
TEST_F(WebSocketServerTest, EveryPhoneThatDeliversInputWhileTheInjectorIsBehindWaits) {
    auto first = h_.trustedPhone("First");
    auto second = h_.trustedPhone("Second");
    ASSERT_TRUE(h_.resume(first, port_));
    h_.injector->setBehind(true);
    ASSERT_TRUE(first.send(ControlMessage::mouseMove(1, 0)));
    ASSERT_TRUE(h_.until([&] { return h_.injector->commands().size() == 1; }));

    ASSERT_TRUE(second.handshake(port_));
    const auto busy = second.next();
    ASSERT_TRUE(busy && busy->is<MacMessage::Busy>());
    ASSERT_TRUE(second.send(ControlMessage::takeover()));
    EXPECT_EQ(first.nextError(), "taken_over");
    const auto connected = second.next();
    ASSERT_TRUE(connected && connected->is<MacMessage::Connected>());

    ASSERT_TRUE(second.send(ControlMessage::mouseMove(2, 0)));
    ASSERT_TRUE(h_.until([&] { return h_.injector->commands().size() == 2; }));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(second.send(ControlMessage::mouseMove(3, 0)));
    ASSERT_TRUE(second.send(ControlMessage::ping()));
    EXPECT_FALSE(h_.until([&] { return h_.injector->commands().size() > 2; }, 300ms));

    h_.injector->catchUp();
    const auto pong = second.next();
    ASSERT_TRUE(pong && pong->is<MacMessage::Pong>());
    EXPECT_EQ(h_.injector->commands().size(), 2u + 20);
}

// Stopping while a held phone's input waits unread: were its socket closed so, it would be reset,
// and the phone, which types on for a moment, would lose what it was told last. It reads that,
// then the close frame; the input read while closing is dropped, not performed.
TEST_F(WebSocketServerTest, StopWhileInputWaitsUnreadStillDeliversTheLastMessages) {
    auto phone = h_.trustedPhone("Pixel");
    ASSERT_TRUE(h_.resume(phone, port_));
    h_.injector->setBehind(true);
    ASSERT_TRUE(phone.send(ControlMessage::mouseMove(1, 0)));
    ASSERT_TRUE(h_.until([&] { return h_.injector->commands().size() == 1; }));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(phone.send(ControlMessage::textInput("unread")));

    h_.permission = false;
    h_.server().setAccessibilityGranted(false);
    std::thread stopping([&] { h_.server().stop(); });
    EXPECT_TRUE(h_.until([&] { return h_.advertiser.withdrawn() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(phone.send(ControlMessage::textInput("typed on")));
    EXPECT_EQ(phone.nextError(), "mac_permission_missing");
    EXPECT_TRUE(phone.client.waitForEnd());
    EXPECT_EQ(phone.client.closeReason().code, test::websocket::close_code::normal);
    stopping.join();
    EXPECT_EQ(h_.injector->commands().size(), 1u);
}

// Each command carries its phone's session, and each way a session ends tells the injector which
// one ended: its hang-up, a takeover, and its deletion from the trusted devices.
TEST_F(WebSocketServerTest, TheInjectorLearnsWhoseInputEachCommandIsAndWhenThatSessionEnds) {
    auto first = h_.trustedPhone("First");
    auto second = h_.trustedPhone("Second");
    ASSERT_TRUE(h_.resume(first, port_));
    ASSERT_TRUE(first.send(ControlMessage::mouseMove(1, 0)));
    expectServed(first);
    ASSERT_TRUE(second.handshake(port_));
    ASSERT_TRUE(second.next());  // busy
    ASSERT_TRUE(second.send(ControlMessage::takeover()));
    EXPECT_EQ(first.nextError(), "taken_over");
    ASSERT_TRUE(second.next());  // connected
    ASSERT_TRUE(second.send(ControlMessage::mouseMove(2, 0)));
    expectServed(second);
    const auto sessions = h_.injector->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_EQ(h_.injector->ended(), std::vector<UUID>{sessions[0]});

    h_.server().revoke(second.session.deviceId());
    EXPECT_TRUE(second.client.waitForEnd());
    ASSERT_TRUE(h_.until([&] { return h_.injector->ended().size() == 2; }));
    EXPECT_EQ(h_.injector->ended()[1], sessions[1]);

    auto third = h_.trustedPhone("Third");
    ASSERT_TRUE(h_.resume(third, port_));
    ASSERT_TRUE(third.send(ControlMessage::mouseMove(3, 0)));
    expectServed(third);
    ASSERT_TRUE(third.client.sendClose());
    ASSERT_TRUE(h_.until([&] { return h_.injector->ended().size() == 3; }));
    EXPECT_EQ(h_.injector->ended()[2], h_.injector->sessions().back());
    EXPECT_EQ(h_.injector->stops(), 0);
}

TEST_F(WebSocketServerTest, SecondPhoneIsBusyUntilItTakesOver) {
    auto first = h_.trustedPhone("First");
    auto second = h_.trustedPhone("Second");
    ASSERT_TRUE(h_.resume(first, port_));

    ASSERT_TRUE(second.handshake(port_));
    const auto busy = second.next();
    ASSERT_TRUE(busy && busy->is<MacMessage::Busy>());
    EXPECT_EQ(busy->as<MacMessage::Busy>()->holder, "First");
    expectServed(first);

    ASSERT_TRUE(second.send(ControlMessage::takeover()));
    EXPECT_EQ(first.nextError(), "taken_over");
    EXPECT_TRUE(first.client.waitForEnd());
    const auto connected = second.next();
    ASSERT_TRUE(connected && connected->is<MacMessage::Connected>());

    // The first phone never showed as gone: the desktop went straight from one to the other.
    ASSERT_TRUE(h_.until([&] { return h_.model.devices.back() == "Second"; }));
    EXPECT_EQ(h_.model.devices, (std::vector<std::optional<std::string>>{"First", "Second"}));
    EXPECT_EQ(h_.logCount("Vantorel: device disconnected"), 0);

    // The second phone is the active one: its input and its clipboard arrive.
    ASSERT_TRUE(second.send(ControlMessage::mouseMove(1, 1)));
    ASSERT_TRUE(second.send(ControlMessage::clipboardSync("from second")));
    expectServed(second);
    EXPECT_EQ(h_.injector->commands(), std::vector<InputCommand>{InputCommand::move(1, 1)});
    ASSERT_TRUE(h_.until([&] { return !h_.pasteboard.writes.empty(); }));
    EXPECT_EQ(h_.pasteboard.writes, std::vector<std::string>{"from second"});
}

TEST_F(WebSocketServerTest, RevokeEndsEverySessionOfTheDevice) {
    auto holder = h_.trustedPhone("Holder");
    ASSERT_TRUE(h_.resume(holder, port_));
    // The same phone twice, both waiting behind the holder.
    const auto identity = h_.trustedIdentity("Twice");
    const auto& raw = identity.publicKey().raw();
    const auto deviceId = deriveDeviceId(raw);
    TestPhone a(identity, Hello::Mode::resume, "Twice", h_.pump());
    TestPhone b(identity, Hello::Mode::resume, "Twice", h_.pump());
    for (auto* phone : {&a, &b}) {
        ASSERT_TRUE(phone->handshake(port_));
        const auto busy = phone->next();
        ASSERT_TRUE(busy && busy->is<MacMessage::Busy>());
    }

    // A failing store changes nothing.
    h_.trust->failRemove = true;
    EXPECT_THROW(h_.server().revoke(deviceId), test::FallibleTrustStore::RemoveFailed);
    h_.trust->failRemove = false;
    EXPECT_TRUE(h_.trust->device(raw));

    h_.server().revoke(deviceId);
    EXPECT_FALSE(h_.trust->device(raw));
    EXPECT_TRUE(a.client.waitForEnd());
    EXPECT_TRUE(b.client.waitForEnd());
    EXPECT_EQ(h_.logCountStartingWith("Vantorel: revoked " + deviceId + ", closing session "), 2);
    expectServed(holder);

    // A device without a session only leaves the store.
    auto absent = h_.trustedPhone("Absent");
    const auto absentId = absent.session.deviceId();
    h_.server().revoke(absentId);
    EXPECT_EQ(h_.trust->all().size(), 1u);
    EXPECT_EQ(h_.logCountStartingWith("Vantorel: revoked "), 2);
    expectServed(holder);
}

TEST_F(WebSocketServerTest, PermissionLossReleasesHeldButtonsAndTellsThePhone) {
    auto phone = h_.trustedPhone("Pixel");
    ASSERT_TRUE(h_.resume(phone, port_));
    ASSERT_TRUE(phone.send(ControlMessage::mouseDown(MouseButton::left)));
    expectServed(phone);
    EXPECT_EQ(h_.injector->held(), std::set<MouseButton>{MouseButton::left});

    h_.permission = false;
    h_.server().setAccessibilityGranted(false);
    EXPECT_EQ(phone.nextError(), "mac_permission_missing");
    EXPECT_TRUE(h_.injector->held().empty());
    EXPECT_EQ(h_.injector->stops(), 1);  // everything waiting or in flight is dropped too

    h_.permission = true;
    h_.server().setAccessibilityGranted(true);
    const auto ok = phone.next();
    EXPECT_TRUE(ok && ok->is<MacMessage::MacPermissionOk>());
}

TEST_F(WebSocketServerTest, ApprovalAnsweredAfterThePhoneLeftIsDropped) {
    auto active = h_.trustedPhone("Active");
    ASSERT_TRUE(h_.resume(active, port_));
    ApprovalPresenting::Decide decide;
    UUID id;
    {
        auto phone = h_.newPhone("Leaver");
        ASSERT_TRUE(phone.handshake(port_));
        ASSERT_TRUE(h_.until([&] { return !h_.approval.requests.empty(); }));
        decide = h_.approval.requests.front().decide;
        id = h_.approval.requests.front().id;
    }
    // Its prompt is withdrawn when the phone goes.
    ASSERT_TRUE(h_.until([&] { return !h_.approval.cancelled.empty(); }));
    EXPECT_EQ(h_.approval.cancelled.front(), id);
    decide(true);
    expectServed(active);
    EXPECT_EQ(h_.trust->all().size(), 1u);
    EXPECT_EQ(h_.model.devices, (std::vector<std::optional<std::string>>{"Active"}));
}

TEST_F(WebSocketServerTest, ApprovedPhoneThatCannotBeStoredAlertsTheUser) {
    h_.trust->failAdd = true;
    auto phone = h_.newPhone("Pixel");
    ASSERT_TRUE(phone.handshake(port_));
    ASSERT_TRUE(h_.until([&] { return !h_.approval.requests.empty(); }));
    h_.approval.requests.front().decide(true);
    // The phone is told nothing; the user is.
    EXPECT_FALSE(phone.next());
    EXPECT_TRUE(phone.client.ended());
    ASSERT_TRUE(h_.until([&] { return !h_.model.alerts.empty(); }));
    EXPECT_EQ(h_.model.alerts,
              (std::vector<std::optional<std::string>>{"Could not save pairing. Please try again."}));
    EXPECT_TRUE(h_.logHas("Vantorel: approved pairing could not be saved to the trusted devices"));
    EXPECT_TRUE(h_.model.devices.empty());
    EXPECT_TRUE(h_.model.paired.empty());
}

// A phone that sends but never reads what comes back.
TEST_F(WebSocketServerTest, PhoneThatNeverReadsIsDroppedAtTheBacklogBound) {
    auto phone = h_.trustedPhone("Deaf");
    ASSERT_TRUE(h_.resume(phone, port_, 4096));
    // Asks for pongs and never reads one; a few thousand fill the small buffers.
    const auto line = "Vantorel: send backlog exceeded, dropping connection ";
    const auto dropped = [&] { return h_.logCountStartingWith(line) > 0; };
    for (int i = 0; i < 50000 && !dropped(); ++i) {
        if (!phone.send(ControlMessage::ping())) break;
    }
    ASSERT_TRUE(h_.until(dropped));
    ASSERT_TRUE(h_.until([&] { return h_.logHas("Vantorel: device disconnected"); }));
    EXPECT_EQ(h_.logCountStartingWith(line), 1);
    EXPECT_EQ(h_.logCount("Vantorel: device disconnected"), 1);
}

TEST_F(WebSocketServerTest, MessageOverTheLimitEndsTheConnection) {
    auto phone = h_.trustedPhone("Pixel");
    ASSERT_TRUE(h_.resume(phone, port_));
    ASSERT_TRUE(phone.client.sendBinary(Bytes(65537, 0)));
    EXPECT_TRUE(phone.client.waitForEnd());
    ASSERT_TRUE(h_.until([&] { return h_.model.devices.back() == std::nullopt; }));
}

TEST_F(WebSocketServerTest, SilentConnectionIsAbortedAtTheHandshakeDeadline) {
    auto active = h_.trustedPhone("Active");
    ASSERT_TRUE(h_.resume(active, port_));
    auto silent = h_.client();
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.connect(port_));
    ASSERT_TRUE(silent.waitForEnd(7s));
    const std::chrono::duration<double> after = std::chrono::steady_clock::now() - connectedAt;
    EXPECT_GE(after.count(), 4.9);
    EXPECT_LE(after.count(), 5.8);
    expectServed(active);
}

TEST_F(WebSocketServerTest, ThirdPendingHandshakeFromOneAddressEvictsTheOldest) {
    auto active = h_.trustedPhone("Active");
    ASSERT_TRUE(h_.resume(active, port_));
    auto oldest = h_.client();
    auto older = h_.client();
    ASSERT_TRUE(oldest.connect(port_));
    ASSERT_TRUE(older.connect(port_));
    auto newest = h_.newPhone("Newest");
    ASSERT_TRUE(newest.client.connect(port_));
    EXPECT_TRUE(oldest.waitForEnd());
    EXPECT_FALSE(older.ended());
    // The newest proceeds with its handshake.
    ASSERT_TRUE(newest.client.sendText(newest.session.hello()));
    const auto ack = newest.client.read();
    ASSERT_TRUE(ack && ack->text);
    EXPECT_NO_THROW((void)newest.session.receiveHelloAck(ack->asText()));
    expectServed(active);
}

}  // namespace
}  // namespace vantorel
