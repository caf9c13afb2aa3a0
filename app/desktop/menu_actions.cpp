#include "desktop/menu_actions.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <optional>
#include <utility>

namespace vantorel {

MenuActions::MenuActions(AppModel& model, AppWindows& windows, Hooks hooks)
    : model_(model), windows_(windows), hooks_(std::move(hooks)) {
    if (!hooks_.openUrl) hooks_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!hooks_.quit) hooks_.quit = [] { QCoreApplication::quit(); };
    if (!hooks_.confirmSetAside) {
        hooks_.confirmSetAside = [](const QString& cause) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantorel"), setAsideQuestion());
            box.setInformativeText(setAsideExplanation(cause));
            box.setTextFormat(Qt::PlainText);
            QPushButton* setAside = box.addButton(tr("Set Aside and Start"), QMessageBox::AcceptRole);
            // Our own text rather than Qt's standard button, whose words our catalogues lack.
            QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
            box.setDefaultButton(cancel);
            box.setEscapeButton(cancel);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.exec();
            return box.clickedButton() == setAside;
        };
    }
}

QString MenuActions::tr(const char* text) {
    return QCoreApplication::translate("vantorel::MenuActions", text);
}

QString MenuActions::setAsideQuestion() {
    return tr("The list of trusted devices cannot be read");
}

QString MenuActions::setAsideExplanation(const QString& cause) {
    return tr("%1\n\nVantorel can set the list aside, keeping it as a dated copy beside the original "
              "(nothing is deleted), and start with no trusted devices. Each phone then pairs again.")
        .arg(cause);
}

void MenuActions::perform(const MenuModel::Item& item, bool checked) const {
    using Action = MenuModel::Action;
    switch (item.action) {
        case Action::none:
            break;
        case Action::setAsideTrustedDevices: {
            const auto cause = model_.serverStatus().failureMessage();
            if (!hooks_.confirmSetAside(QString::fromStdString(cause.value_or("")))) break;
            try {
                model_.setAsideTrustedDevices();
            } catch (const std::exception& failure) {
                model_.setAlert(tr("Could not set the trusted devices aside: %1")
                                    .arg(QString::fromLocal8Bit(failure.what()))
                                    .toStdString());
            }
            break;
        }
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
        case Action::setInputPaused:
            model_.setInputPaused(checked);
            break;
        case Action::setNotifyWhenPhoneConnects:
            model_.setNotifyWhenPhoneConnects(checked);
            break;
        case Action::setUnicodeEntry:
            model_.setUnicodeEntry(checked);
            break;
        case Action::setCommandKey:  // a choice: see choose()
            break;
        case Action::openUpdate:
            if (!item.url.isEmpty()) hooks_.openUrl(QUrl(item.url, QUrl::StrictMode));
            break;
        case Action::quit:
            hooks_.quit();
            break;
    }
}

void MenuActions::choose(const MenuModel::Item& item, int index) const {
    if (item.action == MenuModel::Action::setCommandKey)
        model_.setCommandKey(index == 1 ? CommandKey::super : CommandKey::ctrl);
}

}  // namespace vantorel
