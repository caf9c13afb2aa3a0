#include "desktop/menu_actions.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <optional>
#include <utility>

namespace vantorel {

MenuActions::MenuActions(AppModel& model, AppWindows& windows, Hooks hooks)
    : model_(model), windows_(windows), hooks_(std::move(hooks)) {
    if (!hooks_.openUrl) hooks_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!hooks_.quit) hooks_.quit = [] { QCoreApplication::quit(); };
}

void MenuActions::perform(const MenuModel::Item& item, bool checked) const {
    using Action = MenuModel::Action;
    switch (item.action) {
        case Action::none:
            break;
        case Action::openOnboarding:
            windows_.showOnboarding();
            break;
        case Action::dismissAlert:
            model_.setAlert(std::nullopt);
            break;
        case Action::openTrustedDevices:
            windows_.showTrustedDevices();
            break;
        case Action::openPairing:
            windows_.showPairing();
            break;
        case Action::setLoginItem:
            model_.setLoginItem(checked);
            break;
        case Action::setSendClipboard:
            model_.setSendClipboard(checked);
            break;
        case Action::openUpdate:
            if (!item.url.isEmpty()) hooks_.openUrl(QUrl(item.url, QUrl::StrictMode));
            break;
        case Action::quit:
            hooks_.quit();
            break;
    }
}

}  // namespace vantorel
