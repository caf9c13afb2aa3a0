#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>

#include "platform/approval_presenting.hpp"
#include "vantorel/uuid.hpp"

class QDialog;
class QPushButton;

namespace vantorel {

// The pairing prompt: a non-modal dialog above all other windows, centred on the screen under
// the pointer, with ApprovalPrompt's texts (the phone's name and the code to compare) and the
// buttons Allow and Deny. Allow stays disabled for the first second so that a stray click or key
// press cannot approve a phone; Return, Escape and closing the window deny. Unless the user asked
// for it, it comes up without taking the keyboard focus. Main thread only.
//
// The dialog's object name is "approvalPrompt"; its parts are "messageLabel", "hintLabel",
// "sasLabel", "allowButton" and "denyButton".
class AlertApprovalPresenter final : public QObject, public ApprovalPresenting {
    Q_OBJECT

  public:
    // How long Allow stays disabled after the prompt appears.
    static constexpr int allowDelayMilliseconds = 1000;

    explicit AlertApprovalPresenter(QObject* parent = nullptr);
    // Closes a shown prompt without answering it.
    ~AlertApprovalPresenter() override;

    void present(const UUID& id, const std::string& deviceName, const std::string& sas,
                 Decide decide) override;
    void cancel(const UUID& id) override;

    // As present, but the prompt comes forward with the keyboard focus: for a prompt the user
    // asked to see.
    void presentFocused(const UUID& id, const std::string& deviceName, const std::string& sas, Decide decide);
    // Whether a prompt is shown.
    bool isShown() const { return !alert_.isNull(); }

  private:
    void show(const UUID& id, const std::string& deviceName, const std::string& sas, Decide decide,
              bool focus);
    void allow();
    void deny();
    void dismiss();

    QPointer<QDialog> alert_;
    Decide decide_;
    std::optional<UUID> currentId_;
    QTimer enableWork_;
    QPointer<QPushButton> allowButton_;
};

}  // namespace vantorel
