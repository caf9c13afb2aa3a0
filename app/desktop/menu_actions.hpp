#pragma once

#include <QUrl>
#include <functional>

#include "desktop/app_windows.hpp"
#include "presentation/menu_model.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// What choosing a menu item does, the same from the tray's menu and from the no-tray window.
class MenuActions {
  public:
    struct Hooks {
        // Opens a web page; empty: the desktop's URL opener.
        std::function<void(const QUrl&)> openUrl;
        // Ends the application; empty: QCoreApplication::quit().
        std::function<void()> quit;
        // Asks whether to set the unreadable trusted devices aside, showing `cause` whole;
        // empty: a dialog (setAsideQuestion).
        std::function<bool(const QString& cause)> confirmSetAside;
    };

    // The question before the trusted devices are set aside, and what it explains.
    static QString setAsideQuestion();
    static QString setAsideExplanation(const QString& cause);

    // `model` and `windows` outlive the actions.
    MenuActions(AppModel& model, AppWindows& windows, Hooks hooks = {});

    // `checked`: the toggle's new state.
    void perform(const MenuModel::Item& item, bool checked) const;
    // A choice's option `index` was chosen.
    void choose(const MenuModel::Item& item, int index) const;

  private:
    static QString tr(const char* text);

    AppModel& model_;
    AppWindows& windows_;
    Hooks hooks_;
};

}  // namespace vantorel
