// One desktop Session driven by a real phone (PhoneSession, fixed keys) through the handshake,
// then by whatever the input asks for: sealed control messages and plaintexts, raw binary and
// text messages, ticks with time steps, the user's answer, takeovers, revocation, permission
// changes, clipboard sends and the end of the connection. A second phone may hold the active
// slot, so that busy, takeover and replacement are reached too.
//
// Input layout (every byte string is a valid input):
//   byte 0  setup: bits 0-1 how the phone starts (0 pair, 1 resume, 2 resume unknown to the
//           store, 3 pair and approved at once), bit 2 another phone holds the slot, bit 3 that
//           other phone is this same device, bit 4 the trust store is unavailable, bit 5 the
//           input permission is missing, bit 6 hello as raw bytes, bit 7 the session is
//           dropped at the end instead of seeing its connection close
//   byte 1  bits 0-1 how far the genuine handshake runs before the events: 0 nothing, 1 hello,
//           2 reveal, 3 confirm; bits 2-3 what the arbiter holds already: 0 nothing, 1 another
//           pairing in flight, 2 the pairing budget of the minute used up, 3 this phone's key
//           blocked after denials
//   then    events, one op byte each and its operands (see Harness::event)
//
// Invariants, checked after every call:
//   - nothing is thrown out of the session;
//   - after a Close, or after the connection closed, every call returns nothing;
//   - nothing follows a Close but DeviceDisconnected;
//   - plaintext is only the hello-ack or an error, and never after the first frame; every frame
//     opens at the phone, in order, and holds a desktop message;
//   - Confirmed once, before any frame; the approval asked once, after it, with the phone's own
//     code; CancelApproval never without a request;
//   - DeviceConnected once, after the "connected" message; DeviceDisconnected once, after it;
//     Input and ClipboardFromPhone only in between, Input only with the permission and exactly
//     as InputTranslator makes it from the sealed message;
//   - the phone is told of the permission only when its picture changes, and after a change
//     its picture is right;
//   - a kicked session answers its takenOver with the taken-over error and a Close;
//   - when everything has ended the arbiter has no active session and no pairing in flight.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/device_name.hpp"
#include "vantorel/error_code.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/session.hpp"
#include "vantorel/unavailable_trust_store.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

namespace {

constexpr std::size_t kMaxEvents = 64;
constexpr double kStart = 740'000'000.0;  // seconds since 2001, in 2024
const std::string kMacName = "Desk";
const std::string kPhoneName = "Pixel\u00a0 7";
const std::string kOtherName = "Other phone";

// VANTOREL_FUZZ_TRACE=1 prints every list of actions, to read what a saved input does.
bool trace() {
    static const bool on = std::getenv("VANTOREL_FUZZ_TRACE") != nullptr;
    return on;
}

X25519PrivateKey fixedKey(std::uint8_t seed) {
    std::array<std::uint8_t, 32> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return X25519PrivateKey::fromRaw(raw);
}

// Made once: every run uses the same keys, so a saved input replays the same handshake.
struct Keys {
    X25519PrivateKey mac = fixedKey(1);
    X25519PrivateKey phone = fixedKey(2);
    X25519PrivateKey phoneEphemeral = fixedKey(3);
    X25519PrivateKey other = fixedKey(4);
    X25519PrivateKey otherEphemeral = fixedKey(5);
};
const Keys& keys() {
    static const Keys k;
    return k;
}

const std::array<const char*, 16> kKeyNames = {"a",     "A",    "1",   "enter", "space", "f12",
                                                "cmd",   "shift", "alt", "ctrl",  "fn",    "left",
                                                "mission_control", "app_switch", "page_up", "\xc3\xa9"};

// What the harness has seen of one session's actions.
struct Track {
    bool closed = false;
    bool ackSeen = false;
    bool sentBinary = false;
    bool confirmed = false;
    int approvals = 0;
    int cancels = 0;
    bool connected = false;
    bool disconnected = false;
    bool phoneThinksPermitted = true;  // the phone assumes the permission until told otherwise
};

// What the event just delivered should lead to.
struct Expect {
    std::optional<std::vector<InputCommand>> input;
    std::optional<std::string> clipboardFromPhone;
    std::optional<std::string> clipboardToPhone;
};

// One phone and the desktop session of its connection.
struct Peer {
    Peer(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral, Hello::Mode mode,
         const std::string& name, std::shared_ptr<TrustStore> trust, std::shared_ptr<Arbiter> arbiter,
         Session::Clock clock, Session::PermissionQuery permission)
        : phone(identity, ephemeral, mode, name),
          session(UUID::random(), kMacName, keys().mac, std::move(trust), std::move(arbiter), std::move(clock),
                  std::move(permission)) {}

