// The active phase of a Session, the wait of a second phone, the timers and the calls the server
// makes from outside, and what every state does when the connection ends.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "session_fixture.hpp"
#include "vantorel/clipboard_sync.hpp"

namespace vantorel::testing {
namespace {

using ::testing::Optional;

class SessionActiveTest : public SessionTest {
  protected:
    X25519PrivateKey annKey = X25519PrivateKey::generate();
    X25519PrivateKey bobKey = X25519PrivateKey::generate();

    // Bob resumes while Ann is active and waits, told who has the desktop.
    Conversation busyBob() {
        trustPhone(bobKey, "Bob");
        Conversation bob = connect(bobKey, Hello::Mode::resume, "Bob");
        bob.handshake();
        const Lines confirmed = bob.seen(bob.confirm());
        EXPECT_THAT(confirmed, ElementsAre("confirmed", R"(frame {"type":"busy","holder":"Ann"})"));
        return bob;
    }
};

TEST_F(SessionActiveTest, SamePhoneTwiceKicksTheOldSession) {
    Conversation old = activePhone(annKey, "Ann");

    Conversation fresh = connect(annKey, Hello::Mode::resume, "Ann");
    fresh.handshake();
    EXPECT_THAT(
        fresh.seen(fresh.confirm()),
        ElementsAre("confirmed", "kick " + old.session->id().uuidString(), kConnected, "connected Ann"));

    // No disconnection is reported: the phone is still there, on its new connection.
    EXPECT_THAT(old.seen(old.session->takenOver()), ElementsAre(kTakenOver, "close"));
    EXPECT_THAT(old.receive(Inbound::closed()), IsEmpty());
    EXPECT_FALSE(activeSlotFree());
    EXPECT_THAT(fresh.seen(fresh.send(ControlMessage::ping())), ElementsAre(kPong));
}

// A library failing right after the arbiter handed this session the slot: the permission query
// here, at the end of the activation. The server must still carry out the kick of the session
// that lost the slot, or that one goes on injecting while the arbiter names nobody.
TEST_F(SessionActiveTest, AFailureAfterTheSlotChangedHandsStillKicksTheDisplacedSession) {
    const auto failingPermission = []() -> bool { throw std::runtime_error("permission query failed"); };
    const auto failingSession = [&] {
        return std::make_unique<Session>(UUID::random(), "Studio", macKey, trust, arbiter,
                                         [c = clock] { return *c; }, failingPermission);
    };
    {
        // The same phone again replaces its old session.
        Conversation old = activePhone(annKey, "Ann");
        Conversation fresh{PhoneSession(annKey, Hello::Mode::resume, "Ann"), failingSession()};
        fresh.handshake();
        EXPECT_THAT(fresh.seen(fresh.confirm()),
                    ElementsAre("confirmed", "kick " + old.session->id().uuidString(), kConnected,
                                "connected Ann", "close", "disconnected"));
        EXPECT_THAT(old.seen(old.session->takenOver()), ElementsAre(kTakenOver, "close"));
        EXPECT_TRUE(activeSlotFree());
    }
    {
        // A waiting phone takes over.
        Conversation ann = activePhone(annKey, "Ann");
        trustPhone(bobKey, "Bob");
        Conversation bob{PhoneSession(bobKey, Hello::Mode::resume, "Bob"), failingSession()};
        bob.handshake();
        ASSERT_THAT(bob.seen(bob.confirm()), ElementsAre("confirmed", R"(frame {"type":"busy","holder":"Ann"})"));
        EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())),
                    ElementsAre("kick " + ann.session->id().uuidString(), kConnected, "connected Bob", "close",
                                "disconnected"));
        EXPECT_THAT(ann.seen(ann.session->takenOver()), ElementsAre(kTakenOver, "close"));
        EXPECT_TRUE(activeSlotFree());
    }
}

