#include "desktop/onboarding_window.hpp"

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "desktop/qr_view.hpp"
#include "desktop/window_style.hpp"

namespace vantorel {

OnboardingWindow::OnboardingWindow(AppModel& model, std::function<void()> done, Grant grant, QWidget* parent)
    : QWidget(parent),
      model_(model),
      done_(std::move(done)),
      grant_(grant),
      step_(model.accessibilityGranted() ? 2 : 1) {
    setFixedWidth(fixedWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(14);
    stack->setContentsMargins(24, 24, 24, 24);
    const auto add = [stack](QWidget* widget) { stack->addWidget(widget, 0, Qt::AlignHCenter); };
    // Texts take the whole width and wrap there: translations run longer than the English.
    const auto addText = [stack](QLabel* label) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label);
    };

    title_ = WindowStyle::plainLabel({}, "titleLabel", this);
    title_->setFont(WindowStyle::titleFont(font()));
    addText(title_);

    need_ = WindowStyle::plainLabel(tr("Needed to move the pointer and type"), "needLabel", this);
    addText(need_);
    grantButton_ = new QPushButton(
        grant_ == Grant::portal ? tr("Allow Input Access\u2026") : tr("How to Allow Input Access"), this);
    // The portal shows the desktop's own consent dialog; elsewhere the guide says what to do.
    connect(grantButton_, &QPushButton::clicked, this, [this] { model_.openAccessibilitySettings(); });
    grantButton_->setObjectName(QStringLiteral("grantButton"));
    add(grantButton_);
    caption_ = WindowStyle::plainLabel(tr("Continues automatically once allowed"), "captionLabel", this);
    caption_->setFont(WindowStyle::captionFont(font()));
    WindowStyle::makeSecondary(*caption_);
    addText(caption_);

    code_ = new QrView(phoneAppURL, this);
    add(code_);
    scan_ = WindowStyle::plainLabel(tr("Scan to get the Vantorel app for iPhone"), "scanLabel", this);
    addText(scan_);
    doneButton_ = new QPushButton(tr("Done"), this);
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (done_) done_();
    });
    doneButton_->setObjectName(QStringLiteral("doneButton"));
    add(doneButton_);

    // Return and Enter press the shown step's button, as a dialog's default button would.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this,
                [this] { (step_ == 1 ? grantButton_ : doneButton_)->click(); });
    }

    observation_ = model_.addObserver([this] {
        if (step_ == 1 && model_.accessibilityGranted()) {
            step_ = 2;
            showStep();
        }
    });
    showStep();
}

void OnboardingWindow::showStep() {
    const bool first = step_ == 1;
    title_->setText(first ? tr("Step 1: Allow input access") : tr("Step 2: Open the Vantorel phone app"));
    for (QWidget* widget :
         {static_cast<QWidget*>(need_), static_cast<QWidget*>(grantButton_), static_cast<QWidget*>(caption_)})
        widget->setVisible(first);
    for (QWidget* widget : {code_, static_cast<QWidget*>(scan_), static_cast<QWidget*>(doneButton_)})
        widget->setVisible(!first);
    QPushButton* button = first ? grantButton_ : doneButton_;
    (first ? doneButton_ : grantButton_)->setDefault(false);
    button->setDefault(true);
    // Within the window only: the window itself is neither raised nor activated.
    button->setFocus();
}

}  // namespace vantorel
