#include "terminal/terminal_front_end.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "presentation/pairing_content.hpp"
#include "presentation/qr_matrix.hpp"
#include "presentation/trusted_device_rows.hpp"
#include "terminal/terminal_qr.hpp"
#include "vantorel/device_name.hpp"
#include "shell/error_description.hpp"
#include "platform/local_addresses.hpp"
#include "vantorel/pairing_address.hpp"
#include "vantorel/version.hpp"

namespace vantorel {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kEndOfInput = '\x04';  // Ctrl-D
constexpr char kEraseLine = '\x15';   // Ctrl-U

std::string text(const QString& string) {
    return string.toStdString();
}

std::string describe(const std::exception& failure) {
    return describeError(failure);
}

// Keys one by one only from a terminal that also shows the output, and only while it is ours:
// a process in the background would be stopped for reading it.
bool interactiveTerminal(int inputFd) {
    return inputFd >= 0 && ::isatty(inputFd) && ::isatty(STDOUT_FILENO) &&
           ::tcgetpgrp(inputFd) == ::getpgrp();
}

// Drops the last UTF-8 character of `line`.
void dropLastCharacter(std::string& line) {
    while (!line.empty()) {
        const auto byte = static_cast<unsigned char>(line.back());
        line.pop_back();
        if ((byte & 0xC0) != 0x80) return;  // not a continuation byte: the character began here
    }
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(AppModel& model, Options options)
    : model_(model),
      options_(std::move(options)),
      interactive_(options_.interactive.value_or(interactiveTerminal(options_.inputFd))),
      screen_(std::make_shared<TerminalScreen>(interactive_, options_.write)),
      presenter_(std::make_shared<TerminalApprovalPresenter>(
          screen_, options_.clock,
          options_.canAnswer.value_or(options_.inputFd < 0 || ::isatty(options_.inputFd) == 1))) {
    if (!options_.quit) options_.quit = [] { QCoreApplication::quit(); };
    if (!options_.pairingAddress) options_.pairingAddress = [] { return currentPairingAddress(); };

    if (interactive_ && options_.inputFd >= 0) {
        termios terminal{};
        if (::tcgetattr(options_.inputFd, &terminal) == 0) {
            savedTerminal_ = terminal;
            // Keys as they are pressed, echoed by us; Ctrl-C still interrupts.
            terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            terminal.c_cc[VMIN] = 1;
            terminal.c_cc[VTIME] = 0;
            ::tcsetattr(options_.inputFd, TCSANOW, &terminal);
        }
    }
    if (options_.inputFd >= 0) {
        notifier_ = new QSocketNotifier(options_.inputFd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TerminalFrontEnd::readInput);
    }

    screen_->print(
        {text(tr("Vantorel %1 (no graphical session: serving from the terminal)").arg(QLatin1String(kVersion))),
         text(tr("Type h and Enter for the commands."))});
    if (!presenter_->answerable()) {
        screen_->print(text(tr("New phones cannot pair: nobody could answer the pairing question here. Start "
                               "Vantorel from a terminal or on the desktop to pair one; trusted phones connect "
                               "as usual.")));
    }
    if (options_.log) {
        showLog();
        options_.log->attach(
            [this] { QMetaObject::invokeMethod(this, &TerminalFrontEnd::showLog, Qt::QueuedConnection); });
    }
    observation_ = model_.addObserver([this] { showStatus(); });
    showStatus();
}

TerminalFrontEnd::~TerminalFrontEnd() {
    if (options_.log) {
        const std::vector<std::string> lines = options_.log->detach();
        if (!lines.empty()) screen_->print(lines);
    }
    screen_->close();
    if (savedTerminal_) ::tcsetattr(options_.inputFd, TCSANOW, &*savedTerminal_);
}

std::vector<std::string> TerminalFrontEnd::statusLines(const MenuModel::State& state) {
    std::vector<std::string> lines;
    // A terminal line has room for the whole cause.
    for (const MenuModel::Item& item : MenuModel::items(state, MenuModel::Messages::whole)) {
        switch (item.action) {
            case MenuModel::Action::none:
                if (item.kind == MenuModel::Kind::text) lines.push_back(text(item.text));
                break;
            case MenuModel::Action::openOnboarding:
                lines.push_back(text(item.text));
                // Where the tray opens its onboarding window, the terminal points to the help.
                lines.push_back(text(tr("  How to grant input access: %1")
                                         .arg(QString::fromUtf8(AppModel::inputAccessHelpUrl.data(),
                                                                AppModel::inputAccessHelpUrl.size()))));
                break;
            case MenuModel::Action::setInputPaused:
                // The tray's check mark; the terminal says it in words.
                if (item.checked) lines.push_back(text(tr("Input paused: nothing the phone sends is posted")));
                break;
            case MenuModel::Action::setAsideTrustedDevices:
                lines.push_back("  Type s and Enter to keep the list aside as a dated copy (nothing is deleted)");
                lines.push_back("  and start with no trusted devices; each phone then pairs again.");
                break;
            case MenuModel::Action::openUpdate:
                // Only an address the menu would open is shown.
                lines.push_back(item.url.isEmpty() ? text(item.text)
                                                   : text(item.text + QStringLiteral(": ") + item.url));
                break;
            default:
                break;
        }
    }
    return lines;
}

void TerminalFrontEnd::showStatus() {
    std::vector<std::string> lines = statusLines(MenuModel::State::of(model_));
    // Only what is new: a warning that stays is not repeated with every change of the status.
    std::vector<std::string> added;
    for (const std::string& line : lines)
        if (std::find(shownStatus_.begin(), shownStatus_.end(), line) == shownStatus_.end())
            added.push_back(line);
    shownStatus_ = std::move(lines);
    if (!added.empty()) screen_->print(added);

    // The first time the server can take a phone and none is trusted yet, show how to pair (unless
    // no one could approve the pairing here).
    if (!pairingShownOnce_ && model_.serverStatus().isReady() && model_.macId()) {
        pairingShownOnce_ = true;
        if (pairingWanted_ || (presenter_->answerable() && model_.trust()->all().empty())) showPairing();
    }
}

void TerminalFrontEnd::showPairingWhenReady() {
    if (pairingShownOnce_) {
        showPairing();
        return;
    }
    pairingWanted_ = true;
}

void TerminalFrontEnd::showLog() {
    const std::vector<std::string> lines = options_.log->take();
    if (!lines.empty()) screen_->print(lines);
}

void TerminalFrontEnd::run(const TerminalCommand& command, std::string_view line) {
    switch (command.kind) {
        case TerminalCommand::Kind::nothing:
            break;
        case TerminalCommand::Kind::help:
            showHelp();
            break;
        case TerminalCommand::Kind::pairing:
            showPairing();
            break;
        case TerminalCommand::Kind::devices:
            showDevices();
            break;
        case TerminalCommand::Kind::deleteDevice:
            deleteDevice(command.number);
            break;
        case TerminalCommand::Kind::setAside:
            setAside();
            break;
        case TerminalCommand::Kind::quit:
            options_.quit();
            break;
        case TerminalCommand::Kind::unknown:
            screen_->print(
                text(tr("Unknown command \"%1\"; type h for the commands.")
                         .arg(QString::fromStdString(std::string(line)))));
            break;
    }
}

void TerminalFrontEnd::showHelp() {
    std::vector<std::string> lines{text(tr("Commands:"))};
    const std::string translated = text(QCoreApplication::translate("TerminalCommand", TerminalCommand::usage.data()));
    std::string_view usage = translated;
    while (!usage.empty()) {
        const std::size_t end = usage.find('\n');
        lines.emplace_back(usage.substr(0, end));
        usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
    }
    lines.push_back(text(tr("A pairing request is answered with a (allow) or Enter or Esc (deny).")));
    screen_->print(lines);
}

void TerminalFrontEnd::showPairing() {
    const PairingContent content =
        PairingContent::of(model_.serverStatus(), model_.macId(), options_.pairingAddress());
    if (content.pairingURL.empty()) {
        screen_->print(text(content.message));
        return;
    }
    try {
        screen_->print("");
        screen_->printCode(TerminalQr::lines(QrMatrix::of(content.pairingURL)));
    } catch (const QrEncodeError&) {
        // The URL alone still pairs.
    }
    screen_->print({text(PairingContent::hintText()), content.pairingURL, ""});
    if (!content.portNote.isEmpty()) screen_->print({text(content.portNote), ""});
}

void TerminalFrontEnd::showDevices() {
    listed_ = model_.trust()->all();
    if (listed_.empty()) {
        screen_->print(text(TrustedDeviceRows::emptyText()));
        return;
    }
    std::vector<std::string> lines{text(TrustedDeviceRows::title())};
    const std::vector<TrustedDeviceRows::Row> rows = TrustedDeviceRows::of(listed_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        lines.push_back("  " + std::to_string(i + 1) + "  " + rows[i].name + "  (" + text(rows[i].lastSeen) +
                        ")");
    }
    lines.push_back(text(tr("Type x and a number to delete that device.")));
    screen_->print(lines);
}

void TerminalFrontEnd::setAside() {
    if (model_.trustLoaded()) {
        screen_->print("The trusted devices are in order; nothing was set aside.");
        return;
    }
    try {
        const auto kept = model_.setAsideTrustedDevices();
        screen_->print("Kept the unreadable list as " + kept.string() + "; starting with no trusted devices.");
    } catch (const std::exception& failure) {
        screen_->print(std::string("Could not set the trusted devices aside: ") + failure.what());
    }
}

void TerminalFrontEnd::deleteDevice(int number) {
    if (listed_.empty() || static_cast<std::size_t>(number) > listed_.size()) {
        screen_->print(text(tr("There is no device %1 in the list; type d to list them.").arg(number)));
        return;
    }
    const TrustedDevice device = listed_[static_cast<std::size_t>(number) - 1];
    std::optional<std::string> error;
    try {
        if (const auto& revoke = model_.revokeDevice()) {
            revoke(device.id);
        } else {
            // No server (the key did not load): nothing was deleted, so say so.
            error = text(TrustedDeviceRows::serverNotRunning());
        }
    } catch (const std::exception& failure) {
        error = describe(failure);
    }
    if (error) {
        screen_->print(text(TrustedDeviceRows::couldNotDelete(QString::fromStdString(*error))));
    } else {
        screen_->print(text(tr("Deleted \"%1\".").arg(QString::fromStdString(DeviceName::sanitize(device.name)))));
    }
    // As the window does: the list as it now stands, so that the numbers stay right.
    showDevices();
}

void TerminalFrontEnd::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        switch (escape_) {
            case Escape::none:
                break;
            case Escape::introduced:
                escape_ = byte == '[' ? Escape::controlSequence : byte == 'O' ? Escape::single : Escape::none;
                if (escape_ != Escape::none) continue;
                // Escape and another key (Alt+key): the escape was the key, the rest is typed.
                if (presenter_->shown()) presenter_->answer(TerminalApprovalPresenter::Answer::deny);
                break;
            case Escape::controlSequence:
                // Parameters and intermediates until the final byte.
                if (byte >= 0x40 && byte <= 0x7E) escape_ = Escape::none;
                continue;
            case Escape::single:
                escape_ = Escape::none;
                continue;
        }
        if (byte == kEscape) {
            // An Escape key arrives alone; a sequence (an arrow key) comes in one read.
            if (i + 1 < bytes.size()) {
                escape_ = Escape::introduced;
            } else if (presenter_->shown()) {
                presenter_->answer(TerminalApprovalPresenter::Answer::deny);
            }
            continue;
        }
        typed(byte);
    }
}

