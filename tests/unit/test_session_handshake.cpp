// The handshake and pairing of a Session, driven by a phone: hello, hello-ack, reveal, confirm,
// then resume or the user's approval.

#include <functional>
#include <string>
#include <vector>

#include "session_fixture.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/reveal.hpp"
#include "vantorel/unavailable_trust_store.hpp"

namespace vantorel::testing {
namespace {

using ::testing::Optional;

class SessionHandshakeTest : public SessionTest {
  protected:
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
};

TEST_F(SessionHandshakeTest, PairApprovedStoresThePhoneAndActivatesIt) {
    Conversation c = connect(phoneKey, Hello::Mode::pair, "  Pixel\t\u00077  ");

    const Actions helloAnswer = c.hello();
    ASSERT_EQ(helloAnswer.size(), 1u);
    const auto& ackText = helloAnswer[0].as<Outbound::SendText>()->text;
    const HelloAck ack = HelloAck::decode(std::string_view(ackText));
    EXPECT_EQ(ack.v, 1);
    EXPECT_EQ(ack.name, "Studio");
    EXPECT_EQ(ack.os, "macos");
    EXPECT_EQ(ack.s, macKey.publicKey().raw());
    EXPECT_EQ(ack.id, Handshake::macId(macKey.publicKey()));
    EXPECT_THAT(c.sendText(c.phone.receiveHelloAck(ackText)), IsEmpty());

    // The prompt shows the cleaned name and the same code as the phone.
    ASSERT_EQ(c.phone.sas().size(), 6u);
    EXPECT_THAT(c.seen(c.confirm()), ElementsAre("confirmed", "approve Pixel 7 " + c.phone.sas()));
    EXPECT_EQ(c.session->deviceId(), std::nullopt);

    advance(3);
    EXPECT_THAT(c.seen(c.session->approvalDecided(true)),
                ElementsAre(kApproved, kConnected, "connected Pixel 7"));

    const auto& raw = phoneKey.publicKey().raw();
    const std::string id = Handshake::macId(phoneKey.publicKey());
    EXPECT_EQ(id, c.phone.deviceId());
    EXPECT_THAT(c.session->deviceId(), Optional(id));
    EXPECT_THAT(trust->all(),
                ElementsAre(TrustedDevice{id, "Pixel 7", Bytes(raw.begin(), raw.end()), kStart + 3}));
    EXPECT_TRUE(pairingSlotFree());
    EXPECT_FALSE(activeSlotFree());
}

TEST_F(SessionHandshakeTest, ThreeDenialsBlockTheKeyWithoutAnotherPrompt) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Conversation c = awaitingApproval(phoneKey);
        // No cancelApproval: the prompt has been answered.
        EXPECT_THAT(c.seen(c.session->approvalDecided(false)), ElementsAre(kDenied, "close"));
        advance(1);
    }
    EXPECT_THAT(trust->all(), IsEmpty());

    Conversation blocked = connect(phoneKey, Hello::Mode::pair);
    blocked.handshake();
    EXPECT_THAT(blocked.seen(blocked.confirm()), ElementsAre("confirmed", kRateLimited, "close"));
    EXPECT_TRUE(pairingSlotFree());

    // Another phone is not affected by the block.
    Conversation other = awaitingApproval(X25519PrivateKey::generate(), "Other");
}

TEST_F(SessionHandshakeTest, ApprovalTimesOutAtSixtySeconds) {
    Conversation c = awaitingApproval(phoneKey);
    advance(59.9);
    EXPECT_THAT(c.session->tick(), IsEmpty());
    EXPECT_FALSE(pairingSlotFree());

    advance(0.1);
    EXPECT_THAT(c.seen(c.session->tick()), ElementsAre("cancelApproval", kTimedOut, "close"));
    EXPECT_TRUE(pairingSlotFree());
    // The user's late answer changes nothing.
    EXPECT_THAT(c.session->approvalDecided(true), IsEmpty());
    EXPECT_THAT(trust->all(), IsEmpty());
}

TEST_F(SessionHandshakeTest, StoringTheApprovedPhoneFailsWithoutTellingThePhone) {
    Conversation c{PhoneSession(phoneKey, Hello::Mode::pair, "Pixel"),
                   makeSession(std::make_shared<UnavailableTrustStore>())};
    c.handshake();
    ASSERT_THAT(c.seen(c.confirm()), ElementsAre("confirmed", "approve Pixel " + c.phone.sas()));
    EXPECT_THAT(c.seen(c.session->approvalDecided(true)), ElementsAre("storeFailed", "close"));
    EXPECT_EQ(c.session->deviceId(), std::nullopt);
    EXPECT_TRUE(activeSlotFree());
    EXPECT_TRUE(pairingSlotFree());
}

