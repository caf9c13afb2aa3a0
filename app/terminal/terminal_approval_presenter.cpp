#include "terminal/terminal_approval_presenter.hpp"

#include <QCoreApplication>
#include <QString>
#include <utility>

#include "presentation/approval_prompt.hpp"

namespace vantorel {

TerminalApprovalPresenter::TerminalApprovalPresenter(std::shared_ptr<TerminalScreen> screen, Clock clock,
                                                     bool answerable)
    : screen_(std::move(screen)),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)),
      answerable_(answerable) {}

void TerminalApprovalPresenter::present(const UUID& id, const std::string& deviceName, const std::string& sas,
                                        Decide decide) {
    if (!answerable_) {
        screen_->print(QCoreApplication::translate("TerminalApprovalPresenter",
                                                   "Turned away \"%1\": a new phone can pair only while Vantorel "
                                                   "runs on a terminal or on the desktop.")
                           .arg(QString::fromStdString(deviceName))
                           .toStdString());
        if (decide) decide(false);
        return;
    }
    if (currentId_) {
        // One prompt at a time: the newcomer is turned away, the shown prompt stays.
        if (decide) decide(false);
        return;
    }
    currentId_ = id;
    decide_ = std::move(decide);
    shownAt_ = clock_();

    // The dialog's own texts.
    screen_->print({"", ApprovalPrompt::messageText(QString::fromStdString(deviceName)).toStdString(),
                    ApprovalPrompt::hintText().toStdString(),
                    "    " + ApprovalPrompt::sasText(QString::fromStdString(sas)).toStdString()});
    screen_->ask(QCoreApplication::translate("TerminalApprovalPresenter", question).toStdString());
}

void TerminalApprovalPresenter::cancel(const UUID& id) {
    if (currentId_ != id) return;
    dismiss();
    screen_->print(QCoreApplication::translate("TerminalApprovalPresenter", "The phone withdrew its request.")
                       .toStdString());
}

bool TerminalApprovalPresenter::answer(Answer answer) {
    if (!currentId_) return false;
    if (answer == Answer::allow && clock_() - shownAt_ < allowDelay) return false;
    Decide decide = std::move(decide_);
    dismiss();
    screen_->print(answer == Answer::allow
                       ? QCoreApplication::translate("TerminalApprovalPresenter", "Allowed.").toStdString()
                       : QCoreApplication::translate("TerminalApprovalPresenter", "Denied.").toStdString());
    if (decide) decide(answer == Answer::allow);
    return true;
}

void TerminalApprovalPresenter::dismiss() {
    currentId_.reset();
    decide_ = nullptr;
    screen_->endQuestion();
}

}  // namespace vantorel
