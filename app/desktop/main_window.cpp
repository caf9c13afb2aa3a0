#include "desktop/main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "desktop/tray_icon.hpp"
#include "desktop/window_style.hpp"

namespace vantorel {

MainWindow::MainWindow(AppModel& model, AppWindows& windows, MenuActions::Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), actions_(model, windows, std::move(hooks)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vantorel"));
    setWindowIcon(TrayIcon::icon(IconState::idle));
    setFixedWidth(fixedWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    observation_ = model_.addObserver([this] { redrawSoon(); });
    redraw();
}

void MainWindow::showQuietly() {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void MainWindow::present() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::redrawSoon() {
    // Queued: a button that changes the model must not see itself deleted under it.
    if (redrawPending_) return;
    redrawPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            redrawPending_ = false;
            redraw();
        },
        Qt::QueuedConnection);
}

void MainWindow::redraw() {
    drawn_ = MenuModel::items(MenuModel::State::of(model_), MenuModel::Messages::whole);
    setWindowIcon(TrayIcon::icon(model_.iconState()));

    delete page_;
    page_ = new QWidget(this);
    auto* stack = new QVBoxLayout(page_);
    stack->setSpacing(8);
    stack->setContentsMargins(20, 20, 20, 20);
    for (const MenuModel::Item& item : drawn_) {
        switch (item.kind) {
            case MenuModel::Kind::text: {
                auto* label = WindowStyle::plainLabel(item.text, "itemLabel", page_);
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                stack->addWidget(label);
                break;
            }
            case MenuModel::Kind::divider: {
                auto* line = new QFrame(page_);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                stack->addWidget(line);
                break;
            }
            case MenuModel::Kind::toggle: {
                auto* box = new QCheckBox(item.text, page_);
                box->setChecked(item.checked);
                connect(box, &QCheckBox::toggled, this, [this, item](bool checked) {
                    actions_.perform(item, checked);
                    redrawSoon();
                });
                stack->addWidget(box);
                break;
            }
            case MenuModel::Kind::choice: {
                auto* row = new QHBoxLayout;
                row->addWidget(WindowStyle::plainLabel(item.text, "itemLabel", page_));
                auto* box = new QComboBox(page_);
                box->addItems(item.choices);
                box->setCurrentIndex(item.chosen);
                connect(box, &QComboBox::activated, this, [this, item](int index) {
                    actions_.choose(item, index);
                    redrawSoon();
                });
                row->addWidget(box, 1);
                stack->addLayout(row);
                break;
            }
            case MenuModel::Kind::button: {
                // Buttons show "&" as it is: no mnemonics from outside texts.
                QString text = item.text;
                auto* button = new QPushButton(text.replace(QLatin1Char('&'), QLatin1String("&&")), page_);
                button->setEnabled(item.action != MenuModel::Action::openUpdate || !item.url.isEmpty());
                connect(button, &QPushButton::clicked, this, [this, item] {
                    actions_.perform(item, false);
                    redrawSoon();
                });
                if (!item.shortcut.isEmpty()) {
                    auto* shortcut = new QShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText), page_);
                    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
                }
                stack->addWidget(button);
                break;
            }
        }
    }
    layout_->addWidget(page_);
    adjustSize();
}

}  // namespace vantorel
