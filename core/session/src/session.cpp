#include "vantorel/session.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "vantorel/clipboard_sync.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/crypto_error.hpp"
#include "vantorel/device_name.hpp"
#include "vantorel/error_code.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/input_translator.hpp"
#include "vantorel/reveal.hpp"
#include "vantorel/session_keys.hpp"
#include "vantorel/sha256.hpp"
#include "vantorel/wire_error.hpp"

namespace vantorel {

namespace {

constexpr char kMacOs[] = "macos";

// Room reserved before the arbiter changes, so that recording the kick and the closing actions
// after it cannot fail for want of memory: kick, connected, deviceConnected, a permission notice,
// cancelApproval, close, deviceDisconnected.
constexpr std::size_t kActivationActions = 8;

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// The bytes of a text event, or nothing for a binary event or text that is not UTF-8.
std::optional<Bytes> textBytesOf(const Inbound& event) {
    Bytes bytes;
    if (const auto* text = event.as<Inbound::Text>()) {
        bytes = bytesOf(text->text);
    } else if (const auto* raw = event.as<Inbound::TextBytes>()) {
        bytes = raw->bytes;
    } else {
        return std::nullopt;
    }
    if (!isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

void append(Session::Actions& list, Session::Actions more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool holdsCancelApproval(const Session::Actions& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const Outbound& a) { return a.is<Outbound::CancelApproval>(); });
}

}  // namespace

std::string deriveDeviceId(std::span<const std::uint8_t> publicKey) {
    const Sha256::Digest digest = Sha256::hash(publicKey);
    return toHex(std::span<const std::uint8_t>(digest).first(Handshake::macIdBytes));
}

Session::Session(UUID id, std::string macName, X25519PrivateKey identity, std::shared_ptr<TrustStore> trust,
                 std::shared_ptr<Arbiter> arbiter, Clock now, PermissionQuery permissionGranted)
    : id_(id),
      macName_(std::move(macName)),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      arbiter_(std::move(arbiter)),
      now_(std::move(now)),
      permissionGranted_(std::move(permissionGranted)),
      state_(WaitHello{}) {}

// A session dropped without a close event still gives back what it holds in the arbiter.
Session::~Session() {
    if (!std::holds_alternative<Closed>(state_)) teardown();
}

// ---- Dispatch and the calls from outside ----------------------------------------------------

Session::Actions Session::receive(const Inbound& event) {
    try {
        if (event.is<Inbound::Closed>()) return handleClosed();
        return std::visit(
            [&](auto& state) -> Actions {
                using S = std::decay_t<decltype(state)>;
                if constexpr (std::is_same_v<S, WaitHello>) return handleHello(event);
                if constexpr (std::is_same_v<S, WaitReveal>) return handleReveal(event);
                if constexpr (std::is_same_v<S, WaitConfirm>) return handleConfirm(event);
                if constexpr (std::is_same_v<S, AwaitApproval>) return handleAwaitingApproval(event);
                if constexpr (std::is_same_v<S, Busy>) return handleBusy(event);
                if constexpr (std::is_same_v<S, Active>) return handleActive(event);
                return {};
            },
            state_);
    } catch (const std::exception&) {
        // Only a failing library (memory, the crypto provider) gets here: end the session cleanly.
        return finish({}, true);
    }
}

Session::Actions Session::tick() {
    try {
        if (auto* waiting = std::get_if<AwaitApproval>(&state_)) {
            if (now_() - waiting->since < approvalTimeout) return {};
            releasePairingToken();
            Actions list{Outbound::cancelApproval()};
            if (!sendEncrypted(MacMessage::pairResult(false, PairFailureReason::timeout), list)) return list;
            return finish(std::move(list), true);
        }
        if (auto* busy = std::get_if<Busy>(&state_)) {
            if (now_() - busy->since < busyTimeout) return {};
            return finish({}, true);
        }
        return {};
    } catch (const std::exception&) {
        return finish({}, true);
    }
}

Session::Actions Session::takenOver() {
    if (!std::holds_alternative<Active>(state_)) return {};
    Actions list;
    // Sealed here rather than through sendEncrypted: whatever happens, this session must not
    // release the slot or report a disconnection, because both belong to the successor now.
    try {
        list.push_back(Outbound::sendBinary(cipher_->seal(MacMessage::error(ErrorCode::takenOver).encode())));
    } catch (const std::exception&) {
        list.clear();
    }
    releasePairingToken();
    state_ = Closed{};
    cipher_.reset();
    list.push_back(Outbound::close());
    return list;
}

Session::Actions Session::revoked() {
    if (std::holds_alternative<Closed>(state_)) return {};
    return finish({}, true);
}

Session::Actions Session::permissionChanged(bool granted) {
    if (!std::holds_alternative<Active>(state_)) return {};
    return permissionNotice(granted);
}

Session::Actions Session::sendClipboard(const std::string& text) {
    if (!std::holds_alternative<Active>(state_)) return {};
    try {
        if (!ClipboardSync::fits(text)) return {};
    } catch (const std::exception&) {
        return {};
    }
    Actions list;
    sendEncrypted(MacMessage::clipboardSync(text), list);
    return list;
}

// ---- Handshake and pairing ------------------------------------------------------------------

Session::Actions Session::handleHello(const Inbound& event) {
    if (event.is<Inbound::Binary>()) return fail(ErrorCode::protocolError, std::nullopt);
    const std::optional<Bytes> bytes = textBytesOf(event);
    if (!bytes) return finish({}, true);
    if (bytes->size() > maxHandshakeTextBytes) return finish({}, true);

    // The version is judged before the typed decoder, so that a phone of another version learns
    // which one this side speaks even when the rest of its hello looks different.
    static_assert(Session::supportedVersion == 1, "Hello::shape knows version 1 only");
    switch (Hello::shape(*bytes)) {
        case Hello::Shape::bad:
            return fail(ErrorCode::protocolError, std::nullopt);
        case Hello::Shape::wrongVersion:
            return fail(ErrorCode::versionMismatch, supportedVersion);
        case Hello::Shape::good:
            break;
    }

    Hello hello;
    try {
        hello = Hello::decode(std::span<const std::uint8_t>(*bytes));
    } catch (const WireError&) {
        return fail(ErrorCode::protocolError, std::nullopt);
    }
    if (!DeviceName::isValidLength(hello.name)) return fail(ErrorCode::protocolError, std::nullopt);
    std::string cleaned = DeviceName::sanitize(hello.name);
    if (cleaned.empty()) return fail(ErrorCode::protocolError, std::nullopt);
    hello.name = std::move(cleaned);

    if (hello.mode == Hello::Mode::pair) {
        const Arbiter::PairingAdmission admission = arbiter_->beginPairing();
        switch (admission.kind) {
            case Arbiter::PairingAdmission::Kind::busyPairing:
                return fail(ErrorCode::busyPairing, std::nullopt);
            case Arbiter::PairingAdmission::Kind::pairingLimited:
                return fail(ErrorCode::pairingLimited, std::nullopt);
            case Arbiter::PairingAdmission::Kind::admit:
                pairingToken_ = admission.token;
                break;
        }
    }

    // From here a failure must also end the pairing just admitted: finish does.
    std::optional<X25519PrivateKey> ephemeral;
    Bytes helloAckBytes;
    try {
        ephemeral = ephemeralKeys_ ? ephemeralKeys_() : X25519PrivateKey::generate();
        HelloAck ack;
        ack.v = supportedVersion;
        ack.name = macName_;
        ack.os = kMacOs;
        ack.id = Handshake::macId(identity_.publicKey());
        ack.s = identity_.publicKey().raw();
        ack.e = ephemeral->publicKey().raw();
        helloAckBytes = ack.encode();
    } catch (const std::exception&) {
        return finish({}, true);
    }

    // The text sent is byte for byte what the key derivation will hash.
    std::string helloAckText(helloAckBytes.begin(), helloAckBytes.end());
    state_ = WaitReveal{std::move(hello), *bytes, std::move(helloAckBytes), std::move(*ephemeral)};
    return {Outbound::sendText(std::move(helloAckText))};
}

Session::Actions Session::handleReveal(const Inbound& event) {
    auto& waiting = std::get<WaitReveal>(state_);
    const std::optional<Bytes> bytes = textBytesOf(event);
    if (!bytes || bytes->size() > maxHandshakeTextBytes) return finish({}, true);

    Reveal reveal;
    try {
        reveal = Reveal::decode(std::span<const std::uint8_t>(*bytes));
    } catch (const WireError&) {
        return finish({}, true);
    }
    if (!Handshake::isCanonical(reveal.s) || !Handshake::isCanonical(reveal.e)) return finish({}, true);
    const X25519PublicKey remoteStatic(reveal.s);
    const X25519PublicKey remoteEphemeral(reveal.e);
    // The phone committed to these keys before it saw ours.
    if (!Handshake::commitmentMatches(waiting.hello.commit, remoteStatic, remoteEphemeral))
        return finish({}, true);

    std::unique_ptr<FrameCipher> cipher;
    std::string sas;
    try {
        const SessionKeys keys =
            Handshake::derive(false, identity_, waiting.ephemeral, remoteStatic, remoteEphemeral,
                              waiting.helloBytes, waiting.helloAckBytes);
        // This side sends towards the initiator and receives from it.
        cipher = std::make_unique<FrameCipher>(keys.responderToInitiator, keys.initiatorToResponder);
        sas = keys.sas;
    } catch (const std::exception&) {
        return finish({}, true);
    }

    cipher_ = std::move(cipher);
    state_ = WaitConfirm{std::move(waiting.hello), reveal.s, std::move(sas)};
    // Nothing is sent until the phone has shown that it holds the keys.
    return {};
}

Session::Actions Session::handleConfirm(const Inbound& event) {
    const std::optional<Bytes> plaintext = open(event);
    if (!plaintext) return finish({}, true);
    try {
        if (!ControlMessage::decode(std::span<const std::uint8_t>(*plaintext))
                 .is<ControlMessage::Confirm>()) {
            return finish({}, true);
        }
    } catch (const WireError&) {
        return finish({}, true);
    }

    auto& waiting = std::get<WaitConfirm>(state_);
    Actions list{Outbound::confirmed()};
    const X25519PublicKey::Raw remoteStatic = waiting.remoteStatic;

    if (waiting.hello.mode == Hello::Mode::resume) {
        std::optional<TrustedDevice> device;
        try {
            device = trust_->device(remoteStatic);
        } catch (const std::exception&) {
            device.reset();
        }
        if (!device) {
            if (!sendEncrypted(MacMessage::error(ErrorCode::notPaired), list)) return list;
            return finish(std::move(list), true);
        }
        try {
            trust_->touch(device->id, now_());
        } catch (const std::exception&) {
            // Last-seen is a convenience; the phone is trusted either way.
        }
        deviceId_ = device->id;
        return tryActivate(DeviceName::sanitize(device->name), remoteStatic, std::move(list));
    }

    if (arbiter_->canRequestPairing(remoteStatic)) {
        std::string name = waiting.hello.name;
        std::string sas = waiting.sas;
        state_ = AwaitApproval{std::move(waiting.hello), remoteStatic, now_()};
        list.push_back(Outbound::requestApproval(std::move(name), std::move(sas)));
        return list;
    }
    // Blocked after repeated denials: the user is not asked again for now.
    releasePairingToken();
    if (!sendEncrypted(MacMessage::pairResult(false, PairFailureReason::rateLimited), list)) return list;
    return finish(std::move(list), true);
}

Session::Actions Session::handleAwaitingApproval(const Inbound& event) {
    // Nothing may arrive while the user decides; a frame that opens is a protocol break worth naming.
    if (open(event)) {
        Actions list;
        if (!sendEncrypted(MacMessage::error(ErrorCode::protocolError), list)) return list;
        return finish(std::move(list), true);
    }
    return finish({}, true);
}

Session::Actions Session::approvalDecided(bool allowed) {
    auto* waiting = std::get_if<AwaitApproval>(&state_);
    if (!waiting) return {};
    try {
        releasePairingToken();
        const X25519PublicKey::Raw remoteStatic = waiting->remoteStatic;
        const std::string name = waiting->hello.name;

        if (!allowed) {
            arbiter_->recordDenial(remoteStatic);
            Actions list;
            if (!sendEncrypted(MacMessage::pairResult(false, PairFailureReason::denied), list)) return list;
            // The prompt has been answered, so there is nothing to withdraw.
            return finish(std::move(list), false);
        }

        const std::string deviceId = deriveDeviceId(remoteStatic);
        try {
            trust_->add(
                TrustedDevice{deviceId, name, Bytes(remoteStatic.begin(), remoteStatic.end()), now_()});
        } catch (const std::exception&) {
            return finish({Outbound::pairingStoreFailed()}, false);
        }
        deviceId_ = deviceId;
        Actions list;
        if (!sendEncrypted(MacMessage::pairResult(true), list)) return list;
        return tryActivate(name, remoteStatic, std::move(list));
    } catch (const std::exception&) {
        return finish({}, true);
    }
}

// ---- Activation and the active phase --------------------------------------------------------

Session::Actions Session::tryActivate(const std::string& deviceName,
                                      const X25519PublicKey::Raw& remoteStatic, Actions list) {
    const std::string deviceId = deviceIdOf(remoteStatic);
    list.reserve(list.size() + kActivationActions);
    const Arbiter::Admission admission = arbiter_->requestActive(id_, deviceId, deviceName);
    switch (admission.kind) {
        case Arbiter::Admission::Kind::admit:
            return activate(deviceName, std::move(list));
        case Arbiter::Admission::Kind::replaced:
            // The same phone on a new connection: its old session gives way.
            list.push_back(Outbound::kickSession(admission.replacedSession));
            return activate(deviceName, std::move(list));
        case Arbiter::Admission::Kind::busy:
            break;
    }
    if (!sendEncrypted(MacMessage::busy(admission.holder), list)) return list;
    state_ = Busy{deviceName, remoteStatic, now_()};
    return list;
}

// The arbiter holds this session as active now, and may have displaced another: the server must
// see every action so far (the kick above all), so a failure from here ends this session after
// them instead of dropping them, and the slot goes back to nobody.
Session::Actions Session::activate(const std::string& deviceName, Actions list) {
    try {
        // Active first: if sending fails, finish then gives the slot back.
        state_ = Active{deviceName};
        if (!sendEncrypted(MacMessage::connected(macName_, kMacOs), list)) return list;
        list.push_back(Outbound::deviceConnected(deviceName));
        append(list, permissionNotice(permissionGranted_()));
        return list;
    } catch (const std::exception&) {
        return finish(std::move(list), true);
    }
}

// The phone assumes the permission is there until told otherwise, so only changes of its picture
// are sent: one "missing" when it goes, one "ok" when it comes back.
Session::Actions Session::permissionNotice(bool granted) {
    if (granted != phoneToldPermissionMissing_) return {};
    Actions list;
    const MacMessage notice =
        granted ? MacMessage::macPermissionOk() : MacMessage::error(ErrorCode::macPermissionMissing);
    if (sendEncrypted(notice, list)) phoneToldPermissionMissing_ = !granted;
    return list;
}

Session::Actions Session::handleBusy(const Inbound& event) {
    const std::optional<Bytes> plaintext = open(event);
    if (!plaintext) return finish({}, true);

    bool isTakeover = false;
    try {
        isTakeover =
            ControlMessage::decode(std::span<const std::uint8_t>(*plaintext)).is<ControlMessage::Takeover>();
    } catch (const WireError&) {
        isTakeover = false;
    }
    if (!isTakeover) {
        Actions list;
        if (!sendEncrypted(MacMessage::error(ErrorCode::protocolError), list)) return list;
        return finish(std::move(list), true);
    }

    const Busy busy = std::get<Busy>(state_);
    std::optional<TrustedDevice> device;
    try {
        device = trust_->device(busy.remoteStatic);
    } catch (const std::exception&) {
        device.reset();
    }
    if (!device) {
        // Revoked while it waited.
        Actions list;
        if (!sendEncrypted(MacMessage::error(ErrorCode::notPaired), list)) return list;
        return finish(std::move(list), true);
    }
    const std::string deviceId = deviceIdOf(busy.remoteStatic);
    Actions list;
    list.reserve(kActivationActions);
    const std::optional<UUID> displaced = arbiter_->takeover(id_, deviceId, busy.deviceName);
    if (displaced) list.push_back(Outbound::kickSession(*displaced));
    return activate(busy.deviceName, std::move(list));
}

Session::Actions Session::handleActive(const Inbound& event) {
    const std::optional<Bytes> plaintext = open(event);
    if (!plaintext) return finish({}, true);

    std::optional<ControlMessage> decoded;
    try {
        decoded = ControlMessage::decode(std::span<const std::uint8_t>(*plaintext));
    } catch (const WireError&) {
        return {};  // dropped; the phone stays connected
    }
    const ControlMessage& message = *decoded;

    if (const auto* clipboard = message.as<ControlMessage::ClipboardSync>()) {
        return {Outbound::clipboardFromPhone(clipboard->text)};
    }
    if (message.is<ControlMessage::Confirm>() || message.is<ControlMessage::Takeover>()) {
        Actions list;
        if (!sendEncrypted(MacMessage::error(ErrorCode::protocolError), list)) return list;
        return finish(std::move(list), true);
    }
    if (message.is<ControlMessage::Ping>()) {
        Actions list;
        sendEncrypted(MacMessage::pong(), list);
        return list;
    }

    std::vector<InputCommand> commands;
    try {
        commands = InputTranslator::translate(message);
    } catch (const WireError&) {
        return {};
    }
    if (commands.empty()) return {};

    const bool granted = permissionGranted_();
    Actions list = permissionNotice(granted);
    if (granted && std::holds_alternative<Active>(state_))
        list.push_back(Outbound::input(std::move(commands)));
    return list;
}

// ---- Closing ---------------------------------------------------------------------------------

Session::Actions Session::fail(const char* code, std::optional<std::int64_t> min) {
    return finish({Outbound::sendText(MacMessage::error(code, min).encodeText())}, true);
}

Session::Actions Session::finish(Actions list, bool cancelApproval) {
    if (std::holds_alternative<Closed>(state_)) {
        if (list.empty() || !list.back().is<Outbound::Close>()) list.push_back(Outbound::close());
        return list;
    }
    const bool wasActive = std::holds_alternative<Active>(state_);
    const bool wasAwaitingApproval = std::holds_alternative<AwaitApproval>(state_);
    teardown();
    if (cancelApproval && wasAwaitingApproval && !holdsCancelApproval(list)) {
        list.push_back(Outbound::cancelApproval());
    }
    list.push_back(Outbound::close());
    if (wasActive) list.push_back(Outbound::deviceDisconnected());
    return list;
}

bool Session::sendEncrypted(const MacMessage& message, Actions& list) {
    if (!cipher_) {
        list = finish(std::move(list), true);
        return false;
    }
    try {
        list.push_back(Outbound::sendBinary(cipher_->seal(message.encode())));
    } catch (const std::exception&) {
        list = finish(std::move(list), true);
        return false;
    }
    return true;
}

void Session::teardown() {
    // Frees the slot only if this session holds it, also when it failed on its way to Active.
    arbiter_->release(id_);
    releasePairingToken();
    state_ = Closed{};
    cipher_.reset();
}

void Session::releasePairingToken() {
    if (pairingToken_) {
        arbiter_->endPairing(*pairingToken_);
        pairingToken_.reset();
    }
}

Session::Actions Session::handleClosed() {
    // The connection is gone: nothing can be sent and no close is needed.
    const bool wasActive = std::holds_alternative<Active>(state_);
    const bool wasAwaitingApproval = std::holds_alternative<AwaitApproval>(state_);
    teardown();
    if (wasActive) return {Outbound::deviceDisconnected()};
    if (wasAwaitingApproval) return {Outbound::cancelApproval()};
    return {};
}

std::optional<Bytes> Session::open(const Inbound& event) {
    const auto* binary = event.as<Inbound::Binary>();
    if (!binary || !cipher_) return std::nullopt;
    try {
        return cipher_->open(binary->bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string Session::deviceIdOf(const X25519PublicKey::Raw& remoteStatic) const {
    return deviceId_ ? *deviceId_ : deriveDeviceId(remoteStatic);
}

}  // namespace vantorel
