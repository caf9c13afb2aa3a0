#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "server/server_status.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// What the tray menu shows, computed from the model without drawing anything, so that its
// items, order and texts can be checked as a table.
struct MenuModel {
    // The model fields the menu reads.
    struct State {
        ServerStatus serverStatus;
        std::optional<std::string> connectedDevice;
        bool accessibilityGranted = true;
        std::optional<std::string> alert;
        bool loginItemEnabled = false;
        bool sendClipboard = true;
        bool clipboardAvailable = true;
        bool inputPaused = false;
        bool notifyWhenPhoneConnects = true;
        CommandKey commandKey = CommandKey::ctrl;
        bool unicodeEntryOffered = false;
        bool unicodeEntry = false;
        std::optional<std::string> loginItemError;
        std::optional<std::string> updateAvailable;
        std::optional<std::string> updateURL;
        // The trusted devices could not be read (AppModel::trustLoaded() false).
        bool trustedDevicesUnreadable = false;

        static State of(const AppModel& model);
    };

    enum class Kind { text, button, toggle, choice, divider };

    // What choosing an item does.
    enum class Action {
        none,
        openOnboarding,
        setAsideTrustedDevices,  // asks first, then AppModel::setAsideTrustedDevices
        dismissAlert,
        openTrustedDevices,
        openPairing,
        setLoginItem,                // toggle: to !checked
        setSendClipboard,            // toggle: to !checked
        setInputPaused,              // toggle: to !checked
        setNotifyWhenPhoneConnects,  // toggle: to !checked
        setCommandKey,               // choice: Ctrl (0) or Super (1)
        setUnicodeEntry,             // toggle: to !checked
        openUpdate,                  // opens `url`; inert when `url` is empty
        quit,
    };

    struct Item {
        Kind kind = Kind::text;
        QString text{};
        Action action = Action::none;
        bool checked = false;  // toggles
        QStringList choices{};  // a choice's options, one of which is `chosen`
        int chosen = 0;
        QString url{};         // openUpdate: the page to open, only ever an https address
        QString shortcut{};    // portable key sequence text, e.g. "Ctrl+Q"
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Longest shown server error, alert and login-item error, in user-perceived characters.
    static constexpr int maxMessageCharacters = 40;
    // Longest shown name of the connected phone.
    static constexpr int maxDeviceNameCharacters = 24;

    // How long messages (the server's error, the alert, the login item's error, the phone's name)
    // are drawn: cut for the tray's menu, whole where there is room (the no-tray window, the
    // terminal), so that a cause is never lost.
    enum class Messages { shortened, whole };

    // Top to bottom: the status line; Set Aside Trusted Devices… while they cannot be read; the
    // permission warning; the alert and Dismiss; a divider;
    // Trusted Devices…, Connect New Device…, Pause Input, Launch at Login, Send clipboard to
    // phone, Notify when a phone connects, Command key, Type missing characters with Ctrl+Shift+U
    // (where offered); the login-item error; Update available; a divider;
    // Quit. Items whose condition does not hold
    // are left out.
    static std::vector<Item> items(const State& state, Messages messages = Messages::shortened);

    // The status line alone ("Starting…", "Error: …", "● Connected: …", "Waiting for connection").
    static QString statusLine(const State& state, Messages messages = Messages::shortened);

    // `text` cut to its first `maxCharacters` grapheme clusters followed by "…" when it has more.
    static QString shortened(const QString& text, int maxCharacters);

    // `url` when it is an https address with a host, else empty: the only pages the menu opens.
    static QString openableUpdateURL(const std::optional<std::string>& url);
};

}  // namespace vantorel
