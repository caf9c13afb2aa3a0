#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "inject/shortcut_table.hpp"
#include "platform/defaults.hpp"
#include "platform/login_items.hpp"
#include "platform/main_queue.hpp"
#include "platform/system_log.hpp"
#include "server/server_status.hpp"
#include "vantorel/trust_store.hpp"

namespace vantorel {

// The tray icon's look.
enum class IconState { idle, connected, warning };

// The observable state of the application: what the tray menu and the windows show, what the
// server and the update checker publish, and the user's two settings.
//
// Main thread only: every getter, setter and operation. Other threads hand their assignments to
// the main queue. Observers are told on the main queue, after the change, once per batch of
// changes (never from inside a setter), and only when a published field actually changed.
class AppModel {
  public:
    // Where the user learns how to let the application post input.
    static constexpr std::string_view inputAccessHelpUrl = "https://vantorel.app/docs/linux/input-access";

    // Removes a trusted device through the server. Throws when it could not.
    using RevokeDevice = std::function<void(const std::string& deviceId)>;
    // Stops (true) or resumes (false) posting input from every phone.
    using PauseInput = std::function<void(bool paused)>;

    // What the model uses of the platform. Everything referenced outlives the model.
    struct Platform {
        MainQueue& mainQueue;
        Defaults& defaults;
        LoginItems& loginItems;
        SystemLog& log;
        // The desktop's URL opener; when empty, nothing is opened.
        std::function<void(const std::string& url)> openUrl;
        // Where the credential store lives; empty for the user's own (KeychainItem::defaultRoot).
        std::filesystem::path keychainRoot;
    };

  private:
    class Observers;

  public:
    // Keeps an observer registered; dropping or resetting it unregisters. Main thread only.
    class Observation {
      public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation() { reset(); }
        void reset();

      private:
        friend class AppModel;
        Observation(std::weak_ptr<Observers> observers, std::uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_ = 0;
    };

    // `trust` empty: loads the trusted-device list from the credential store; when that fails the
    // model keeps an unavailable store, trustLoaded() is false, serverStatus() says why and the
    // failure is logged. A given store is used as it is. `accessibilityGranted` is the platform's
    // current answer.
    AppModel(Platform platform, bool accessibilityGranted, std::shared_ptr<TrustStore> trust = nullptr);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // `onChange` runs on the main queue after published fields changed; it reads what it needs.
    [[nodiscard]] Observation addObserver(std::function<void()> onChange);

    // Published fields.
    const ServerStatus& serverStatus() const { return serverStatus_; }
    void setServerStatus(ServerStatus status);
    const std::optional<std::string>& connectedDevice() const { return connectedDevice_; }
    void setConnectedDevice(std::optional<std::string> name);
    bool accessibilityGranted() const { return accessibilityGranted_; }
    void setAccessibilityGranted(bool granted);
    const std::optional<std::string>& updateAvailable() const { return updateAvailable_; }
    void setUpdateAvailable(std::optional<std::string> version);
    const std::optional<std::string>& macId() const { return macId_; }
    void setMacId(std::optional<std::string> macId);
    bool loginItemEnabled() const { return loginItemEnabled_; }
    const std::optional<std::string>& loginItemError() const { return loginItemError_; }
    bool sendClipboard() const { return sendClipboard_; }
    // Stores the value under "sendMacClipboardToPhone" at once, whether or not it changed.
    void setSendClipboard(bool send);
    const std::optional<std::string>& alert() const { return alert_; }
    void setAlert(std::optional<std::string> text);
    // Whether the user paused input: phones stay connected but nothing they send is posted. Not
    // stored: every start serves unpaused. A change is handed to pauseInput().
    bool inputPaused() const { return inputPaused_; }
    void setInputPaused(bool paused);
    // False where the session gives Vantorel no clipboard of its own (its windows on Wayland, on a
    // desktop without a clipboard protocol for clients that are not focused): nothing is sent or
    // received, and the menu says so.
    bool clipboardAvailable() const { return clipboardAvailable_; }
    void setClipboardAvailable(bool available);
    bool notifyWhenPhoneConnects() const { return notifyWhenPhoneConnects_; }
    // Stores the value under "notifyWhenPhoneConnects" at once, whether or not it changed.
    void setNotifyWhenPhoneConnects(bool notify);
    CommandKey commandKey() const { return commandKey_; }
    // Stores the choice under "commandKeyIsSuper" at once; the injector reads it at its next key.
    void setCommandKey(CommandKey key);
    // Whether characters the keyboard layout lacks are typed as Ctrl+Shift+U and their code
    // (Preferences::unicodeEntryForMissingCharacters), and whether the choice is offered: only
    // where input goes through the remote desktop portal, the one way it applies to.
    bool unicodeEntry() const { return unicodeEntry_; }
    // Stores the value at once; the poster reads it at its next text.
    void setUnicodeEntry(bool on);
    bool unicodeEntryOffered() const { return unicodeEntryOffered_; }
    void setUnicodeEntryOffered(bool offered);

