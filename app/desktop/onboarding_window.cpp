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

namespace {

// Return and Enter press the window's one button, as a dialog's default button would.
void makeDefault(QPushButton* button, QWidget* page) {
    button->setDefault(true);
    button->setFocus();
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), page);
        QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
}

}  // namespace

OnboardingWindow::OnboardingWindow(AppModel& model, std::function<void()> done, Grant grant, QWidget* parent)
    : QWidget(parent),
      model_(model),
      done_(std::move(done)),
      grant_(grant),
      step_(model.accessibilityGranted() ? 2 : 1) {
    setFixedWidth(fixedWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    observation_ = model_.addObserver([this] {
        if (step_ == 1 && model_.accessibilityGranted()) {
            step_ = 2;
            build();
        }
    });
    build();
}

void OnboardingWindow::build() {
    delete page_;
    page_ = new QWidget(this);
    auto* stack = new QVBoxLayout(page_);
    stack->setSpacing(14);
    stack->setContentsMargins(24, 24, 24, 24);
    const auto add = [stack](QWidget* widget) { stack->addWidget(widget, 0, Qt::AlignHCenter); };

    auto* title = WindowStyle::plainLabel(
        step_ == 1 ? tr("Step 1: Allow input access") : tr("Step 2: Open the Vantorel phone app"),
        "titleLabel", page_);
    title->setFont(WindowStyle::titleFont(font()));
    add(title);

    QPushButton* button = nullptr;
    if (step_ == 1) {
        add(WindowStyle::plainLabel(tr("Needed to move the pointer and type"), "bodyLabel", page_));
        button = new QPushButton(grant_ == Grant::portal ? tr("Allow Input Access\u2026") : tr("How to Allow Input Access"),
                                 page_);
        // The portal shows the desktop's own consent dialog; elsewhere the guide says what to do.
        connect(button, &QPushButton::clicked, this, [this] { model_.openAccessibilitySettings(); });
        add(button);
        auto* caption =
            WindowStyle::plainLabel(tr("Continues automatically once allowed"), "captionLabel", page_);
        caption->setFont(WindowStyle::captionFont(font()));
        WindowStyle::makeSecondary(*caption);
        add(caption);
    } else {
        add(new QrView(phoneAppURL, page_));
        add(WindowStyle::plainLabel(tr("Scan to get the Vantorel app for iPhone"), "bodyLabel", page_));
        button = new QPushButton(tr("Done"), page_);
        connect(button, &QPushButton::clicked, this, [this] {
            if (done_) done_();
        });
        add(button);
    }
    button->setObjectName(QStringLiteral("defaultButton"));
    layout_->addWidget(page_);
    makeDefault(button, page_);
}

}  // namespace vantorel