TEST_F(SessionActiveTest, SecondPhoneWaitsThenTakesOver) {
    Conversation ann = activePhone(annKey, "Ann");
    Conversation bob = busyBob();

    advance(59.9);
    EXPECT_THAT(bob.session->tick(), IsEmpty());
    EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())),
                ElementsAre("kick " + ann.session->id().uuidString(), kConnected, "connected Bob"));
    EXPECT_THAT(ann.seen(ann.session->takenOver()), ElementsAre(kTakenOver, "close"));
    // The busy timer is over for the new holder.
    advance(10);
    EXPECT_THAT(bob.session->tick(), IsEmpty());
    EXPECT_THAT(bob.session->deviceId(), Optional(bob.phone.deviceId()));
}

TEST_F(SessionActiveTest, BusyPhoneIsClosedAfterSixtySeconds) {
    Conversation ann = activePhone(annKey, "Ann");
    Conversation bob = busyBob();
    advance(59.9);
    EXPECT_THAT(bob.session->tick(), IsEmpty());
    advance(0.1);
    EXPECT_THAT(bob.session->tick(), ElementsAre(Outbound::close()));
    // Ann keeps the desktop.
    EXPECT_THAT(ann.seen(ann.send(ControlMessage::ping())), ElementsAre(kPong));
}

TEST_F(SessionActiveTest, TakeoverAfterTheActivePhoneLeftKicksNobody) {
    Conversation ann = activePhone(annKey, "Ann");
    Conversation bob = busyBob();
    EXPECT_THAT(ann.receive(Inbound::closed()), ElementsAre(Outbound::deviceDisconnected()));
    EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())), ElementsAre(kConnected, "connected Bob"));
}

TEST_F(SessionActiveTest, BusyPhoneMayOnlyAskToTakeOver) {
    Conversation ann = activePhone(annKey, "Ann");
    {
        Conversation bob = busyBob();
        EXPECT_THAT(bob.seen(bob.send(ControlMessage::ping())), ElementsAre(kProtocolError, "close"));
    }
    {
        Conversation bob = busyBob();
        EXPECT_THAT(bob.seen(bob.sendFrame(bob.phone.sealPlaintext(bytesOf("{}")))),
                    ElementsAre(kProtocolError, "close"));
    }
    {
        Conversation bob = busyBob();
        EXPECT_THAT(bob.sendFrame(Bytes(40, 7)), ElementsAre(Outbound::close()));
    }
    {
        Conversation bob = busyBob();
        EXPECT_THAT(bob.sendText(R"({"type":"takeover"})"), ElementsAre(Outbound::close()));
    }
    {
        // Revoked while it waited.
        Conversation bob = busyBob();
        trust->remove(bob.phone.deviceId());
        EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())), ElementsAre(kNotPaired, "close"));
    }
    EXPECT_THAT(ann.seen(ann.send(ControlMessage::ping())), ElementsAre(kPong));
}

TEST_F(SessionActiveTest, InputWaitsForThePermissionWhileClipboardPasses) {
    *permission = false;
    trustPhone(annKey, "Ann");
    Conversation ann = connect(annKey, Hello::Mode::resume, "Ann");
    ann.handshake();
    EXPECT_THAT(ann.seen(ann.confirm()),
                ElementsAre("confirmed", kConnected, "connected Ann", kPermissionMissing));

    const ControlMessage move = ControlMessage::mouseMove(3, 4);
    EXPECT_THAT(ann.send(move), IsEmpty());
    EXPECT_THAT(ann.send(ControlMessage::keyPress("a")), IsEmpty());
    EXPECT_THAT(ann.send(ControlMessage::clipboardSync("copied")),
                ElementsAre(Outbound::clipboardFromPhone("copied")));

    *permission = true;
    EXPECT_THAT(ann.seen(ann.session->permissionChanged(true)), ElementsAre(kPermissionOk));
    EXPECT_THAT(ann.session->permissionChanged(true), IsEmpty());
    EXPECT_THAT(ann.send(move), ElementsAre(Outbound::input({InputCommand::move(3, 4)})));

    // Lost without a change report: the next input finds out, and tells the phone once.
    *permission = false;
    EXPECT_THAT(ann.seen(ann.send(move)), ElementsAre(kPermissionMissing));
    EXPECT_THAT(ann.send(move), IsEmpty());
    EXPECT_THAT(ann.session->permissionChanged(false), IsEmpty());
    // Text that makes no command says nothing, even about the permission.
    *permission = true;
    EXPECT_THAT(ann.send(ControlMessage::textInput("")), IsEmpty());
    EXPECT_THAT(ann.seen(ann.send(move)), ElementsAre(kPermissionOk, "input 1"));
}