    PhoneSession phone;
    Session session;
    std::optional<std::string> reveal;  // once the phone read the hello-ack
    bool anythingDelivered = false;
    bool genuineHello = false;  // the first message the session saw was the phone's hello
    bool helloSent = false;
    bool revealSent = false;
    bool confirmSent = false;
    std::vector<Bytes> sealed;  // the phone's frames, kept for replays
    Track track;
};

class Harness {
  public:
    void run(fuzz::Input& in) {
        const std::uint8_t setup = in.byte();
        const std::uint8_t second = in.byte();
        const int prefix = second & 3;
        const int arbiterState = (second >> 2) & 3;
        const int start = setup & 3;
        const bool otherHolds = (setup & 4) != 0;
        const bool sameDevice = (setup & 8) != 0;
        const bool unavailable = (setup & 16) != 0 && !otherHolds;
        permitted_ = (setup & 32) == 0;
        rawHello_ = (setup & 64) != 0;
        const bool dropAtEnd = (setup & 128) != 0;

        if (unavailable) {
            trust_ = std::make_shared<UnavailableTrustStore>();
        } else {
            memory_ = std::make_shared<InMemoryTrustStore>();
            trust_ = memory_;
            if (start == 1 || (otherHolds && sameDevice)) trustPhone(keys().phone, kPhoneName);
            if (otherHolds && !sameDevice) trustPhone(keys().other, kOtherName);
        }

        std::optional<Arbiter::PairingToken> foreignPairing;
        if (arbiterState == 1) {
            foreignPairing = arbiter_->beginPairing().token;
        } else if (arbiterState == 2) {
            for (std::size_t i = 0; i < Arbiter::pairingBudget; ++i) {
                arbiter_->endPairing(arbiter_->beginPairing().token);
            }
        } else if (arbiterState == 3) {
            const auto& raw = keys().phone.publicKey().raw();
            for (std::size_t i = 0; i < Arbiter::denialLimit; ++i) arbiter_->recordDenial(raw);
        }

        if (otherHolds) {
            other_ = makePeer(sameDevice ? keys().phone : keys().other, keys().otherEphemeral, Hello::Mode::resume,
                              sameDevice ? kPhoneName : kOtherName);
            for (int step = 0; step < 3; ++step) handshakeStep(*other_);
            FUZZ_CHECK(other_->track.connected);
        }

        const Hello::Mode mode = start == 0 || start == 3 ? Hello::Mode::pair : Hello::Mode::resume;
        self_ = makePeer(keys().phone, keys().phoneEphemeral, mode, kPhoneName);
        for (int step = 0; step < prefix; ++step) handshakeStep(*self_);
        if (start == 3) perform(*self_, self_->session.approvalDecided(true));

        for (std::size_t n = 0; n < kMaxEvents && !in.empty(); ++n) event(in);

        if (dropAtEnd) {
            self_.reset();
            other_.reset();
        } else {
            for (Peer* p : {self_.get(), other_.get()}) {
                if (p) closeConnection(*p);
            }
        }
        self_.reset();
        other_.reset();
        if (foreignPairing) arbiter_->endPairing(*foreignPairing);
        // Pairings started in the last window still count against the budget; wait them out.
        now_ = latest_ + Arbiter::window + 1;

        // Nothing is left behind in the arbiter.
        const UUID probe = UUID::random();
        FUZZ_CHECK(arbiter_->requestActive(probe, "probe", "probe") == Arbiter::Admission::admit());
        arbiter_->release(probe);
        const Arbiter::PairingAdmission pairing = arbiter_->beginPairing();
        FUZZ_CHECK(pairing.kind == Arbiter::PairingAdmission::Kind::admit);
        arbiter_->endPairing(pairing.token);
    }

