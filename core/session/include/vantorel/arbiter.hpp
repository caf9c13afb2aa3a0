#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantorel/uuid.hpp"

namespace vantorel {

// The one object shared by every session of a running server. It decides which session holds the
// single active slot, whether a pairing may start (one at a time, at most `pairingBudget` starts per
// `window`), and whether a phone key is blocked after the user denied it `denialLimit` times within
// `window`. Nothing is persisted: a restart clears every slot, count and block.
//
// Every operation takes the lock for its whole body, so any thread may call; the clock is the only
// function called while the lock is held. No operation fails.
class Arbiter {
  public:
    // Seconds since 2001-01-01 00:00:00 UTC.
    using Clock = std::function<double()>;

    // The answer to a request for the active slot.
    struct Admission {
        enum class Kind { admit, replaced, busy };
        Kind kind = Kind::admit;
        UUID replacedSession;  // replaced: the session that held the slot until now
        std::string holder;    // busy: display name of the device that holds the slot

        static Admission admit() { return {}; }
        static Admission replaced(UUID previous) { return {Kind::replaced, previous, {}}; }
        static Admission busy(std::string holderName) { return {Kind::busy, {}, std::move(holderName)}; }
        friend bool operator==(const Admission&, const Admission&) = default;
    };

    // Proof of holding the pairing slot; equal when the ids are equal.
    struct PairingToken {
        UUID id;
        friend bool operator==(const PairingToken&, const PairingToken&) = default;
    };

    // The answer to a request to start pairing.
    struct PairingAdmission {
        enum class Kind { admit, busyPairing, pairingLimited };
        Kind kind = Kind::admit;
        PairingToken token;  // admit: the token to hand back to endPairing

        static PairingAdmission admit(PairingToken t) { return {Kind::admit, t}; }
        static PairingAdmission busyPairing() { return {Kind::busyPairing, {}}; }
        static PairingAdmission pairingLimited() { return {Kind::pairingLimited, {}}; }
        friend bool operator==(const PairingAdmission&, const PairingAdmission&) = default;
    };

    static constexpr std::size_t pairingBudget = 10;  // admitted starts within one window
    static constexpr double window = 60.0;            // seconds, both sliding windows
    static constexpr std::size_t denialLimit = 3;     // denials within one window that block
    static constexpr double blockDuration = 60.0;     // seconds

    explicit Arbiter(Clock now);
    Arbiter(const Arbiter&) = delete;
    Arbiter& operator=(const Arbiter&) = delete;

    // A session whose phone has proved itself asks for the active slot. The same session asking
    // again is admitted; the same device on a new session replaces the old one (which the caller
    // kicks); any other device finds the slot busy and the slot is left as it was.
    Admission requestActive(const UUID& sessionId, const std::string& deviceId,
                            const std::string& deviceName);

    // Takes the slot unconditionally. Returns the session to kick, if it was another one.
    std::optional<UUID> takeover(const UUID& sessionId, const std::string& deviceId,
                                 const std::string& deviceName);

    // Frees the slot only if `sessionId` holds it, so a displaced session cannot free its successor's.
    void release(const UUID& sessionId);

    PairingAdmission beginPairing();
    // Frees the pairing slot only if `token` is the one in flight.
    void endPairing(const PairingToken& token);

    // False while the key is blocked; an expired block is forgotten here.
    bool canRequestPairing(std::span<const std::uint8_t> publicKey);
    void recordDenial(std::span<const std::uint8_t> publicKey);

  private:
    struct ActiveHolder {
        UUID id;
        std::string deviceId;
        std::string name;
    };
    using Key = std::vector<std::uint8_t>;

    Clock now_;
    std::mutex lock_;
    std::optional<ActiveHolder> active_;
    std::optional<PairingToken> pairingInFlight_;
    std::vector<double> pairingAdmits_;  // oldest first
    std::map<Key, std::vector<double>> denials_;
    std::map<Key, double> blockedUntil_;
};

}  // namespace vantorel