// The change report is the news: the query may not have caught up with it yet.
TEST_F(SessionActiveTest, PermissionChangeGoesByItsArgument) {
    Conversation ann = activePhone(annKey, "Ann");
    EXPECT_THAT(ann.seen(ann.session->permissionChanged(false)), ElementsAre(kPermissionMissing));
    *permission = false;
    EXPECT_THAT(ann.seen(ann.session->permissionChanged(true)), ElementsAre(kPermissionOk));
}

TEST_F(SessionActiveTest, ActiveSessionAnswersPingDropsBadMessagesAndPassesInput) {
    Conversation ann = activePhone(annKey, "Ann");
    EXPECT_THAT(ann.seen(ann.send(ControlMessage::ping())), ElementsAre(kPong));
    // Dropped, the session stays: a message that does not decode, a key that does not exist.
    EXPECT_THAT(ann.sendFrame(ann.phone.sealPlaintext(bytesOf(R"({"type":"launch_missiles"})"))), IsEmpty());
    EXPECT_THAT(ann.send(ControlMessage::keyPress("no_such_key")), IsEmpty());
    EXPECT_THAT(ann.send(ControlMessage::mouseClick(MouseButton::right)),
                ElementsAre(Outbound::input({InputCommand::click(MouseButton::right, 1)})));
    EXPECT_FALSE(activeSlotFree());
}

TEST_F(SessionActiveTest, HandshakeMessagesInTheActivePhaseClose) {
    for (const ControlMessage& misplaced : {ControlMessage::confirm(), ControlMessage::takeover()}) {
        Conversation ann = activePhone(annKey, "Ann");
        EXPECT_THAT(ann.seen(ann.send(misplaced)), ElementsAre(kProtocolError, "close", "disconnected"));
        EXPECT_TRUE(activeSlotFree());
    }
}

TEST_F(SessionActiveTest, FrameThatDoesNotOpenOrTextClosesSilently) {
    const std::vector<std::function<Inbound(Conversation&)>> events = {
        [](Conversation&) { return Inbound::binary(Bytes(10, 0)); },
        [](Conversation& c) {
            Bytes frame = c.phone.seal(ControlMessage::ping());
            frame[9] ^= 0x40;
            return Inbound::binary(frame);
        },
        [](Conversation& c) {
            (void)c.phone.seal(ControlMessage::ping());  // skipped: the next counter is not the one expected
            return Inbound::binary(c.phone.seal(ControlMessage::ping()));
        },
        [](Conversation&) { return Inbound::text(R"({"type":"ping"})"); },
    };
    for (const auto& event : events) {
        Conversation ann = activePhone(annKey, "Ann");
        EXPECT_THAT(ann.receive(event(ann)), ElementsAre(Outbound::close(), Outbound::deviceDisconnected()));
        EXPECT_TRUE(activeSlotFree());
    }
}

TEST_F(SessionActiveTest, ClipboardGoesToTheActivePhoneOnlyWhenItFits) {
    Conversation ann = activePhone(annKey, "Ann");
    EXPECT_THAT(ann.seen(ann.session->sendClipboard("a \"quoted\" line\n")),
                ElementsAre(R"(frame {"type":"clipboard_sync","text":"a \"quoted\" line\n"})"));
    EXPECT_THAT(ann.session->sendClipboard(std::string(ClipboardSync::maxMessageBytes, 'x')), IsEmpty());
    EXPECT_THAT(ann.seen(ann.send(ControlMessage::ping())), ElementsAre(kPong));

    Conversation bob = busyBob();
    EXPECT_THAT(bob.session->sendClipboard("secret"), IsEmpty());
}

// ---- Every state: the connection ends, the desktop revokes, calls out of place ------------

enum class Stage { waitHello, waitReveal, waitConfirm, awaitApproval, busy, active, closed };

