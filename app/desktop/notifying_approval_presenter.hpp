#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "desktop/alert_approval_presenter.hpp"
#include "platform/approval_presenting.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

class DesktopNotifier;
class SystemLog;

// The pairing prompt where a window we open takes the keyboard focus from the window the user
// types into (Wayland: mutter and KWin focus every new window, and a client cannot ask them not
// to). There a request is announced in a desktop notification first, which takes nothing: Allow
// and Deny in it answer the request, Show (or a click on it) opens the prompt, which may then
// take the focus, as the user asked for it. Allow is offered only where the notification shows
// the code to compare, and only from one second after it appears, like the prompt's; an earlier
// Allow opens the prompt instead. Dismissing the notification denies, as closing the prompt does.
//
// Without a notification service that offers actions the prompt opens at once, as it does where
// new windows take nothing (X11, Xwayland) or one of our windows has the focus already; the log
// says why. Main thread only.
class NotifyingApprovalPresenter final : public QObject, public ApprovalPresenting {
    Q_OBJECT

  public:
    // `newWindowsTakeFocus`: whether a window we open takes the keyboard focus here.
    NotifyingApprovalPresenter(DesktopNotifier& notifier, SystemLog& log, bool newWindowsTakeFocus);
    // Takes a shown notification away and closes the prompt, answering neither.
    ~NotifyingApprovalPresenter() override;

    void present(const UUID& id, const std::string& deviceName, const std::string& sas,
                 Decide decide) override;
    void cancel(const UUID& id) override;

  private:
    // A request announced in a notification (or about to be).
    struct Announced {
        UUID id;
        std::string deviceName;
        std::string sas;
        Decide decide;
        std::optional<uint> notification;  // once the service named it
        bool allowOffered = false;
        QElapsedTimer shownFor;
    };

    void announce(const std::string& deviceName, const std::string& sas, const QStringList& capabilities);
    void notAnnounced(const char* why);
    void actionInvoked(uint notification, const QString& action);
    void closed(uint notification, uint reason);
    // The prompt for the announced request; with the focus when the user asked for it.
    void openPrompt(bool focus);
    void answer(bool allow);
    // Forgets the announced request, taking its notification away.
    void withdraw();

    DesktopNotifier& notifier_;
    SystemLog& log_;
    const bool newWindowsTakeFocus_;
    AlertApprovalPresenter prompt_;
    // On the heap: GCC 14 wrongly warns that an optional one's Decide may be used uninitialized.
    std::unique_ptr<Announced> announced_;
};

}  // namespace vantorel
