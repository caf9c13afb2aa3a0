#pragma once

// The protocol logic of one phone connection: the plaintext handshake (hello, hello-ack, reveal),
// the key confirmation, resumption of a trusted phone or pairing of a new one with the user's
// approval, then the active phase in which encrypted control messages become input.
//
// A Session performs no input or output. Every call returns the actions its server carries out,
// in order; the clock and the permission are read only through the functions it is given, and
// nothing is thrown out of it. Not safe for concurrent use: the server calls it on its one queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/arbiter.hpp"
#include "vantorel/bytes.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/inbound.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/outbound.hpp"
#include "vantorel/trust_store.hpp"
#include "vantorel/uuid.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {

class Session {
  public:
    // Seconds since 2001-01-01 00:00:00 UTC.
    using Clock = std::function<double()>;
    // Whether input may be posted right now.
    using PermissionQuery = std::function<bool()>;
    using Actions = std::vector<Outbound>;

    static constexpr std::int64_t supportedVersion = 1;
    static constexpr std::size_t maxHandshakeTextBytes = 4096;  // hello or reveal, in bytes
    static constexpr double approvalTimeout = 60.0;             // seconds the user may take to decide
    static constexpr double busyTimeout = 60.0;                 // seconds a waiting phone has to take over

    Session(UUID id, std::string macName, X25519PrivateKey identity, std::shared_ptr<TrustStore> trust,
            std::shared_ptr<Arbiter> arbiter, Clock now, PermissionQuery permissionGranted);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // A session dropped before it closed gives back the active and pairing slots it holds.
    ~Session();

    [[nodiscard]] const UUID& id() const noexcept { return id_; }
    // The phone's device id once it is known; the server finds a revoked device's sessions by it.
    [[nodiscard]] const std::optional<std::string>& deviceId() const noexcept { return deviceId_; }

    // A message arrived, or the connection ended.
    Actions receive(const Inbound& event);
    // The user answered this session's approval prompt.
    Actions approvalDecided(bool allowed);
    // The server's periodic timer: the approval and busy time-outs.
    Actions tick();
    // Another session took the active slot from this one (it was named in a kickSession).
    Actions takenOver();
    // The user removed this phone from the trusted devices.
    Actions revoked();
    // The input permission changed.
    Actions permissionChanged(bool granted);
    // The desktop's clipboard changed and this session's phone should receive it.
    Actions sendClipboard(const std::string& text);

    // Where the handshake's ephemeral key comes from (a pool of keys made ahead); each call must
    // give a key no one else holds. Unset, the session generates its own.
    using EphemeralKeySource = std::function<X25519PrivateKey()>;
    void setEphemeralKeySource(EphemeralKeySource source) { ephemeralKeys_ = std::move(source); }

  private:
    struct WaitHello {};
    struct WaitReveal {
        Hello hello;          // its name already cleaned
        Bytes helloBytes;     // exactly as received
        Bytes helloAckBytes;  // exactly as sent
        X25519PrivateKey ephemeral;
    };
    struct WaitConfirm {
        Hello hello;
        X25519PublicKey::Raw remoteStatic;
        std::string sas;
    };
    struct AwaitApproval {
        Hello hello;
        X25519PublicKey::Raw remoteStatic;
        double since = 0;
    };
    struct Busy {
        std::string deviceName;
        X25519PublicKey::Raw remoteStatic;
        double since = 0;
    };
    struct Active {
        std::string deviceName;
    };
    struct Closed {};
    using State = std::variant<WaitHello, WaitReveal, WaitConfirm, AwaitApproval, Busy, Active, Closed>;

    // Handshake and pairing.
    Actions handleHello(const Inbound& event);
    Actions handleReveal(const Inbound& event);
    Actions handleConfirm(const Inbound& event);
    Actions handleAwaitingApproval(const Inbound& event);

    // Activation and the active phase.
    // Both append to `list`, the actions so far, and return it whatever happens.
    Actions tryActivate(const std::string& deviceName, const X25519PublicKey::Raw& remoteStatic, Actions list);
    Actions activate(const std::string& deviceName, Actions list);
    // Tells the phone about the permission when its picture is out of date.
    Actions permissionNotice(bool granted);
    Actions handleBusy(const Inbound& event);
    Actions handleActive(const Inbound& event);

    // Closing.
    Actions fail(const char* code, std::optional<std::int64_t> min);
    Actions finish(Actions list, bool cancelApproval);
    bool sendEncrypted(const MacMessage& message, Actions& list);
    void teardown();
    void releasePairingToken();
    Actions handleClosed();

    // The plaintext of a frame, or nothing when there is no cipher or the frame does not open.
    std::optional<Bytes> open(const Inbound& event);
    std::string deviceIdOf(const X25519PublicKey::Raw& remoteStatic) const;

    const UUID id_;
    std::optional<std::string> deviceId_;
    const std::string macName_;
    const X25519PrivateKey identity_;
    const std::shared_ptr<TrustStore> trust_;
    const std::shared_ptr<Arbiter> arbiter_;
    const Clock now_;
    const PermissionQuery permissionGranted_;
    State state_;
    std::unique_ptr<FrameCipher> cipher_;
    std::optional<Arbiter::PairingToken> pairingToken_;
    bool phoneToldPermissionMissing_ = false;
    EphemeralKeySource ephemeralKeys_;
};

// The device id of a phone: 16 lowercase hexadecimal digits, the first 8 bytes of the SHA-256
// digest of its static public key bytes (valid key or not).
[[nodiscard]] std::string deriveDeviceId(std::span<const std::uint8_t> publicKey);

}  // namespace vantorel
