#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantorel {

// One of the user's stored choices: its key and what it means while nothing usable is stored.
struct Preference {
    std::string_view key;
    bool whenAbsent;
};

// Every stored choice of the application, in one place.
namespace Preferences {
// Whether the desktop's clipboard is sent to the phone. Read by the model and by every clipboard
// poll of the server.
inline constexpr Preference sendMacClipboardToPhone{"sendMacClipboardToPhone", true};
// The first-launch login-item registration has been attempted (whatever its outcome).
inline constexpr Preference didSetUpLoginItem{"didSetUpLoginItem", false};
// The onboarding window has been shown once.
inline constexpr Preference didShowOnboarding{"didShowOnboarding", false};
// Whether a desktop notification says so when a phone pairs, comes back or takes over.
inline constexpr Preference notifyWhenPhoneConnects{"notifyWhenPhoneConnects", true};
// What the phone's Command key stands for: false (or nothing stored) Ctrl, with the phone's Mac
// shortcuts translated to the desktop's; true Super, every combination passed on as sent. The
// terminal front end has no menu: set it in the settings file by hand. Read at every key stroke.
inline constexpr Preference commandKeyIsSuper{"commandKeyIsSuper", false};
// The remote desktop portal's session was granted and not refused or ended by the user since: a
// portal that keeps no consent between starts is asked again at the next start.
inline constexpr Preference portalAccessGranted{"portalAccessGranted", false};
// On Wayland, a character the keyboard layout lacks is typed as Ctrl+Shift+U, its hex code and a
// space, which GTK applications and IBus turn into the character. Off unless chosen: the focused
// application cannot be known there, and elsewhere the keys do what they do there (in a terminal
// Ctrl+Shift+U may be a shortcut, and in a shell ^U deletes the line). Read at every text.
inline constexpr Preference unicodeEntryForMissingCharacters{"unicodeEntryForMissingCharacters", false};
}  // namespace Preferences

// The per-user settings store, holding booleans by key. A stored value that is not a boolean
// (written by hand or by another version) counts as absent. Implementations are safe to call from
// any thread.
class Defaults {
  public:
    virtual ~Defaults() = default;

    // The boolean stored under `key`; none when nothing, or something other than a boolean, is.
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    // Stores `value` under `key`, replacing whatever was there.
    virtual void setBool(std::string_view key, bool value) = 0;

    // The stored choice, or its meaning when absent.
    bool preference(const Preference& preference) const {
        return boolValue(preference.key).value_or(preference.whenAbsent);
    }
    void setPreference(const Preference& preference, bool value) { setBool(preference.key, value); }
};

// Defaults that live only as long as the object: for tests and tools.
class InMemoryDefaults final : public Defaults {
  public:
    std::optional<bool> boolValue(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (const bool* value = std::get_if<bool>(&it->second)) return *value;
        return std::nullopt;
    }

    void setBool(std::string_view key, bool value) override {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(std::string(key), value);
    }

    // Test hook: stores a value of another type, as a hand-edited settings file might hold.
    void setStringForTesting(std::string_view key, std::string value) {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(std::string(key), std::move(value));
    }

    // Test hook: whether anything at all is stored under `key`.
    bool containsForTesting(std::string_view key) const {
        std::lock_guard lock(mutex_);
        return values_.find(key) != values_.end();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::variant<bool, std::string>, std::less<>> values_;
};

}  // namespace vantorel
