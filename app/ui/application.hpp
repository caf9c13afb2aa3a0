#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system_log.hpp"
#include "shell/app_delegate.hpp"
#include "vantorel/listener_policy.hpp"

namespace vantorel {

class AppWindows;
class TrayIcon;
class QtPasteboard;
class TerminalFrontEnd;

// The running application: the Qt implementations of the platform seams, the delegate, the
// windows and the tray icon, wired together. Needs a QApplication; main thread only. Without a
// display the terminal front end stands in for the tray and its windows; a QCoreApplication is
// enough then.
//
// The user's folders come from the environment: the keychain under $XDG_DATA_HOME, the settings
// and the autostart entry under $XDG_CONFIG_HOME.
class Application {
  public:
    // Where the user sees the status and answers pairing requests.
    enum class FrontEnd {
        tray,      // the tray icon, its menu and windows, the desktop's clipboard
        terminal,  // standard input and output (TerminalFrontEnd); no clipboard
    };

    struct Options {
        // The port asked for first; 0 asks for any port.
        std::uint16_t port = ListenerPolicy::defaultPort;
        // Where the diagnostic lines go; null: the system log. Must outlive the application.
        SystemLog* log = nullptr;
        // Where the update check reads the published version; empty: the build's own address.
        std::string updateManifestURL;
        FrontEnd frontEnd = FrontEnd::tray;
    };

    // Builds everything and shows the tray icon; launches nothing yet.
    explicit Application(Options options);
    // Terminates first.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The delegate's launch: permission watching, update check, login item, onboarding, server.
    void launch();
    // The delegate's termination: timers and server stopped, held buttons released. Idempotent.
    void terminate();

    // A later start handed over to this one: shows the pairing window (on the terminal, prints the
    // pairing code). Returns what the later start tells its user.
    std::string showForHandOver();
    // One diagnostic line, where the application writes its own.
    void logLine(std::string_view line);

    AppDelegate& delegate() { return *delegate_; }
    AppModel& model() { return delegate_->model(); }
    // The tray front end's.
    AppWindows& windows();
    TrayIcon& trayIcon();
    QtPasteboard& pasteboard();
    // The terminal front end's.
    TerminalFrontEnd& terminal();

  private:
    struct Parts;
    struct Ui;
    // In this order, so that the windows go before the delegate and its model, and the delegate
    // before the platform objects it uses.
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<Ui> ui_;
    std::unique_ptr<TerminalFrontEnd> terminal_;
};

}  // namespace vantorel
