#include "desktop/tray_icon.hpp"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMetaObject>
#include <QStringList>
#include <algorithm>
#include <map>
#include <utility>

#include "qt/translations.hpp"

// Resources of a static library are only linked in when something names them.
static void initTrayIconResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace vantorel {

namespace {

// Menu texts treat "&" as a mnemonic marker; names and messages must show it as it is.
QString menuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

const char* bundledIcon(IconState state) {
    switch (state) {
        case IconState::warning:
            return ":/icons/tray-warning.svg";
        case IconState::connected:
            return ":/icons/tray-connected.svg";
        case IconState::idle:
            break;
    }
    return ":/icons/tray-idle.svg";
}

// Vantorel's own one-colour icons, installed in the hicolor theme and bundled alike.
const char* ownSymbolicName(IconState state) {
    switch (state) {
        case IconState::warning:
            return "vantorel-warning-symbolic";
        case IconState::connected:
            return "vantorel-connected-symbolic";
        case IconState::idle:
            break;
    }
    return "vantorel-symbolic";
}

}  // namespace

TrayIcon::TrayIcon(AppModel& model, AppWindows& windows, Hooks hooks, QObject* parent)
    : QObject(parent),
      model_(model),
      actions_(model, windows, std::move(hooks)),
      menu_(std::make_unique<QMenu>()) {
    initTrayIconResources();

    menu_->setObjectName(QStringLiteral("trayMenu"));
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { redraw(); });
    tray_.setContextMenu(menu_.get());
    // A plain click opens the menu too, as it does in a menu bar.
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });

    observation_ = model_.addObserver([this] { redrawSoon(); });
    symbolic_ = wantsSymbolicIcons(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    shownState_ = model_.iconState();
    tray_.setIcon(panelIcon(shownState_, symbolic_));
    redraw();
    tray_.show();
}

TrayIcon::~TrayIcon() {
    observation_.reset();
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

const char* TrayIcon::iconName(IconState state) {
    switch (state) {
        case IconState::warning:
            return "dialog-warning";
        case IconState::connected:
            return "phone";
        case IconState::idle:
            break;
    }
    return "video-display";
}

QIcon TrayIcon::icon(IconState state) {
    initTrayIconResources();
    // Kept per state: a fresh icon parses and draws its SVG again at every size the window and
    // the tray ask for, on every connect and disconnect. A change of icon theme starts afresh.
    // Never destroyed: pixmaps must not outlive the application object, which goes first.
    static auto* const theme = new QString;
    static auto* const made = new std::map<IconState, QIcon>;
    if (QIcon::themeName() != *theme) {
        *theme = QIcon::themeName();
        made->clear();
    }
    auto [it, isNew] = made->try_emplace(state);
    if (isNew)
        it->second = QIcon::fromTheme(QString::fromLatin1(iconName(state)),
                                      QIcon(QString::fromLatin1(bundledIcon(state))));
    return it->second;
}

bool TrayIcon::wantsSymbolicIcons(const QString& currentDesktop) {
    static const QStringList oneColour{QStringLiteral("GNOME"), QStringLiteral("KDE"),
                                       QStringLiteral("Unity"), QStringLiteral("Pantheon")};
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(desktops.begin(), desktops.end(), [](const QString& desktop) {
        return oneColour.contains(desktop, Qt::CaseInsensitive);
    });
}

QIcon TrayIcon::panelIcon(IconState state, bool symbolic) {
    if (!symbolic) return icon(state);
    initTrayIconResources();
    const QString own = QString::fromLatin1(ownSymbolicName(state));
    for (const QString& name : {QString::fromLatin1(iconName(state)) + QStringLiteral("-symbolic"), own})
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return QIcon(QStringLiteral(":/icons/") + own + QStringLiteral(".svg"));
}

void TrayIcon::redrawSoon() {
    // Queued: a menu action that changes the model must not see its own QAction deleted under it.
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

void TrayIcon::redraw() {
    const IconState state = model_.iconState();
    if (state != shownState_) {
        shownState_ = state;
        tray_.setIcon(panelIcon(state, symbolic_));
    }

    // Pointing at the icon tells what the menu's first line would.
    const QString tip = tr("Vantorel: %1").arg(MenuModel::statusLine(MenuModel::State::of(model_)));
    if (tray_.toolTip() != tip) tray_.setToolTip(tip);

    menu_->clear();
    // clear() leaves submenus to their parent; later, since one may be what was just chosen in.
    for (QMenu* submenu : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) submenu->deleteLater();
    for (const MenuModel::Item& item : MenuModel::items(MenuModel::State::of(model_))) {
        if (item.kind == MenuModel::Kind::divider) {
            menu_->addSeparator();
            continue;
        }
        if (item.kind == MenuModel::Kind::choice) {
            QMenu* submenu = menu_->addMenu(menuText(item.text));
            auto* group = new QActionGroup(submenu);
            for (int i = 0; i < item.choices.size(); ++i) {
                QAction* option = submenu->addAction(menuText(item.choices[i]));
                option->setCheckable(true);
                option->setChecked(i == item.chosen);
                group->addAction(option);
                connect(option, &QAction::triggered, this, [this, item, i] {
                    actions_.choose(item, i);
                    redrawSoon();
                });
            }
            continue;
        }
        QAction* action = menu_->addAction(menuText(item.text));
        switch (item.kind) {
            case MenuModel::Kind::text:
                action->setEnabled(false);
                break;
            case MenuModel::Kind::toggle:
                action->setCheckable(true);
                action->setChecked(item.checked);
                break;
            case MenuModel::Kind::button:
            case MenuModel::Kind::choice:
            case MenuModel::Kind::divider:
                break;
        }
        if (!item.shortcut.isEmpty()) {
            action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
            // No "Ctrl+Q" in a German menu: the hint shows only where Qt can name the keys in
            // the menu's language.
            action->setShortcutVisibleInContextMenu(Translations::keyNamesInLanguage());
        }
        connect(action, &QAction::triggered, this, [this, item](bool checked) { perform(item, checked); });
    }
}

void TrayIcon::perform(const MenuModel::Item& item, bool checked) {
    actions_.perform(item, checked);
    // A toggle shows what the model now says, even when the model did not change.
    redrawSoon();
}

}  // namespace vantorel