  private:
    std::unique_ptr<Peer> makePeer(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral,
                                   Hello::Mode mode, const std::string& name) {
        return std::make_unique<Peer>(
            identity, ephemeral, mode, name, trust_, arbiter_, [this] { return now_; },
            [this] { return permitted_; });
    }

    void trustPhone(const X25519PrivateKey& key, const std::string& name) {
        const auto& raw = key.publicKey().raw();
        memory_->add(TrustedDevice(Handshake::macId(key.publicKey()), name, Bytes(raw.begin(), raw.end()), kStart - 86400));
    }

    void event(fuzz::Input& in) {
        Peer& p = *self_;
        switch (in.byte() % 14) {
            case 0: {  // any plaintext, sealed by the phone
                const auto plaintext = in.sized();
                deliverSealed(p, Bytes(plaintext.begin(), plaintext.end()));
                break;
            }
            case 1:  // a well-formed control message, sealed by the phone
                deliverSealed(p, message(in).encode());
                break;
            case 2: {  // raw binary
                const auto raw = in.sized();
                deliver(p, Inbound::binary(Bytes(raw.begin(), raw.end())));
                break;
            }
            case 3: {  // raw text, as a string or as bytes
                const bool asBytes = (in.byte() & 1) != 0;
                const auto raw = in.sized();
                deliver(p, asBytes ? Inbound::textBytes(Bytes(raw.begin(), raw.end()))
                                   : Inbound::text(std::string(fuzz::textOf(raw))));
                break;
            }
            case 4: {  // the server's tick after some time; the wall clock may also step back
                const std::uint8_t b = in.byte();
                now_ += b < 0xF0 ? b * 0.5 : -(b - 0xEF) * 10.0;
                latest_ = std::max(latest_, now_);
                tickAll();
                break;
            }
            case 5:
                perform(p, p.session.approvalDecided((in.byte() & 1) != 0));
                break;
            case 6: {  // a session of some other phone takes the slot, and whoever held it is kicked
                const UUID intruder = UUID::random();
                const std::optional<UUID> displaced = arbiter_->takeover(intruder, "intruder", "Intruder");
                for (Peer* q : {self_.get(), other_.get()}) {
                    if (q && displaced == q->session.id()) kick(*q);
                }
                arbiter_->release(intruder);
                break;
            }
            case 7:  // the user removes the phone; the server tells its sessions
                if (memory_) memory_->remove(Handshake::macId(keys().phone.publicKey()));
                perform(p, p.session.revoked());
                break;
            case 8: {
                permitted_ = (in.byte() & 1) != 0;
                for (Peer* q : {self_.get(), other_.get()}) {
                    if (!q) continue;
                    perform(*q, q->session.permissionChanged(permitted_));
                    if (q->track.connected && !q->track.closed) FUZZ_CHECK(q->track.phoneThinksPermitted == permitted_);
                }
                break;
            }
            case 9: {
                const std::string text = in.sizedText();
                Expect expect;
                expect.clipboardToPhone = text;
                perform(p, p.session.sendClipboard(text), expect);
                break;
            }
            case 10:
                closeConnection(p);
                break;
            case 11:
                handshakeStep(p);
                break;
            case 12:
                frameTrouble(p, in);
                break;
            case 13:
                if (other_) closeConnection(*other_);
                break;
        }
    }

    // The next genuine handshake message the phone has not sent yet.
    void handshakeStep(Peer& p) {
        if (!p.helloSent) {
            p.helloSent = true;
            const std::string& hello = p.phone.hello();
            deliver(p, rawHello_ ? Inbound::textBytes(bytesOf(hello)) : Inbound::text(hello));
        } else if (!p.revealSent && p.reveal) {
            p.revealSent = true;
            deliver(p, Inbound::text(*p.reveal));
        } else if (!p.confirmSent && p.phone.hasKeys()) {
            p.confirmSent = true;
            deliverSealed(p, ControlMessage::confirm().encode());
        }
    }