struct StageCase {
    const char* label;
    Stage stage;
    std::vector<Outbound> onClosed;   // the result of the closed event
    std::vector<Outbound> onRevoked;  // the result of revoked()
};

const StageCase kStageCases[] = {
    {"WaitHello", Stage::waitHello, {}, {Outbound::close()}},
    {"WaitReveal", Stage::waitReveal, {}, {Outbound::close()}},
    {"WaitConfirm", Stage::waitConfirm, {}, {Outbound::close()}},
    {"AwaitApproval",
     Stage::awaitApproval,
     {Outbound::cancelApproval()},
     {Outbound::cancelApproval(), Outbound::close()}},
    {"Busy", Stage::busy, {}, {Outbound::close()}},
    {"Active",
     Stage::active,
     {Outbound::deviceDisconnected()},
     {Outbound::close(), Outbound::deviceDisconnected()}},
    {"Closed", Stage::closed, {}, {}},
};

class SessionStage : public SessionActiveTest, public ::testing::WithParamInterface<StageCase> {
  protected:
    std::optional<Conversation> ann;  // holds the active slot in the busy stage
    std::string reveal;               // the phone's reveal, not yet sent, in the waitReveal stage

    Conversation reach(Stage stage) {
        switch (stage) {
            case Stage::waitHello:
                return connect(bobKey, Hello::Mode::pair, "Bob");
            case Stage::waitReveal: {
                Conversation c = connect(bobKey, Hello::Mode::pair, "Bob");
                reveal = c.phone.receiveHelloAck(c.hello().at(0).as<Outbound::SendText>()->text);
                return c;
            }
            case Stage::waitConfirm: {
                Conversation c = connect(bobKey, Hello::Mode::pair, "Bob");
                c.handshake();
                return c;
            }
            case Stage::awaitApproval:
                return awaitingApproval(bobKey, "Bob");
            case Stage::busy:
                ann.emplace(activePhone(annKey, "Ann"));
                return busyBob();
            case Stage::active:
                return activePhone(bobKey, "Bob");
            case Stage::closed: {
                Conversation c = activePhone(bobKey, "Bob");
                c.session->revoked();
                return c;
            }
        }
        return connect(bobKey, Hello::Mode::pair, "Bob");
    }

    // Bob's session takes its next step as if nothing had happened in between.
    void proceed(Stage stage, Conversation& bob) {
        switch (stage) {
            case Stage::waitHello: {
                const Actions answer = bob.hello();
                ASSERT_EQ(answer.size(), 1u);
                EXPECT_TRUE(answer[0].is<Outbound::SendText>());
                return;
            }
            case Stage::waitReveal:
                EXPECT_THAT(bob.sendText(reveal), IsEmpty());
                [[fallthrough]];
            case Stage::waitConfirm:
                EXPECT_THAT(bob.seen(bob.confirm()), ElementsAre("confirmed", "approve Bob " + bob.phone.sas()));
                return;
            case Stage::awaitApproval:
                EXPECT_THAT(bob.seen(bob.session->approvalDecided(true)),
                            ElementsAre(kApproved, kConnected, "connected Bob"));
                return;
            case Stage::busy:
                EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())),
                            ElementsAre("kick " + ann->session->id().uuidString(), kConnected, "connected Bob"));
                return;
            case Stage::active:
                EXPECT_THAT(bob.seen(bob.send(ControlMessage::ping())), ElementsAre(kPong));
                return;
            case Stage::closed:
                return;
        }
    }

    // What the slots look like when Bob's session has gone.
    void expectNothingHeld() {
        EXPECT_TRUE(pairingSlotFree());
        if (ann) {
            EXPECT_FALSE(activeSlotFree());  // still Ann's
        } else {
            EXPECT_TRUE(activeSlotFree());
        }
    }
};

TEST_P(SessionStage, ClosedEventReportsOnlyWhatTheServerMustUndo) {
    Conversation bob = reach(GetParam().stage);
    EXPECT_EQ(bob.receive(Inbound::closed()), GetParam().onClosed);
    expectNothingHeld();
    EXPECT_THAT(bob.receive(Inbound::closed()), IsEmpty());
}

