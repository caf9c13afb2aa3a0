#pragma once

// Whole conversations between a phone (PhoneSession) and the desktop's Session, in memory, on a
// clock the test moves by hand. Every action list is rendered as the readable lines below, with
// each frame opened by the phone it was sent to, so a test states exactly what the phone received:
//
//   text {json}            sendText           frame {json}     sendBinary, as the phone read it
//   approve NAME SAS       requestApproval    input N          input with N commands
//   connected NAME         deviceConnected    kick ID          kickSession (upper-case UUID)
//   clipboard TEXT         clipboardFromPhone close, confirmed, cancelApproval, disconnected,
//                                             storeFailed

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/arbiter.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel::testing {

using Actions = Session::Actions;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

inline std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One phone talking to one desktop session.
struct Conversation {
    PhoneSession phone;
    std::unique_ptr<Session> session;

    Actions receive(Inbound event) { return session->receive(event); }
    Actions sendText(const std::string& text) { return receive(Inbound::textBytes(bytesOf(text))); }
    Actions sendFrame(Bytes frame) { return receive(Inbound::binary(std::move(frame))); }
    Actions send(const ControlMessage& message) { return sendFrame(phone.seal(message)); }

    Actions hello() { return sendText(phone.hello()); }

    // The phone's reveal for the hello-ack the session just sent.
    Actions reveal(const Actions& helloAnswer) {
        EXPECT_EQ(helloAnswer.size(), 1u);
        const auto* ack = helloAnswer.empty() ? nullptr : helloAnswer.front().as<Outbound::SendText>();
        EXPECT_NE(ack, nullptr) << "the hello was not answered with a hello-ack";
        if (!ack) return {};
        return sendText(phone.receiveHelloAck(ack->text));
    }

    // Hello and reveal; the session then waits for the confirmation.
    void handshake() {
        const Actions revealed = reveal(hello());
        EXPECT_THAT(revealed, IsEmpty());
    }

    Actions confirm() { return sendFrame(phone.confirm()); }

    // The actions as the readable lines of the header comment.
    Lines seen(const Actions& actions) {
        Lines lines;
        for (const Outbound& action : actions) lines.push_back(line(action));
        return lines;
    }

    std::string line(const Outbound& action) {
        if (const auto* a = action.as<Outbound::SendText>()) return "text " + a->text;
        if (const auto* a = action.as<Outbound::SendBinary>()) {
            try {
                return "frame " + textOf(phone.openPlaintext(a->frame));
            } catch (const std::exception&) {
                return "frame that the phone cannot open";
            }
        }
        if (const auto* a = action.as<Outbound::RequestApproval>())
            return "approve " + a->deviceName + " " + a->sas;
        if (const auto* a = action.as<Outbound::Input>())
            return "input " + std::to_string(a->commands.size());
        if (const auto* a = action.as<Outbound::DeviceConnected>()) return "connected " + a->name;
        if (const auto* a = action.as<Outbound::KickSession>()) return "kick " + a->session.uuidString();
        if (const auto* a = action.as<Outbound::ClipboardFromPhone>()) return "clipboard " + a->text;
        if (action.is<Outbound::Close>()) return "close";
        if (action.is<Outbound::Confirmed>()) return "confirmed";
        if (action.is<Outbound::CancelApproval>()) return "cancelApproval";
        if (action.is<Outbound::DeviceDisconnected>()) return "disconnected";
        return "storeFailed";
    }
};

// Frames as the phone reads them.
inline const std::string kConnected = R"(frame {"type":"connected","name":"Studio","os":"macos"})";
inline const std::string kApproved = R"(frame {"type":"pair_result","approved":true,"reason":null})";
inline const std::string kDenied = R"(frame {"type":"pair_result","approved":false,"reason":"denied"})";
inline const std::string kTimedOut = R"(frame {"type":"pair_result","approved":false,"reason":"timeout"})";
inline const std::string kRateLimited =
    R"(frame {"type":"pair_result","approved":false,"reason":"rate_limited"})";
inline const std::string kProtocolError = R"(frame {"type":"error","code":"protocol_error"})";
inline const std::string kNotPaired = R"(frame {"type":"error","code":"not_paired"})";
inline const std::string kTakenOver = R"(frame {"type":"error","code":"taken_over"})";
inline const std::string kPermissionMissing = R"(frame {"type":"error","code":"mac_permission_missing"})";
inline const std::string kPermissionOk = R"(frame {"type":"mac_permission_ok"})";
inline const std::string kPong = R"(frame {"type":"pong"})";
inline const std::string kPlainProtocolError = R"(text {"type":"error","code":"protocol_error"})";

class SessionTest : public ::testing::Test {
  protected:
    static constexpr double kStart = 700'000'000.0;

    std::shared_ptr<double> clock = std::make_shared<double>(kStart);
    std::shared_ptr<bool> permission = std::make_shared<bool>(true);
    std::shared_ptr<Arbiter> arbiter = std::make_shared<Arbiter>([c = clock] { return *c; });
    std::shared_ptr<InMemoryTrustStore> trust = std::make_shared<InMemoryTrustStore>();
    X25519PrivateKey macKey = X25519PrivateKey::generate();

    void advance(double seconds) { *clock += seconds; }

    std::unique_ptr<Session> makeSession(std::shared_ptr<TrustStore> store = nullptr) {
        if (!store) store = trust;
        return std::make_unique<Session>(
            UUID::random(), "Studio", macKey, std::move(store), arbiter, [c = clock] { return *c; },
            [p = permission] { return *p; });
    }

    Conversation connect(const X25519PrivateKey& phoneKey, Hello::Mode mode,
                         const std::string& name = "Pixel") {
        return Conversation{PhoneSession(phoneKey, mode, name), makeSession()};
    }

    // Puts a phone key into the trust store under its derived id, as an earlier pairing would.
    void trustPhone(const X25519PrivateKey& phoneKey, const std::string& name) {
        const auto& raw = phoneKey.publicKey().raw();
        trust->add(TrustedDevice{deriveDeviceId(raw), name, Bytes(raw.begin(), raw.end()), kStart - 86400});
    }

    // A trusted phone that has resumed and holds the active slot.
    Conversation activePhone(const X25519PrivateKey& phoneKey, const std::string& name) {
        trustPhone(phoneKey, name);
        Conversation c = connect(phoneKey, Hello::Mode::resume, name);
        c.handshake();
        const Lines confirmed = c.seen(c.confirm());
        EXPECT_THAT(confirmed, ElementsAre("confirmed", kConnected, "connected " + name));
        return c;
    }

    // A new phone whose pairing waits for the user's answer.
    Conversation awaitingApproval(const X25519PrivateKey& phoneKey, const std::string& name = "Pixel") {
        Conversation c = connect(phoneKey, Hello::Mode::pair, name);
        c.handshake();
        const Lines confirmed = c.seen(c.confirm());
        EXPECT_THAT(confirmed, ElementsAre("confirmed", "approve " + name + " " + c.phone.sas()));
        return c;
    }

    bool pairingSlotFree() {
        const Arbiter::PairingAdmission admission = arbiter->beginPairing();
        if (admission.kind != Arbiter::PairingAdmission::Kind::admit) return false;
        arbiter->endPairing(admission.token);
        return true;
    }

    // Whether the pairing slot is free and all `pairingBudget` starts of the window are still to
    // be had (spends them).
    bool wholePairingBudgetLeft() {
        for (std::size_t i = 0; i < Arbiter::pairingBudget; ++i) {
            if (!pairingSlotFree()) return false;
        }
        return true;
    }

    // Whether no session holds the active slot (asks as a stranger and gives the slot back).
    bool activeSlotFree() {
        const UUID probe = UUID::random();
        const bool free =
            arbiter->requestActive(probe, "probe", "probe").kind == Arbiter::Admission::Kind::admit;
        arbiter->release(probe);
        return free;
    }
};

}  // namespace vantorel::testing
