#include "presentation/menu_model.hpp"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <QUrl>

#include "presentation/pairing_content.hpp"

namespace vantorel {

namespace {

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::MenuModel", text);
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString kWarningSign = QString::fromUtf8("\u26A0\uFE0E ");  // text-style warning sign

}  // namespace

MenuModel::State MenuModel::State::of(const AppModel& model) {
    return State{.serverStatus = model.serverStatus(),
                 .connectedDevice = model.connectedDevice(),
                 .accessibilityGranted = model.accessibilityGranted(),
                 .alert = model.alert(),
                 .loginItemEnabled = model.loginItemEnabled(),
                 .sendClipboard = model.sendClipboard(),
                 .clipboardAvailable = model.clipboardAvailable(),
                 .inputPaused = model.inputPaused(),
                 .notifyWhenPhoneConnects = model.notifyWhenPhoneConnects(),
                 .commandKey = model.commandKey(),
                 .unicodeEntryOffered = model.unicodeEntryOffered(),
                 .unicodeEntry = model.unicodeEntry(),
                 .loginItemError = model.loginItemError(),
                 .updateAvailable = model.updateAvailable(),
                 .updateURL = model.updateURL(),
                 .trustedDevicesUnreadable = !model.trustLoaded()};
}

QString MenuModel::shortened(const QString& text, int maxCharacters) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++characters == maxCharacters) {
            if (at == text.size()) return text;
            return text.left(at) + QChar(0x2026);
        }
    }
    return text;  // fewer than maxCharacters
}

QString MenuModel::statusLine(const State& state, Messages messages) {
    const auto cut = [messages](const std::string& text, int maxCharacters) {
        return messages == Messages::whole ? fromUtf8(text) : shortened(fromUtf8(text), maxCharacters);
    };
    if (const auto message = state.serverStatus.failureMessage())
        return tr("Error: %1").arg(cut(*message, maxMessageCharacters));
    if (state.serverStatus.isReady()) {
        if (state.connectedDevice)
            return tr("\u25CF Connected: %1").arg(cut(*state.connectedDevice, maxDeviceNameCharacters));
        return tr("Waiting for connection");
    }
    return tr("Starting\u2026");
}

QString MenuModel::openableUpdateURL(const std::optional<std::string>& url) {
    if (!url) return {};
    const QUrl parsed(fromUtf8(*url), QUrl::StrictMode);
    // QUrl keeps schemes in lower case, so "HTTPS://" (which the manifest rules accept) opens too.
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) return {};
    return parsed.toString(QUrl::FullyEncoded);
}

std::vector<MenuModel::Item> MenuModel::items(const State& state, Messages messages) {
    const auto cut = [messages](const std::string& text) {
        return messages == Messages::whole ? fromUtf8(text) : shortened(fromUtf8(text), maxMessageCharacters);
    };
    std::vector<Item> items;
    items.push_back({.kind = Kind::text, .text = statusLine(state, messages)});
    if (const QString note = PairingContent::takenPortNote(state.serverStatus); !note.isEmpty())
        items.push_back({.kind = Kind::text, .text = note});
    if (state.trustedDevicesUnreadable)
        items.push_back({.kind = Kind::button,
                         .text = tr("Set Aside Trusted Devices\u2026"),
                         .action = Action::setAsideTrustedDevices});
    if (!state.accessibilityGranted)
        items.push_back({.kind = Kind::button,
                         .text = tr("\u26A0\uFE0E Input access required"),
                         .action = Action::openOnboarding});
    if (state.alert) {
        items.push_back({.kind = Kind::text, .text = kWarningSign + cut(*state.alert)});
        items.push_back({.kind = Kind::button, .text = tr("Dismiss"), .action = Action::dismissAlert});
    }
    items.push_back({.kind = Kind::divider});
    items.push_back(
        {.kind = Kind::button, .text = tr("Trusted Devices\u2026"), .action = Action::openTrustedDevices});
    items.push_back(
        {.kind = Kind::button, .text = tr("Connect New Device\u2026"), .action = Action::openPairing});
    items.push_back({.kind = Kind::toggle,
                     .text = tr("Pause Input"),
                     .action = Action::setInputPaused,
                     .checked = state.inputPaused});
    items.push_back({.kind = Kind::toggle,
                     .text = tr("Launch at Login"),
                     .action = Action::setLoginItem,
                     .checked = state.loginItemEnabled});
    if (state.clipboardAvailable) {
        items.push_back({.kind = Kind::toggle,
                         .text = tr("Send clipboard to phone"),
                         .action = Action::setSendClipboard,
                         .checked = state.sendClipboard});
    } else {
        items.push_back(
            {.kind = Kind::text, .text = kWarningSign + tr("Clipboard unavailable in this session")});
    }
    items.push_back({.kind = Kind::toggle,
                     .text = tr("Notify when a phone connects"),
                     .action = Action::setNotifyWhenPhoneConnects,
                     .checked = state.notifyWhenPhoneConnects});
    items.push_back({.kind = Kind::choice,
                     .text = tr("Command key"),
                     .action = Action::setCommandKey,
                     .choices = {tr("Ctrl (like Linux shortcuts)"), tr("Super")},
                     .chosen = state.commandKey == CommandKey::super ? 1 : 0});
    if (state.unicodeEntryOffered)
        items.push_back({.kind = Kind::toggle,
                         .text = tr("Type missing characters with Ctrl+Shift+U"),
                         .action = Action::setUnicodeEntry,
                         .checked = state.unicodeEntry});
    if (state.loginItemError)
        items.push_back({.kind = Kind::text, .text = kWarningSign + cut(*state.loginItemError)});
    if (state.updateAvailable)
        items.push_back({.kind = Kind::button,
                         .text = tr("Update available"),
                         .action = Action::openUpdate,
                         .url = openableUpdateURL(state.updateURL)});
    items.push_back({.kind = Kind::divider});
    items.push_back({.kind = Kind::button,
                     .text = tr("Quit"),
                     .action = Action::quit,
                     .shortcut = QStringLiteral("Ctrl+Q")});
    return items;
}

}  // namespace vantorel