void TerminalFrontEnd::typed(char character) {
    if (presenter_->shown()) {
        if (character == 'a' || character == 'A')
            presenter_->answer(TerminalApprovalPresenter::Answer::allow);
        if (character == '\n' || character == '\r')
            presenter_->answer(TerminalApprovalPresenter::Answer::deny);
        return;
    }
    switch (character) {
        case '\n':
        case '\r': {
            const std::string line = std::exchange(line_, {});
            if (interactive_) {
                // The command stays on the screen above its output.
                screen_->setTyped({});
                screen_->print(std::string(TerminalScreen::commandPrompt) + line);
            }
            run(TerminalCommand::parse(line), line);
            return;
        }
        case '\x7f':
        case '\b':
            dropLastCharacter(line_);
            break;
        case kEraseLine:
            line_.clear();
            break;
        case kEndOfInput:
            if (line_.empty()) options_.quit();
            return;
        default:
            // Other control characters are not part of a command.
            if (static_cast<unsigned char>(character) < 0x20) return;
            line_.push_back(character);
            break;
    }
    if (interactive_) screen_->setTyped(line_);
}

void TerminalFrontEnd::inputEnded() {
    if (notifier_) notifier_->setEnabled(false);
    if (options_.inputFd >= 0 && ::isatty(options_.inputFd)) options_.quit();
}

void TerminalFrontEnd::readInput() {
    char buffer[4096];
    const ssize_t count = ::read(options_.inputFd, buffer, sizeof buffer);
    if (count > 0) {
        feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputEnded();
    }
}

}  // namespace vantorel
