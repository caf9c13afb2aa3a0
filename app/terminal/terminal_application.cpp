#include "terminal/terminal_application.hpp"

#include <QCoreApplication>
#include <utility>

#include "platform/no_pasteboard.hpp"
#include "qt/app_services.hpp"
#include "terminal/terminal_front_end.hpp"
#include "terminal/terminal_log.hpp"

namespace vantorel {

TerminalApplication::TerminalApplication(Options options)
    : terminalLog_(options.log ? nullptr : std::make_unique<TerminalLog>()),
      services_(std::make_unique<AppServices>(options.log ? *options.log : *terminalLog_)),
      pasteboard_(std::make_unique<NoPasteboard>()) {
    AppServices::FrontEnd frontEnd{
        .pasteboard = *pasteboard_,
        // There is no desktop to open pages on.
        .openUrl = {},
        .makeApprovalPresenter = [this]() -> std::shared_ptr<ApprovalPresenting> {
            return terminal_->approvalPresenter();
        },
        .onboarding = {},
    };
    delegate_ = AppDelegate::create(
        services_->platform(std::move(frontEnd), options.port, options.updateManifestURL));

    terminal_ = std::make_unique<TerminalFrontEnd>(delegate_->model(),
                                                   TerminalFrontEnd::Options{.log = terminalLog_.get()});
}

TerminalApplication::~TerminalApplication() {
    terminate();
    terminal_.reset();
    delegate_.reset();
}

void TerminalApplication::launch() {
    services_->resume();
    delegate_->applicationDidFinishLaunching();
}

void TerminalApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate();
}

void TerminalApplication::showPairingAtStart() {
    terminal_->showPairingWhenReady();
}

std::string TerminalApplication::showPairingOnRequest() {
    terminal_->showPairingWhenReady();
    return QCoreApplication::translate("TerminalApplication", "Vantorel shows its pairing code on its terminal.")
        .toStdString();
}

std::string TerminalApplication::showForHandOver() {
    terminal_->showPairing();
    return QCoreApplication::translate("TerminalApplication",
                                       "Vantorel is already running on another terminal; it shows the pairing "
                                       "code there.")
        .toStdString();
}

void TerminalApplication::logLine(std::string_view line) {
    services_->log().log(line);
}

}  // namespace vantorel
