#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantorel {

// What the user is told about a phone that took control. Names only: never anything the phone
// sent beyond its display name.
struct PhoneAnnouncement {
    enum class Kind {
        paired,     // the user allowed a new phone just now
        connected,  // a trusted phone came back after having been away
        tookOver,   // a phone took control from another one
    };
    Kind kind = Kind::connected;
    std::string name;
    std::string previousName;  // tookOver: the phone that lost control
    friend bool operator==(const PhoneAnnouncement&, const PhoneAnnouncement&) = default;
};

// Decides which phone arrivals are worth a desktop notification: every pairing and every
// takeover, and a trusted phone's return only after it has been away for a while, so that a
// phone hopping between networks or waking from its own sleep is not announced again and again.
// Remembers sessions for the life of the process only. Main thread only.
class PhoneAnnouncer {
  public:
    // Seconds since the end of a phone's last session under which its return goes unannounced.
    static constexpr double awayThreshold = 600.0;

    // `now`: seconds on any clock that only moves forward between calls.
    explicit PhoneAnnouncer(std::function<double()> now);

    // The phone `deviceId` took control (the server's device connected). While another phone was
    // in control, this one took over from it.
    std::optional<PhoneAnnouncement> connected(const std::string& deviceId, const std::string& name,
                                               bool paired);
    // The phone in control left (the server's device disconnected).
    void disconnected(const std::string& deviceId);

  private:
    struct Current {
        std::string deviceId;
        std::string name;
    };

    std::function<double()> now_;
    std::optional<Current> current_;
    // Per device id: when its last session ended.
    std::unordered_map<std::string, double> lastSessionEnd_;
};

}  // namespace vantorel
