#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system_log.hpp"
#include "shell/app_delegate.hpp"
#include "vantorel/listener_policy.hpp"

namespace vantorel {

class AppServices;
class TerminalFrontEnd;
class TerminalLog;
class NoPasteboard;

// The running application for a session without a display: the platform services, the delegate
// and the terminal front end in place of the tray and its windows, wired together. There is no
// clipboard, and no pages are opened. Needs a QCoreApplication; main thread only.
//
// The user's folders come from the environment: the keychain under $XDG_DATA_HOME, the settings
// and the autostart entry under $XDG_CONFIG_HOME.
class TerminalApplication {
  public:
    struct Options {
        // The port asked for first; 0 asks for any port.
        std::uint16_t port = ListenerPolicy::defaultPort;
        // Where the diagnostic lines go; null: the front end shows them. Must outlive the
        // application.
        SystemLog* log = nullptr;
        // Where the update check reads the published version; empty: the build's own address.
        std::string updateManifestURL;
    };

    // Builds everything and prints the status; launches nothing yet.
    explicit TerminalApplication(Options options);
    // Terminates first.
    ~TerminalApplication();
    TerminalApplication(const TerminalApplication&) = delete;
    TerminalApplication& operator=(const TerminalApplication&) = delete;

    // The delegate's launch: permission watching, update check, login item, server.
    void launch();
    // The delegate's termination: timers and server stopped, held buttons released. Idempotent.
    void terminate();

    // A later start handed over to this one: prints the pairing code here. Returns what the later
    // start tells its user.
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
    TerminalFrontEnd& terminal() { return *terminal_; }

  private:
    // In this order, so that the front end goes before the delegate and its model, and the
    // delegate before the platform objects it uses.
    // The lines are shown by the front end, not written across its input line.
    std::unique_ptr<TerminalLog> terminalLog_;
    std::unique_ptr<AppServices> services_;
    // The phone's texts are dropped.
    std::unique_ptr<NoPasteboard> pasteboard_;
    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<TerminalFrontEnd> terminal_;
};

}  // namespace vantorel