    // The phones paired since start: how many, and the display name of the latest.
    std::uint64_t pairings() const { return pairings_; }
    const std::string& lastPairedDevice() const { return lastPairedDevice_; }
    // A phone the user allowed is now trusted (published: the pairing window says so).
    void setLastPairedDevice(std::string name);

    // Unpublished fields.
    const std::optional<std::string>& updateURL() const { return updateURL_; }
    void setUpdateURL(std::optional<std::string> url) { updateURL_ = std::move(url); }
    const RevokeDevice& revokeDevice() const { return revokeDevice_; }
    void setRevokeDevice(RevokeDevice revoke) { revokeDevice_ = std::move(revoke); }
    void setPauseInput(PauseInput pause) { pauseInput_ = std::move(pause); }
    const std::shared_ptr<TrustStore>& trust() const { return trust_; }
    bool trustLoaded() const { return trustLoaded_; }

    // The way out of a trusted-devices list that cannot be read (trustLoaded() false): renames
    // its file to "<file>.unreadable-<UTC date>-<time>" beside it (nothing is deleted), starts an
    // empty list in its place, logs where the old one went and runs the hook set with
    // setOnTrustReplaced (the delegate then starts the server). Returns the kept copy. Throws
    // std::filesystem::filesystem_error, or what the new list throws, when it cannot; the model
    // is then unchanged.
    std::filesystem::path setAsideTrustedDevices();
    void setOnTrustReplaced(std::function<void()> hook) { onTrustReplaced_ = std::move(hook); }

    // warning while input cannot be posted or the server failed; else connected while a phone is;
    // else idle.
    IconState iconState() const;

    // Registers (true) or unregisters (false) the login item. loginItemError() then holds
    // "Login item failed: <cause>" or nothing, and loginItemEnabled() what the system now says.
    void setLoginItem(bool enabled);

    // At the first launch ever of an installed program (LoginItems::isInstalledProgram): records
    // the attempt, registers the login item and logs that it did. At later launches, and for a
    // program run from its build folder, only reads its state. A failed first registration is
    // not retried.
    void setUpLoginItemIfNeeded();

    // Opens the help on granting input access with the desktop's URL opener.
    void openAccessibilitySettings();

    // Whether the onboarding window has been shown once; it marks that itself.
    bool didShowOnboarding() const;
    void setDidShowOnboarding();

  private:
    template <class T>
    void publish(T& field, T value);
    void changed();

    Platform platform_;
    std::shared_ptr<Observers> observers_;

    ServerStatus serverStatus_;
    std::optional<std::string> connectedDevice_;
    bool accessibilityGranted_;
    std::optional<std::string> updateAvailable_;
    std::optional<std::string> updateURL_;
    std::optional<std::string> macId_;
    bool loginItemEnabled_ = false;
    bool sendClipboard_;
    std::optional<std::string> loginItemError_;
    RevokeDevice revokeDevice_;
    std::optional<std::string> alert_;
    bool inputPaused_ = false;
    bool clipboardAvailable_ = true;
    bool notifyWhenPhoneConnects_;
    CommandKey commandKey_;
    bool unicodeEntry_;
    bool unicodeEntryOffered_ = false;
    PauseInput pauseInput_;
    std::function<void()> onTrustReplaced_;
    std::uint64_t pairings_ = 0;
    std::string lastPairedDevice_;
    std::shared_ptr<TrustStore> trust_;
    bool trustLoaded_ = true;
};

}  // namespace vantorel
