#pragma once

#include <termios.h>

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/menu_model.hpp"
#include "shell/app_model.hpp"
#include "terminal/terminal_approval_presenter.hpp"
#include "terminal/terminal_command.hpp"
#include "terminal/terminal_log.hpp"
#include "terminal/terminal_screen.hpp"
#include "vantorel/trusted_device.hpp"

class QSocketNotifier;

namespace vantorel {

// What the tray shows, on a terminal, for a session without a display: the menu's status lines as
// they change, the pairing URL and its QR code, each pairing request with its code, and a few
// commands (TerminalCommand) typed on standard input. Reads and writes only the model, as the
// tray does. Needs a QCoreApplication; main thread only.
//
// On an interactive terminal (standard input and output are the terminal and this process is in
// its foreground) keys are read one by one, without the terminal's echo, until destruction.
class TerminalFrontEnd final : public QObject {
    Q_OBJECT

  public:
    struct Options {
        // Where the commands come from; -1: nowhere (tests feed() instead).
        int inputFd = 0;
        // Whether keys come one by one from a terminal that shows what is written. Empty: asks
        // whether standard input and output are a terminal this process has in the foreground.
        std::optional<bool> interactive{};
        // Whether someone can answer a pairing prompt: a terminal on the input, or a test that
        // feeds it. Empty: standard input is a terminal (or inputFd is -1). Otherwise new phones
        // are turned away at once, without a question nobody would see.
        std::optional<bool> canAnswer{};
        // Where the output goes; empty: standard output.
        TerminalScreen::Write write{};
        // Ends the application; empty: QCoreApplication::quit().
        std::function<void()> quit{};
        // For the pairing prompt's first second; empty: the steady clock.
        TerminalApprovalPresenter::Clock clock{};
        // Where the phone can reach this computer; empty: currentPairingAddress().
        std::function<std::optional<std::string>()> pairingAddress{};
        // Diagnostic lines to show as they come; null: none. Outlives the front end.
        TerminalLog* log = nullptr;
    };

    // `model` outlives the front end. Prints the greeting and the status at once.
    TerminalFrontEnd(AppModel& model, Options options);
    // Gives the terminal back as it was.
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // The pairing prompt, for the server.
    std::shared_ptr<TerminalApprovalPresenter> approvalPresenter() const { return presenter_; }

    // Handles bytes as typed: keys answer a shown prompt, otherwise they make up command lines.
    void feed(std::string_view bytes);
    // The end of the input: quits when it is a terminal (Ctrl-D), else only stops reading.
    void inputEnded();

    // The menu's lines that say how things stand: the status line, the missing input access (and
    // where to read how to grant it), the alert, the login item's error and an available update
    // with its page, in the menu's order and wording, each message whole.
    static std::vector<std::string> statusLines(const MenuModel::State& state);

    // Prints the pairing QR code and URL, or why there is none yet (the p command).
    void showPairing();
    // The pairing URL and its QR code as soon as the server takes phones (vantorel --pair).
    void showPairingWhenReady();

  private:
    void showStatus();
    void showLog();
    void run(const TerminalCommand& command, std::string_view line);
    void showHelp();
    void showDevices();
    void deleteDevice(int number);
    void setAside();
    void typed(char character);
    void readInput();

    AppModel& model_;
    Options options_;
    bool interactive_;
    std::shared_ptr<TerminalScreen> screen_;
    std::shared_ptr<TerminalApprovalPresenter> presenter_;
    AppModel::Observation observation_;
    std::vector<std::string> shownStatus_;
    bool pairingWanted_ = false;
    bool pairingShownOnce_ = false;
    // The list the numbers of "x N" refer to: the last one shown.
    std::vector<TrustedDevice> listed_;
    std::string line_;
    // Within an escape sequence (arrow keys and the like), which is skipped.
    enum class Escape { none, introduced, controlSequence, single } escape_ = Escape::none;
    QSocketNotifier* notifier_ = nullptr;
    std::optional<termios> savedTerminal_;
};

}  // namespace vantorel
