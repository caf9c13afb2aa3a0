#include "desktop/notifying_approval_presenter.hpp"

#include <QGuiApplication>
#include <QStringList>
#include <utility>

#include "platform/system_log.hpp"
#include "presentation/approval_prompt.hpp"
#include "qt/desktop_notifier.hpp"

namespace vantorel {

namespace {

const QString kAllow = QStringLiteral("allow");
const QString kDeny = QStringLiteral("deny");
const QString kShow = QStringLiteral("show");
// A click on the notification itself.
const QString kDefault = QStringLiteral("default");

}  // namespace

NotifyingApprovalPresenter::NotifyingApprovalPresenter(DesktopNotifier& notifier, SystemLog& log,
                                                       bool newWindowsTakeFocus)
    : notifier_(notifier), log_(log), newWindowsTakeFocus_(newWindowsTakeFocus) {
    if (newWindowsTakeFocus_) {
        notifier_.setListeners([this](uint id, const QString& action) { actionInvoked(id, action); },
                               [this](uint id, uint reason) { closed(id, reason); });
    }
}

NotifyingApprovalPresenter::~NotifyingApprovalPresenter() {
    if (newWindowsTakeFocus_) notifier_.setListeners(nullptr, nullptr);
    withdraw();
}

void NotifyingApprovalPresenter::present(const UUID& id, const std::string& deviceName,
                                         const std::string& sas, Decide decide) {
    if (announced_ || prompt_.isShown()) {
        // One request at a time: the newcomer is turned away, the shown one stays.
        if (decide) decide(false);
        return;
    }
    // Where our own window has the keyboard, the prompt takes it from us alone.
    if (!newWindowsTakeFocus_ || QGuiApplication::focusWindow()) {
        prompt_.present(id, deviceName, sas, std::move(decide));
        return;
    }
    announced_ = std::make_unique<Announced>(Announced{.id = id,
                                                       .deviceName = deviceName,
                                                       .sas = sas,
                                                       .decide = std::move(decide),
                                                       .notification = std::nullopt,
                                                       .allowOffered = false,
                                                       .shownFor = {}});
    notifier_.askCapabilities(this, [this, id](const std::optional<QStringList>& capabilities) {
        if (!announced_ || announced_->id != id) return;
        if (!capabilities) {
            notAnnounced("no notification service");
        } else if (!capabilities->contains(QStringLiteral("actions"))) {
            notAnnounced("the notification service offers no actions");
        } else {
            announce(announced_->deviceName, announced_->sas, *capabilities);
        }
    });
}

void NotifyingApprovalPresenter::announce(const std::string& deviceName, const std::string& sas,
                                          const QStringList& capabilities) {
    // Allowing needs the code in view: a service that shows no body offers only Show and Deny.
    const bool codeShown = capabilities.contains(QStringLiteral("body"));
    DesktopNotifier::Question question{
        .summary = ApprovalPrompt::messageText(QString::fromStdString(deviceName)),
        .body = ApprovalPrompt::sasText(QString::fromStdString(sas)) + QLatin1Char('\n') +
                ApprovalPrompt::hintText(),
        .actions = {kDefault, tr("Show")},
    };
    if (codeShown) {
        question.actions << kAllow << tr("Allow") << kDeny << tr("Deny");
    } else {
        question.actions << kShow << tr("Show") << kDeny << tr("Deny");
    }
    announced_->allowOffered = codeShown;
    const UUID id = announced_->id;
    notifier_.ask(question, this, [this, id](std::optional<uint> notification) {
        if (!announced_ || announced_->id != id) {
            // Withdrawn while the service was still showing it.
            if (notification) notifier_.close(*notification);
            return;
        }
        if (!notification) {
            notAnnounced("the notification service refused it");
            return;
        }
        announced_->notification = notification;
        announced_->shownFor.start();
        log_.log("Vantorel: pairing request announced in a notification");
    });
}

void NotifyingApprovalPresenter::notAnnounced(const char* why) {
    log_.log(std::string("Vantorel: pairing request not announced (") + why +
             "): the pairing prompt opens and takes the keyboard focus");
    openPrompt(false);
}

void NotifyingApprovalPresenter::actionInvoked(uint notification, const QString& action) {
    if (!announced_ || announced_->notification != notification) return;
    if (action == kDeny) {
        answer(false);
    } else if (action == kAllow && announced_->allowOffered &&
               announced_->shownFor.elapsed() >= AlertApprovalPresenter::allowDelayMilliseconds) {
        answer(true);
    } else {
        // Show, a click on the notification, or an Allow too soon to be meant: the prompt.
        openPrompt(true);
    }
}

void NotifyingApprovalPresenter::closed(uint notification, uint reason) {
    if (!announced_ || announced_->notification != notification) return;
    if (reason == DesktopNotifier::dismissedByUser) {
        answer(false);
        return;
    }
    // Expired or closed by the desktop: the request waits for its time to run out.
    announced_->notification.reset();
}

void NotifyingApprovalPresenter::openPrompt(bool focus) {
    Announced request = std::move(*announced_);
    announced_.reset();
    if (request.notification) notifier_.close(*request.notification);
    if (focus) {
        prompt_.presentFocused(request.id, request.deviceName, request.sas, std::move(request.decide));
    } else {
        prompt_.present(request.id, request.deviceName, request.sas, std::move(request.decide));
    }
}

void NotifyingApprovalPresenter::answer(bool allow) {
    Decide decide = std::move(announced_->decide);
    withdraw();
    if (decide) decide(allow);
}

void NotifyingApprovalPresenter::cancel(const UUID& id) {
    if (announced_ && announced_->id == id) {
        withdraw();
    } else {
        prompt_.cancel(id);
    }
}

void NotifyingApprovalPresenter::withdraw() {
    if (!announced_) return;
    if (announced_->notification) notifier_.close(*announced_->notification);
    announced_.reset();
}

}  // namespace vantorel
