#include "desktop/main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "desktop/tray_icon.hpp"
#include "desktop/window_style.hpp"

namespace vantorel {

namespace {

// Which widget an item keeps: items of the same kind and action, counted in order (the second
// text line is the second whatever it says).
struct RowKey {
    MenuModel::Kind kind;
    MenuModel::Action action;
    int occurrence;
    friend bool operator==(const RowKey&, const RowKey&) = default;
};

std::vector<RowKey> keysOf(const std::vector<MenuModel::Item>& items) {
    std::vector<RowKey> keys;
    keys.reserve(items.size());
    for (const MenuModel::Item& item : items) {
        int occurrence = 0;
        for (const RowKey& before : keys)
            if (before.kind == item.kind && before.action == item.action) ++occurrence;
        keys.push_back({item.kind, item.action, occurrence});
    }
    return keys;
}

// Buttons show "&" as it is: no mnemonics from outside texts.
QString buttonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

MainWindow::MainWindow(AppModel& model, AppWindows& windows, MenuActions::Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), actions_(model, windows, std::move(hooks)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vantorel"));
    setFixedWidth(fixedWidth);
    stack_ = new QVBoxLayout(this);
    stack_->setSpacing(8);
    stack_->setContentsMargins(20, 20, 20, 20);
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
    const std::vector<MenuModel::Item> items =
        MenuModel::items(MenuModel::State::of(model_), MenuModel::Messages::whole);
    if (const IconState state = model_.iconState(); state != iconState_) {
        iconState_ = state;
        setWindowIcon(TrayIcon::icon(state));
    }

    // Each item takes over the widget its key had; widgets whose item went are deleted.
    const std::vector<RowKey> oldKeys = keysOf(drawn_);
    const std::vector<RowKey> newKeys = keysOf(items);
    std::vector<QWidget*> widgets(items.size(), nullptr);
    std::vector<std::optional<std::size_t>> formerRow(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) {
        for (std::size_t old = 0; old < oldKeys.size(); ++old) {
            if (widgets_[old] && oldKeys[old] == newKeys[at]) {
                widgets[at] = std::exchange(widgets_[old], nullptr);
                formerRow[at] = old;
                break;
            }
        }
    }
    for (QWidget* gone : widgets_) delete gone;
    widgets_ = std::move(widgets);
    const std::vector<MenuModel::Item> former = std::exchange(drawn_, items);

    for (std::size_t at = 0; at < items.size(); ++at) {
        QWidget*& widget = widgets_[at];
        if (!widget) {
            widget = makeWidget(items[at]);
            widget->show();
        }
        if (!formerRow[at] || former[*formerRow[at]] != items[at]) apply(*widget, items[at]);
        if (stack_->indexOf(widget) != static_cast<int>(at)) {
            stack_->removeWidget(widget);
            stack_->insertWidget(static_cast<int>(at), widget);
        }
    }
    fitHeight();
}

QWidget* MainWindow::makeWidget(const MenuModel::Item& item) {
    // What a widget does is looked up when it is used: its row's item may have changed meanwhile.
    const auto itemOf = [this](const QWidget* widget) -> const MenuModel::Item* {
        for (std::size_t at = 0; at < widgets_.size(); ++at)
            if (widgets_[at] == widget) return &drawn_[at];
        return nullptr;
    };
    switch (item.kind) {
        case MenuModel::Kind::text: {
            auto* label = WindowStyle::plainLabel({}, "itemLabel", this);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            return label;
        }
        case MenuModel::Kind::divider: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
        case MenuModel::Kind::toggle: {
            auto* box = new QCheckBox(this);
            connect(box, &QCheckBox::toggled, this, [this, box, itemOf](bool checked) {
                if (const MenuModel::Item* current = itemOf(box)) actions_.perform(*current, checked);
                redrawSoon();
            });
            return box;
        }
        case MenuModel::Kind::choice: {
            // A label over a drop-down as wide as the window: the options' words run long in
            // some languages, and a drop-down cuts what does not fit.
            auto* row = new QWidget(this);
            auto* lines = new QVBoxLayout(row);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(4);
            auto* label = WindowStyle::plainLabel({}, "itemLabel", row);
            label->setWordWrap(true);
            lines->addWidget(label);
            auto* box = new QComboBox(row);
            lines->addWidget(box);
            connect(box, &QComboBox::activated, this, [this, row, itemOf](int index) {
                if (const MenuModel::Item* current = itemOf(row)) actions_.choose(*current, index);
                redrawSoon();
            });
            return row;
        }
        case MenuModel::Kind::button: {
            auto* button = new QPushButton(this);
            connect(button, &QPushButton::clicked, this, [this, button, itemOf] {
                if (const MenuModel::Item* current = itemOf(button)) actions_.perform(*current, false);
                redrawSoon();
            });
            if (!item.shortcut.isEmpty()) {
                auto* shortcut =
                    new QShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText), button);
                connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
            }
            return button;
        }
    }
    return nullptr;
}

// Only what differs is set: an unchanged text or state repaints nothing.
void MainWindow::apply(QWidget& widget, const MenuModel::Item& item) {
    switch (item.kind) {
        case MenuModel::Kind::text: {
            auto& label = static_cast<QLabel&>(widget);
            if (label.text() != item.text) label.setText(item.text);
            break;
        }
        case MenuModel::Kind::divider:
            break;
        case MenuModel::Kind::toggle: {
            auto& box = static_cast<QCheckBox&>(widget);
            if (box.text() != item.text) box.setText(item.text);
            if (box.isChecked() != item.checked) {
                const QSignalBlocker quiet(box);
                box.setChecked(item.checked);
            }
            break;
        }
        case MenuModel::Kind::choice: {
            auto* label = widget.findChild<QLabel*>();
            auto* box = widget.findChild<QComboBox*>();
            if (label->text() != item.text) label->setText(item.text);
            const QSignalBlocker quiet(box);
            QStringList shown;
            for (int at = 0; at < box->count(); ++at) shown << box->itemText(at);
            if (shown != item.choices) {
                box->clear();
                box->addItems(item.choices);
                // Never narrower than its longest option: the window grows instead.
                box->setMinimumWidth(box->sizeHint().width());
            }
            if (box->currentIndex() != item.chosen) box->setCurrentIndex(item.chosen);
            break;
        }
        case MenuModel::Kind::button: {
            auto& button = static_cast<QPushButton&>(widget);
            if (const QString text = buttonText(item.text); button.text() != text) button.setText(text);
            button.setEnabled(item.action != MenuModel::Action::openUpdate || !item.url.isEmpty());
            break;
        }
    }
}

// The window is as wide as its widest item needs, fixedWidth at least, and as tall as its items
// need at that width; its top-left corner stays put.
void MainWindow::fitHeight() {
    stack_->activate();
    const int width = std::max(fixedWidth, stack_->totalMinimumSize().width());
    if (this->width() != width) setFixedWidth(width);
    const int wanted =
        stack_->hasHeightForWidth() ? stack_->totalHeightForWidth(width) : stack_->totalSizeHint().height();
    if (height() != wanted) resize(width, wanted);
}

}  // namespace vantorel
