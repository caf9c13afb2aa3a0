#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system_log.hpp"
#include "shell/app_delegate.hpp"
#include "vantorel/listener_policy.hpp"

namespace vantorel {

class AppServices;
class AppWindows;
class DesktopNotifier;
class MainWindow;
class NoPasteboard;
class PortalPasteboard;
class QtPasteboard;
class SyslogSystemLog;
class TrayIcon;

// The running application with the desktop front end: the platform services, the desktop's
// clipboard, the delegate, the windows and the tray icon, wired together. Needs a QApplication;
// main thread only.
//
// The user's folders come from the environment: the keychain under $XDG_DATA_HOME, the settings
// and the autostart entry under $XDG_CONFIG_HOME.
class DesktopApplication {
  public:
    struct Options {
        // The port asked for first; 0 asks for any port.
        std::uint16_t port = ListenerPolicy::defaultPort;
        // Where the diagnostic lines go; null: the system log. Must outlive the application.
        SystemLog* log = nullptr;
        // Where the update check reads the published version; empty: the build's own address.
        std::string updateManifestURL;
        // Started by the login item: where no tray is there yet, the window waits
        // `trayGraceMilliseconds` for one to appear before it opens.
        bool atLogin = false;
    };

    // How long a start at login waits for the desktop's tray before it opens its window.
    static constexpr int trayGraceMilliseconds = 5000;

    // Builds everything and shows the tray icon, or the window where the desktop has no tray;
    // launches nothing yet.
    explicit DesktopApplication(Options options);
    // Terminates first.
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // The delegate's launch: permission watching, update check, login item, onboarding, server.
    void launch();
    // The delegate's termination: timers and server stopped, held buttons released. Idempotent.
    void terminate();

    // A later start handed over to this one: shows the pairing window, or the window that stands
    // in for the tray. Returns what the later start tells its user.
    std::string showForHandOver();
    // Started by `vantorel --pair`: the pairing window (or code) once there is something to show.
    void showPairingAtStart();
    // vantorel --pair reached this running instance: the pairing window (or code). Returns what the
    // command tells its user.
    std::string showPairingOnRequest();
    // One diagnostic line, where the application writes its own.
    void logLine(std::string_view line);

    AppDelegate& delegate() { return *delegate_; }
    AppModel& model() { return delegate_->model(); }
    AppWindows& windows();
    // The tray icon while the desktop has a tray; null otherwise.
    TrayIcon* trayIcon();
    // The window standing in for the tray while the desktop has none; null otherwise.
    MainWindow* mainWindow();
    QtPasteboard& pasteboard() { return *pasteboard_; }

  private:
    void showTray();
    // `focus`: also take the keyboard focus (asked for by a later start).
    void showWindow(bool focus);

    struct Ui;
    void announce(const PhoneAnnouncement& announcement);
    // The desktop's notification, or the tray's balloon where that is all there is.
    void notify(const QString& summary, const QString& body);

    // In this order, so that the windows go before the delegate and its model, and the delegate
    // before the platform objects it uses.
    std::unique_ptr<SyslogSystemLog> ownLog_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<QtPasteboard> pasteboard_;
    std::unique_ptr<DesktopNotifier> notifier_;
    // On KDE's Wayland the clipboard goes through data-control instead (WlClipboardPasteboard).
    std::unique_ptr<Pasteboard> dataControlPasteboard_;
    // Where the session gives Vantorel no clipboard.
    std::unique_ptr<NoPasteboard> noPasteboard_;
    // On a Wayland desktop without data-control (GNOME), the portal session's clipboard.
    std::unique_ptr<PortalPasteboard> portalPasteboard_;
    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<Ui> ui_;
};

}  // namespace vantorel