TEST_F(SessionHandshakeTest, ResumeOfATrustedPhoneUsesItsStoredEntry) {
    const auto& raw = phoneKey.publicKey().raw();
    trust->add(TrustedDevice{"0123456789abcdef", " Ann's\u200b phone ", Bytes(raw.begin(), raw.end()), 1.0});
    advance(5);

    Conversation c = connect(phoneKey, Hello::Mode::resume, "whatever the phone says now");
    c.handshake();
    EXPECT_THAT(c.seen(c.confirm()), ElementsAre("confirmed", kConnected, "connected Ann's phone"));
    EXPECT_THAT(c.session->deviceId(), Optional(std::string("0123456789abcdef")));
    // The arbiter knows the device by the stored id too: another session under that id replaces it.
    EXPECT_EQ(arbiter->requestActive(UUID::random(), "0123456789abcdef", "probe").kind,
              Arbiter::Admission::Kind::replaced);
    EXPECT_THAT(trust->all()[0].lastSeen, Optional(kStart + 5));
    // A resume takes no pairing slot.
    EXPECT_TRUE(pairingSlotFree());
}

TEST_F(SessionHandshakeTest, ResumeOfAnUnknownPhoneIsToldNotPairedAfterTheKeyExchange) {
    Conversation c = connect(phoneKey, Hello::Mode::resume);
    c.handshake();
    EXPECT_THAT(c.seen(c.confirm()), ElementsAre("confirmed", kNotPaired, "close"));
    EXPECT_EQ(c.session->deviceId(), std::nullopt);
}

TEST_F(SessionHandshakeTest, OnePairingAtATimeWhileResumesPass) {
    Conversation first = connect(phoneKey, Hello::Mode::pair, "First");
    ASSERT_EQ(first.hello().size(), 1u);

    Conversation second = connect(X25519PrivateKey::generate(), Hello::Mode::pair, "Second");
    EXPECT_THAT(second.seen(second.hello()),
                ElementsAre(R"(text {"type":"error","code":"busy_pairing"})", "close"));

    Conversation third = connect(X25519PrivateKey::generate(), Hello::Mode::resume, "Third");
    const Actions ack = third.hello();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_TRUE(ack[0].is<Outbound::SendText>());

    // The first pairing ends with its connection, and the slot with it.
    EXPECT_THAT(first.receive(Inbound::closed()), IsEmpty());
    EXPECT_TRUE(pairingSlotFree());
}

TEST_F(SessionHandshakeTest, TenPairingStartsAMinuteThenLimited) {
    for (std::size_t i = 0; i < Arbiter::pairingBudget; ++i) {
        Conversation c = connect(X25519PrivateKey::generate(), Hello::Mode::pair);
        ASSERT_EQ(c.hello().size(), 1u);
        c.receive(Inbound::closed());
    }
    Conversation limited = connect(phoneKey, Hello::Mode::pair);
    EXPECT_THAT(limited.seen(limited.hello()),
                ElementsAre(R"(text {"type":"error","code":"pairing_limited"})", "close"));

    advance(Arbiter::window);
    Conversation later = connect(phoneKey, Hello::Mode::pair);
    EXPECT_EQ(later.hello().size(), 1u);
}

// ---- Hello refusals ------------------------------------------------------------------------

const std::string kCommit = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::string hello(const std::string& v, const std::string& mode = R"("pair")",
                  const std::string& name = R"("Pixel")", const std::string& commit = "\"" + kCommit + "\"") {
    return R"({"type":"hello","v":)" + v + R"(,"mode":)" + mode + R"(,"name":)" + name + R"(,"commit":)" +
           commit + "}";
}

