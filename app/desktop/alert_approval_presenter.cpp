#include "desktop/alert_approval_presenter.hpp"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "presentation/approval_prompt.hpp"

namespace vantorel {

namespace {

QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    // A device name is the phone's to choose: never let it be read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

}  // namespace

AlertApprovalPresenter::AlertApprovalPresenter(QObject* parent) : QObject(parent) {
    enableWork_.setSingleShot(true);
    enableWork_.setInterval(allowDelayMilliseconds);
    connect(&enableWork_, &QTimer::timeout, this, [this] {
        if (allowButton_) allowButton_->setEnabled(true);
    });
}

AlertApprovalPresenter::~AlertApprovalPresenter() {
    enableWork_.stop();
    delete alert_.data();
}

void AlertApprovalPresenter::present(const UUID& id, const std::string& deviceName, const std::string& sas,
                                     Decide decide) {
    show(id, deviceName, sas, std::move(decide), false);
}

void AlertApprovalPresenter::presentFocused(const UUID& id, const std::string& deviceName,
                                            const std::string& sas, Decide decide) {
    show(id, deviceName, sas, std::move(decide), true);
}

void AlertApprovalPresenter::show(const UUID& id, const std::string& deviceName, const std::string& sas,
                                  Decide decide, bool focus) {
    if (alert_) {
        // One prompt at a time: the newcomer is turned away, the shown prompt stays.
        if (decide) decide(false);
        return;
    }

    auto* alert = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    alert->setObjectName(QStringLiteral("approvalPrompt"));
    // Above the other windows, but the keyboard stays where the user is typing: a request from
    // the network must not take the keys meant for another window (a stray Return or Space would
    // answer it). A click on the prompt gives it the keyboard.
    alert->setAttribute(Qt::WA_ShowWithoutActivating, !focus);
    alert->setWindowTitle(QStringLiteral("Vantorel"));
    alert->setModal(false);
    // A tray application must not quit when its only window, this prompt, closes.
    alert->setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(alert);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(8);

    QLabel* message =
        plainLabel(ApprovalPrompt::messageText(QString::fromStdString(deviceName)), "messageLabel", alert);
    QFont messageFont = message->font();
    messageFont.setBold(true);
    if (messageFont.pointSizeF() > 0) messageFont.setPointSizeF(messageFont.pointSizeF() * 1.2);
    message->setFont(messageFont);
    layout->addWidget(message);
    layout->addSpacing(4);

    QLabel* hint = plainLabel(ApprovalPrompt::hintText(), "hintLabel", alert);
    hint->setWordWrap(false);
    layout->addWidget(hint);

    QLabel* code = plainLabel(ApprovalPrompt::sasText(QString::fromStdString(sas)), "sasLabel", alert);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    codeFont.setFixedPitch(true);
    codeFont.setBold(true);
    // 44 logical pixels at the usual 96 dpi; a point size follows the desktop's font scaling.
    codeFont.setPointSize(33);
    code->setFont(codeFont);
    code->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(code);

    auto* buttons = new QDialogButtonBox(alert);
    auto* allowButton = new QPushButton(tr("Allow"), buttons);
    allowButton->setObjectName(QStringLiteral("allowButton"));
    // Neither default nor auto-default: Return never reaches Allow, even when it has the focus.
    allowButton->setAutoDefault(false);
    allowButton->setDefault(false);
    allowButton->setEnabled(false);
    auto* denyButton = new QPushButton(tr("Deny"), buttons);
    denyButton->setObjectName(QStringLiteral("denyButton"));
    denyButton->setDefault(true);
    buttons->addButton(allowButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(denyButton, QDialogButtonBox::RejectRole);
    layout->addSpacing(4);
    layout->addWidget(buttons);

    connect(allowButton, &QPushButton::clicked, this, &AlertApprovalPresenter::allow);
    connect(denyButton, &QPushButton::clicked, this, &AlertApprovalPresenter::deny);
    // Escape and the window's close button reject the dialog.
    connect(alert, &QDialog::rejected, this, &AlertApprovalPresenter::deny);

    allowButton_ = allowButton;
    enableWork_.start();

    alert_ = alert;
    currentId_ = id;
    decide_ = std::move(decide);

    alert->adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        alert->setScreen(screen);
        QRect frame = alert->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        alert->move(frame.topLeft());
    }
    denyButton->setFocus();
    alert->show();
    if (focus) {
        alert->raise();
        alert->activateWindow();
    }
}

void AlertApprovalPresenter::cancel(const UUID& id) {
    if (currentId_ == id) dismiss();
}

void AlertApprovalPresenter::allow() {
    Decide decide = std::move(decide_);
    dismiss();
    if (decide) decide(true);
}

void AlertApprovalPresenter::deny() {
    Decide decide = std::move(decide_);
    dismiss();
    if (decide) decide(false);
}

void AlertApprovalPresenter::dismiss() {
    enableWork_.stop();
    allowButton_ = nullptr;
    if (QDialog* alert = alert_.data()) {
        alert_ = nullptr;
        // Hiding must not come back here as a rejection.
        disconnect(alert, nullptr, this, nullptr);
        alert->hide();
        alert->deleteLater();
    }
    decide_ = nullptr;
    currentId_.reset();
}

}  // namespace vantorel
