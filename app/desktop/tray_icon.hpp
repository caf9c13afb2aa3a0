#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QUrl>
#include <functional>
#include <memory>

#include "desktop/app_windows.hpp"
#include "desktop/menu_actions.hpp"
#include "presentation/menu_model.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// The tray icon and its menu. The icon follows the model's iconState; the menu is redrawn from
// MenuModel::items whenever the model changes and each time it opens. Main thread only.
class TrayIcon final : public QObject {
    Q_OBJECT

  public:
    using Hooks = MenuActions::Hooks;

    // `model` and `windows` outlive the tray icon. The icon is shown at once.
    TrayIcon(AppModel& model, AppWindows& windows, Hooks hooks = {}, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The freedesktop icon name for a state ("dialog-warning", "phone", "video-display").
    static const char* iconName(IconState state);
    // The icon for a state: the theme's, else the one bundled with the application.
    static QIcon icon(IconState state);
    // Whether a desktop (XDG_CURRENT_DESKTOP, a list separated by ":") draws the icons in its
    // panel in one colour of its own, from icons named "…-symbolic": GNOME, KDE Plasma and their
    // kin do.
    static bool wantsSymbolicIcons(const QString& currentDesktop);
    // The panel's icon for a state. `symbolic`: the theme's "…-symbolic" icon, else Vantorel's
    // own installed one, else the bundled copy of it; a named icon reaches the panel by its name,
    // so that the panel can colour it. Otherwise as icon().
    static QIcon panelIcon(IconState state, bool symbolic);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    IconState shownState() const { return shownState_; }

  private:
    void redraw();
    void redrawSoon();
    void perform(const MenuModel::Item& item, bool checked);

    AppModel& model_;
    MenuActions actions_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon tray_;
    IconState shownState_ = IconState::idle;
    bool symbolic_ = false;
    bool redrawPending_ = false;
    AppModel::Observation observation_;
};

}  // namespace vantorel