TEST_P(SessionStage, RevokedClosesOnce) {
    Conversation bob = reach(GetParam().stage);
    EXPECT_EQ(bob.session->revoked(), GetParam().onRevoked);
    expectNothingHeld();
    EXPECT_THAT(bob.session->revoked(), IsEmpty());
}

TEST_P(SessionStage, CallsOutOfPlaceChangeNothing) {
    const Stage stage = GetParam().stage;
    Conversation bob = reach(stage);
    const auto stored = trust->all();
    if (stage != Stage::awaitApproval) {
        EXPECT_THAT(bob.session->approvalDecided(true), IsEmpty());
    }
    if (stage != Stage::awaitApproval && stage != Stage::busy) {
        EXPECT_THAT(bob.session->tick(), IsEmpty());
    }
    if (stage != Stage::active) {
        EXPECT_THAT(bob.session->takenOver(), IsEmpty());
        EXPECT_THAT(bob.session->permissionChanged(false), IsEmpty());
        EXPECT_THAT(bob.session->sendClipboard("text"), IsEmpty());
    }
    EXPECT_EQ(trust->all(), stored);
    // Nothing was torn down behind an empty list either.
    proceed(stage, bob);
}

TEST_P(SessionStage, AfterTheEndEveryEventIsIgnored) {
    Conversation bob = reach(GetParam().stage);
    bob.receive(Inbound::closed());
    const bool keys = bob.phone.hasKeys();
    EXPECT_THAT(bob.receive(Inbound::text(bob.phone.hello())), IsEmpty());
    if (keys) {
        EXPECT_THAT(bob.send(ControlMessage::ping()), IsEmpty());
    }
    EXPECT_THAT(bob.session->approvalDecided(true), IsEmpty());
    advance(1000);
    EXPECT_THAT(bob.session->tick(), IsEmpty());
    EXPECT_THAT(bob.session->takenOver(), IsEmpty());
    EXPECT_THAT(bob.session->permissionChanged(true), IsEmpty());
    EXPECT_THAT(bob.session->sendClipboard("text"), IsEmpty());
    EXPECT_THAT(bob.session->revoked(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Session, SessionStage, ::testing::ValuesIn(kStageCases),
                         [](const auto& row) { return std::string(row.param.label); });

TEST_F(SessionActiveTest, MessagesWhileTheUserDecidesEndThePairing) {
    {
        Conversation c = awaitingApproval(bobKey, "Bob");
        EXPECT_THAT(c.seen(c.send(ControlMessage::ping())),
                    ElementsAre(kProtocolError, "cancelApproval", "close"));
    }
    advance(Arbiter::window);
    {
        Conversation c = awaitingApproval(bobKey, "Bob");
        EXPECT_THAT(c.sendFrame(Bytes(30, 1)), ElementsAre(Outbound::cancelApproval(), Outbound::close()));
    }
    advance(Arbiter::window);
    {
        Conversation c = awaitingApproval(bobKey, "Bob");
        EXPECT_THAT(c.sendText("{}"), ElementsAre(Outbound::cancelApproval(), Outbound::close()));
        EXPECT_TRUE(pairingSlotFree());
    }
}

TEST_F(SessionActiveTest, ApprovedPhoneFindsAnotherPhoneActive) {
    Conversation ann = activePhone(annKey, "Ann");
    Conversation bob = awaitingApproval(bobKey, "Bob");
    EXPECT_THAT(bob.seen(bob.session->approvalDecided(true)),
                ElementsAre(kApproved, R"(frame {"type":"busy","holder":"Ann"})"));
    EXPECT_THAT(bob.seen(bob.send(ControlMessage::takeover())),
                ElementsAre("kick " + ann.session->id().uuidString(), kConnected, "connected Bob"));
}

TEST_F(SessionActiveTest, DroppedSessionGivesBackItsSlots) {
    {
        Conversation ann = activePhone(annKey, "Ann");
        Conversation bob = awaitingApproval(bobKey, "Bob");
    }
    EXPECT_TRUE(activeSlotFree());
    EXPECT_TRUE(pairingSlotFree());
}

}  // namespace
}  // namespace vantorel::testing