// A well-formed hello padded with an unknown key to exactly `size` bytes.
std::string helloOfSize(std::size_t size) {
    const std::string head =
        R"({"type":"hello","v":1,"mode":"pair","name":"Pixel","commit":")" + kCommit + R"(","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

enum class Answer { helloAck, silentClose, protocolError, versionMismatch };

struct HelloCase {
    const char* label;
    Inbound event;
    Answer answer;
};

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

Inbound text(const std::string& s) {
    return Inbound::textBytes(bytesOf(s));
}

const HelloCase kHelloCases[] = {
    {"WellFormed", text(hello("1")), Answer::helloAck},
    {"AsTextEvent", Inbound::text(hello("1")), Answer::helloAck},
    {"VersionAsWholeFloat", text(hello("1.0")), Answer::helloAck},
    {"ExactlyTheSizeLimit", text(helloOfSize(4096)), Answer::helloAck},
    {"NameOf64UTF16Units", text(hello("1", R"("pair")", quoted(repeated("x", 64)))), Answer::helloAck},
    {"EmojiNameOf64UTF16Units", text(hello("1", R"("pair")", quoted(repeated("\U0001F600", 32)))),
     Answer::helloAck},
    {"OneByteOverTheLimit", text(helloOfSize(4097)), Answer::silentClose},
    {"NotUTF8", Inbound::textBytes(Bytes{'{', 0xFF, '}'}), Answer::silentClose},
    {"BinaryMessage", Inbound::binary(bytesOf(hello("1"))), Answer::protocolError},
    {"NotJSON", text("hello"), Answer::protocolError},
    {"JSONArray", text("[]"), Answer::protocolError},
    {"OtherType", text(R"({"type":"reveal","v":1,"mode":"pair","name":"P","commit":"x"})"),
     Answer::protocolError},
    {"TypeMissing", text(R"({"v":1,"mode":"pair","name":"P","commit":"x"})"), Answer::protocolError},
    {"VersionTrue", text(hello("true")), Answer::protocolError},
    {"VersionFraction", text(hello("1.5")), Answer::protocolError},
    {"VersionAsString", text(hello(R"("1")")), Answer::protocolError},
    {"ModeMissing", text(R"({"type":"hello","v":1,"name":"P","commit":")" + kCommit + "\"}"),
     Answer::protocolError},
    {"NameNotAString", text(hello("1", R"("pair")", "7")), Answer::protocolError},
    {"CommitNotAString", text(hello("1", R"("pair")", R"("P")", "null")), Answer::protocolError},
    {"VersionTwoWithBadMembers", text(hello("2", R"("PAIR")", R"("")", R"("not base64")")),
     Answer::versionMismatch},
    {"VersionTwoAsFloat", text(hello("2.0")), Answer::versionMismatch},
    {"VersionZero", text(hello("0")), Answer::versionMismatch},
    {"VersionTwoButModeNotAString", text(hello("2", "1")), Answer::protocolError},
    {"ModeCapitalised", text(hello("1", R"("Pair")")), Answer::protocolError},
    {"CommitNotCanonical", text(hello("1", R"("pair")", R"("P")", R"("AAAA")")), Answer::protocolError},
    {"EmptyName", text(hello("1", R"("pair")", R"("")")), Answer::protocolError},
    {"NameOf65UTF16Units", text(hello("1", R"("pair")", quoted(repeated("x", 65)))), Answer::protocolError},
    {"EmojiNameOf66UTF16Units", text(hello("1", R"("pair")", quoted(repeated("\U0001F600", 33)))),
     Answer::protocolError},
    {"NameOnlySpacesAndControls", text(hello("1", R"("pair")", R"(" \t \u0007 \n ")")),
     Answer::protocolError},
};