    void frameTrouble(Peer& p, fuzz::Input& in) {
        const std::uint8_t how = in.byte();
        const std::uint16_t which = in.u16();
        switch (how % 4) {
            case 0:  // an earlier frame again
                if (!p.sealed.empty()) deliver(p, Inbound::binary(p.sealed[which % p.sealed.size()]));
                break;
            case 1: {  // an earlier frame with one bit flipped
                if (p.sealed.empty()) break;
                Bytes frame = p.sealed[which % p.sealed.size()];
                const std::size_t bit = in.u16() % (frame.size() * 8);
                frame[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                deliver(p, Inbound::binary(std::move(frame)));
                break;
            }
            case 2:  // a frame the phone sealed is lost on the way
                if (p.phone.hasKeys()) keep(p, p.phone.seal(ControlMessage::ping()));
                break;
            case 3:  // a genuine frame sent as a text message
                if (!p.sealed.empty()) deliver(p, Inbound::textBytes(p.sealed[which % p.sealed.size()]));
                break;
        }
    }

    ControlMessage message(fuzz::Input& in) {
        const auto delta = [&in] {
            const auto raw = static_cast<std::int16_t>(in.u16());
            return (raw & 1) ? raw * 0.25 : raw * 16.0;
        };
        const auto button = [&in] { return static_cast<MouseButton>(in.byte() % 3); };
        const auto keyName = [&in]() -> std::string {
            const std::uint8_t pick = in.byte();
            if (pick < kKeyNames.size()) return kKeyNames[pick];
            return in.sizedText();
        };
        switch (in.byte() % 14) {
            case 0: {
                const double dx = delta();
                return ControlMessage::mouseMove(dx, delta());
            }
            case 1:
                return ControlMessage::mouseClick(button());
            case 2:
                return ControlMessage::mouseDoubleClick(button());
            case 3:
                return ControlMessage::mouseDown(button());
            case 4:
                return ControlMessage::mouseUp(button());
            case 5: {
                const double dx = delta();
                return ControlMessage::scroll(dx, delta());
            }
            case 6:
                return ControlMessage::keyPress(keyName());
            case 7: {
                std::vector<std::string> names(in.byte() % 5);
                for (auto& name : names) name = keyName();
                return ControlMessage::keyCombo(std::move(names));
            }
            case 8:
                return ControlMessage::textInput(in.sizedText());
            case 9:
                return ControlMessage::media(static_cast<MediaAction>(in.byte() % 6));
            case 10:
                return ControlMessage::clipboardSync(in.sizedText());
            case 11:
                return ControlMessage::confirm();
            case 12:
                return ControlMessage::takeover();
            default:
                return ControlMessage::ping();
        }
    }

    void keep(Peer& p, Bytes frame) {
        if (p.sealed.size() < 16) p.sealed.push_back(std::move(frame));
    }

    // Seals `plaintext` as the phone and delivers it; before the phone has keys it goes as is.
    void deliverSealed(Peer& p, const Bytes& plaintext) {
        if (!p.phone.hasKeys()) {
            deliver(p, Inbound::binary(plaintext));
            return;
        }
        Bytes frame;
        try {
            frame = p.phone.sealPlaintext(plaintext);
        } catch (const FrameError& e) {
            FUZZ_CHECK(e == FrameError(FrameError::tooLarge));
            return;
        }
        keep(p, frame);
        // What the session must make of it, if it is in its active phase.
        Expect expect;
        try {
            const ControlMessage m = ControlMessage::decode(plaintext);
            if (const auto* c = m.as<ControlMessage::ClipboardSync>()) expect.clipboardFromPhone = c->text;
            try {
                expect.input = InputTranslator::translate(m);
            } catch (const WireError&) {
            }
        } catch (const WireError&) {
        }
        deliver(p, Inbound::binary(std::move(frame)), expect);
    }

    void deliver(Peer& p, const Inbound& event, const Expect& expect = {}) {
        if (!p.anythingDelivered) {
            p.anythingDelivered = true;
            const std::string& hello = p.phone.hello();
            if (const auto* t = event.as<Inbound::Text>()) p.genuineHello = t->text == hello;
            if (const auto* b = event.as<Inbound::TextBytes>()) p.genuineHello = b->bytes == bytesOf(hello);
        }
        perform(p, p.session.receive(event), expect);
    }

    void closeConnection(Peer& p) {
        const bool wasClosed = p.track.closed;
        const bool wasConnected = p.track.connected && !p.track.disconnected;
        const bool wasAsking = p.track.approvals > p.track.cancels;
        const Session::Actions list = p.session.receive(Inbound::closed());
        if (wasClosed) {
            FUZZ_CHECK(list.empty());
            return;
        }
        // Nothing can be sent any more: only the bookkeeping of what ended.
        for (const Outbound& a : list) {
            FUZZ_CHECK(a.is<Outbound::DeviceDisconnected>() || a.is<Outbound::CancelApproval>());
        }
        FUZZ_CHECK(list.size() <= 1);
        if (!list.empty() && list[0].is<Outbound::DeviceDisconnected>()) FUZZ_CHECK(wasConnected);
        if (!list.empty() && list[0].is<Outbound::CancelApproval>()) FUZZ_CHECK(wasAsking);
        p.track.closed = true;
    }

    void tickAll() {
        for (Peer* q : {self_.get(), other_.get()}) {
            if (q) perform(*q, q->session.tick());
        }
    }

    // What the phone makes of a desktop message; `connectedNow` notes the "connected" message.
    void phoneReads(Peer& p, const MacMessage& m, const Expect& expect, bool& connectedNow) {
        Track& t = p.track;
        if (const auto* c = m.as<MacMessage::Connected>()) {
            FUZZ_CHECK(c->name == kMacName && c->os == "macos" && !t.connected);
            connectedNow = true;
        } else if (const auto* e = m.as<MacMessage::Error>()) {
            if (e->code == ErrorCode::macPermissionMissing) {
                FUZZ_CHECK(t.phoneThinksPermitted);
                t.phoneThinksPermitted = false;
            }
        } else if (m.is<MacMessage::MacPermissionOk>()) {
            FUZZ_CHECK(!t.phoneThinksPermitted);
            t.phoneThinksPermitted = true;
        } else if (const auto* clip = m.as<MacMessage::ClipboardSync>()) {
            FUZZ_CHECK(expect.clipboardToPhone.has_value() && t.connected);
            if (fuzz::isValidUTF8(*expect.clipboardToPhone)) FUZZ_CHECK(clip->text == *expect.clipboardToPhone);
        } else if (const auto* r = m.as<MacMessage::PairResult>()) {
            FUZZ_CHECK(t.confirmed && (r->approved ? !r->reason.has_value() : r->reason.has_value()));
        }
    }

    void perform(Peer& p, const Session::Actions& list, const Expect& expect = {}) {
        Track& t = p.track;
        if (trace()) {
            std::cerr << (&p == self_.get() ? "phone:" : "other:");
            for (const Outbound& a : list) std::cerr << ' ' << a;
            std::cerr << '\n';
        }
        if (t.closed) {
            FUZZ_CHECK(list.empty());
            return;
        }
        bool closeSeen = false;
        bool connectedNow = false;
        std::vector<UUID> kicked;
        for (const Outbound& a : list) {
            if (closeSeen) FUZZ_CHECK(a.is<Outbound::DeviceDisconnected>());

            if (const auto* text = a.as<Outbound::SendText>()) {
                FUZZ_CHECK(!t.sentBinary);
                bool isAck = false;
                try {
                    (void)HelloAck::decode(text->text);
                    isAck = true;
                } catch (const WireError&) {
                }
                if (isAck) {
                    FUZZ_CHECK(!t.ackSeen);
                    t.ackSeen = true;
                    try {
                        p.reveal = p.phone.receiveHelloAck(text->text);
                    } catch (const std::exception&) {
                        FUZZ_CHECK(!"the phone refused the desktop's hello-ack");
                    }
                } else {
                    std::optional<MacMessage> m;
                    try {
                        m = MacMessage::decode(text->text);
                    } catch (const WireError&) {
                    }
                    FUZZ_CHECK(m && m->is<MacMessage::Error>());
                }
            } else if (const auto* binary = a.as<Outbound::SendBinary>()) {
                FUZZ_CHECK(p.genuineHello && p.phone.hasKeys());
                t.sentBinary = true;
                std::optional<MacMessage> m;
                try {
                    m = p.phone.open(binary->frame);
                } catch (const std::exception&) {
                }
                FUZZ_CHECK(m.has_value());
                phoneReads(p, *m, expect, connectedNow);
            } else if (const auto* request = a.as<Outbound::RequestApproval>()) {
                FUZZ_CHECK(t.confirmed && t.approvals == 0);
                ++t.approvals;
                FUZZ_CHECK(request->sas == p.phone.sas() && request->sas.size() == 6);
                FUZZ_CHECK(!request->deviceName.empty() && DeviceName::sanitize(request->deviceName) == request->deviceName);
            } else if (const auto* input = a.as<Outbound::Input>()) {
                FUZZ_CHECK(t.connected && !t.disconnected && permitted_);
                FUZZ_CHECK(expect.input.has_value() && input->commands == *expect.input && !input->commands.empty());
            } else if (a.is<Outbound::DeviceConnected>()) {
                FUZZ_CHECK(t.confirmed && !t.connected && connectedNow);
                t.connected = true;
            } else if (const auto* named = a.as<Outbound::KickSession>()) {
                FUZZ_CHECK(other_ && &p == self_.get() && named->session == other_->session.id());
                kicked.push_back(named->session);
            } else if (const auto* clip = a.as<Outbound::ClipboardFromPhone>()) {
                FUZZ_CHECK(t.connected && !t.disconnected);
                FUZZ_CHECK(expect.clipboardFromPhone && clip->text == *expect.clipboardFromPhone);
            } else if (a.is<Outbound::Close>()) {
                closeSeen = true;
            } else if (a.is<Outbound::Confirmed>()) {
                FUZZ_CHECK(!t.confirmed && !t.sentBinary);
                t.confirmed = true;
            } else if (a.is<Outbound::CancelApproval>()) {
                FUZZ_CHECK(t.approvals > t.cancels);
                ++t.cancels;
            } else if (a.is<Outbound::DeviceDisconnected>()) {
                FUZZ_CHECK(t.connected && !t.disconnected);
                t.disconnected = true;
            } else if (a.is<Outbound::PairingStoreFailed>()) {
                FUZZ_CHECK(t.approvals == 1);
            }
        }
        if (closeSeen) t.closed = true;
        // A session that just became active has told its phone where the permission stands.
        if (connectedNow && !t.closed) FUZZ_CHECK(t.phoneThinksPermitted == permitted_);

        for (const UUID& id : kicked) {
            FUZZ_CHECK(other_->session.id() == id);
            kick(*other_);
        }
    }

    // The server names this session in a KickSession: it hears takenOver and must tell its phone
    // and close, and nothing else (the slot and the connected device belong to its successor).
    void kick(Peer& victim) {
        const bool wasActive = victim.track.connected && !victim.track.closed;
        const Session::Actions answer = victim.session.takenOver();
        if (!wasActive) {
            FUZZ_CHECK(answer.empty());
            return;
        }
        FUZZ_CHECK(answer.size() == 2 && answer[0].is<Outbound::SendBinary>() && answer[1].is<Outbound::Close>());
        const MacMessage told = victim.phone.open(answer[0].as<Outbound::SendBinary>()->frame);
        const auto* error = told.as<MacMessage::Error>();
        FUZZ_CHECK(error && error->code == ErrorCode::takenOver && !error->min);
        victim.track.closed = true;
    }

    // Order matters: the sessions die before the arbiter, the clock and the permission they use.
    double now_ = kStart;
    double latest_ = kStart;  // the clock's largest reading so far
    bool permitted_ = true;
    bool rawHello_ = false;
    std::shared_ptr<Arbiter> arbiter_ = std::make_shared<Arbiter>([this] { return now_; });
    std::shared_ptr<InMemoryTrustStore> memory_;
    std::shared_ptr<TrustStore> trust_;
    std::unique_ptr<Peer> other_;
    std::unique_ptr<Peer> self_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in({data, size});
    Harness harness;
    harness.run(in);
    return 0;
}