class HelloRefusal : public SessionTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloRefusal, AnswersAsTheHelloDeserves) {
    const HelloCase& row = GetParam();
    const std::unique_ptr<Session> session = makeSession();
    const Actions actions = session->receive(row.event);
    switch (row.answer) {
        case Answer::helloAck:
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_NO_THROW((void)HelloAck::decode(std::string_view(actions[0].as<Outbound::SendText>()->text)));
            EXPECT_FALSE(pairingSlotFree());
            return;
        case Answer::silentClose:
            EXPECT_THAT(actions, ElementsAre(Outbound::close()));
            break;
        case Answer::protocolError:
            EXPECT_THAT(actions,
                        ElementsAre(Outbound::sendText(R"({"type":"error","code":"protocol_error"})"),
                                    Outbound::close()));
            break;
        case Answer::versionMismatch:
            EXPECT_THAT(
                actions,
                ElementsAre(Outbound::sendText(R"({"type":"error","code":"version_mismatch","min":1})"),
                            Outbound::close()));
            break;
    }
    // A refused hello holds no pairing slot, spent none of the pairing budget, and hears nothing
    // more.
    EXPECT_TRUE(wholePairingBudgetLeft());
    EXPECT_THAT(session->receive(text(hello("1"))), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Session, HelloRefusal, ::testing::ValuesIn(kHelloCases),
                         [](const auto& row) { return std::string(row.param.label); });

// ---- Reveal and confirmation refusals: all silent -------------------------------------------

TEST_F(SessionHandshakeTest, RevealRefusalsCloseSilentlyAndFreeThePairingSlot) {
    const X25519PrivateKey otherKey = X25519PrivateKey::generate();
    const X25519PrivateKey otherEphemeral = X25519PrivateKey::generate();
    const auto revealOf = [](const X25519PublicKey::Raw& s, const X25519PublicKey::Raw& e) {
        Reveal reveal;
        reveal.s = s;
        reveal.e = e;
        return Inbound::textBytes(reveal.encode());
    };
    X25519PublicKey::Raw zero{};
    X25519PublicKey::Raw notCanonical;
    notCanonical.fill(0xFF);

    struct Row {
        const char* label;
        std::function<Inbound(Conversation&)> reveal;
    };
    const std::vector<Row> rows = {
        {"keys of another phone",
         [&](Conversation&) {
             return revealOf(otherKey.publicKey().raw(), otherEphemeral.publicKey().raw());
         }},
        {"own keys swapped",
         [&](Conversation& c) {
             return revealOf(c.phone.ephemeralPublicKey().raw(), c.phone.staticPublicKey().raw());
         }},
        {"not canonical",
         [&](Conversation& c) { return revealOf(notCanonical, c.phone.ephemeralPublicKey().raw()); }},
        {"binary", [&](Conversation&) { return Inbound::binary(Bytes(24, 0)); }},
        {"not a reveal", [&](Conversation&) { return text(hello("1")); }},
        {"too long",
         [&](Conversation& c) {
             Reveal r;
             r.s = c.phone.staticPublicKey().raw();
             r.e = c.phone.ephemeralPublicKey().raw();
             std::string t = textOf(r.encode());
             t.insert(1, R"("pad":")" + std::string(4096, 'x') + "\",");
             return text(t);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        advance(Arbiter::window);  // a fresh pairing budget for every row
        Conversation c = connect(phoneKey, Hello::Mode::pair);
        const Actions ack = c.hello();
        ASSERT_EQ(ack.size(), 1u);
        c.phone.receiveHelloAck(ack[0].as<Outbound::SendText>()->text);
        EXPECT_THAT(c.receive(row.reveal(c)), ElementsAre(Outbound::close()));
        EXPECT_TRUE(pairingSlotFree());
    }

    // A low-order key passes the commitment but no key agreement: refused as well.
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    const std::unique_ptr<Session> session = makeSession();
    Hello h;
    h.v = 1;
    h.mode = Hello::Mode::pair;
    h.name = "Zero";
    h.commit = Handshake::commitment(X25519PublicKey(zero), ephemeral.publicKey());
    ASSERT_EQ(session->receive(Inbound::textBytes(h.encode())).size(), 1u);
    EXPECT_THAT(session->receive(revealOf(zero, ephemeral.publicKey().raw())),
                ElementsAre(Outbound::close()));
    EXPECT_TRUE(pairingSlotFree());
}

TEST_F(SessionHandshakeTest, AnythingButConfirmClosesSilently) {
    struct Row {
        const char* label;
        std::function<Inbound(Conversation&)> event;
    };
    const std::vector<Row> rows = {
        {"ping", [](Conversation& c) { return Inbound::binary(c.phone.seal(ControlMessage::ping())); }},
        {"takeover",
         [](Conversation& c) { return Inbound::binary(c.phone.seal(ControlMessage::takeover())); }},
        {"input",
         [](Conversation& c) { return Inbound::binary(c.phone.seal(ControlMessage::mouseMove(1, 1))); }},
        {"not JSON",
         [](Conversation& c) { return Inbound::binary(c.phone.sealPlaintext(bytesOf("confirm"))); }},
        {"confirm as text", [](Conversation&) { return text(R"({"type":"confirm"})"); }},
        {"second frame first",
         [](Conversation& c) {
             (void)c.phone.seal(ControlMessage::ping());
             return Inbound::binary(c.phone.confirm());
         }},
        {"flipped bit",
         [](Conversation& c) {
             Bytes frame = c.phone.confirm();
             frame.back() ^= 1;
             return Inbound::binary(frame);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        advance(Arbiter::window);  // a fresh pairing budget for every row
        Conversation c = connect(phoneKey, Hello::Mode::pair);
        c.handshake();
        EXPECT_THAT(c.receive(row.event(c)), ElementsAre(Outbound::close()));
        EXPECT_TRUE(pairingSlotFree());
    }
}

}  // namespace
}  // namespace vantorel::testing
