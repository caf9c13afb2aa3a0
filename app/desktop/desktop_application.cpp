#include "desktop/desktop_application.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <utility>

#include "desktop/alert_approval_presenter.hpp"
#include "desktop/app_windows.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/window_coordinator.hpp"
#include "presentation/phone_notice.hpp"
#include "qt/app_services.hpp"
#include "qt/desktop_notifier.hpp"
#include "qt/portal_event_poster.hpp"
#include "qt/qt_pasteboard.hpp"

namespace vantorel {

// The windows and the tray icon, built after the delegate (they show its model) and gone first.
struct DesktopApplication::Ui {
    Ui(AppModel& model) : windows(model, coordinator), tray(model, windows) {}

    WindowCoordinator coordinator;
    AppWindows windows;
    TrayIcon tray;
};

DesktopApplication::DesktopApplication(Options options)
    : ownLog_(options.log ? nullptr : std::make_unique<SyslogSystemLog>()),
      services_(std::make_unique<AppServices>(options.log ? *options.log : *ownLog_)),
      pasteboard_(std::make_unique<QtPasteboard>()),
      notifier_(std::make_unique<DesktopNotifier>()) {
    // Granting input access: on the portal the desktop's own consent dialog, elsewhere the help page.
    auto openUrl = [portal = services_->portal()](const std::string& url) {
        if (portal && url == AppModel::inputAccessHelpUrl) {
            portal->requestAccess();
            return;
        }
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };

    AppServices::FrontEnd frontEnd{
        .pasteboard = *pasteboard_,
        .openUrl = std::move(openUrl),
        .makeApprovalPresenter = []() -> std::shared_ptr<ApprovalPresenting> {
            return std::make_shared<AlertApprovalPresenter>();
        },
        .onboarding =
            [this] {
                if (ui_) ui_->windows.showOnboardingIfFirstLaunch();
            },
        .announce = [this](const PhoneAnnouncement& announcement) { announce(announcement); },
    };
    delegate_ = AppDelegate::create(
        services_->platform(std::move(frontEnd), options.port, options.updateManifestURL));

    ui_ = std::make_unique<Ui>(delegate_->model());
}

DesktopApplication::~DesktopApplication() {
    terminate();
    ui_.reset();
    delegate_.reset();
}

// The desktop's notification service; a balloon from the tray icon where that is all there is.
void DesktopApplication::announce(const PhoneAnnouncement& announcement) {
    const auto notice = PhoneNotice::of(announcement);
    if (notifier_->isAvailable() && notifier_->notify(notice.summary, notice.body)) return;
    if (ui_ && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages())
        ui_->tray.trayIcon().showMessage(notice.summary, notice.body);
}

void DesktopApplication::launch() {
    services_->resume();
    delegate_->applicationDidFinishLaunching();
}

void DesktopApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate();
}

void DesktopApplication::showPairingAtStart() {
    ui_->windows.showPairing();
}

std::string DesktopApplication::showForHandOver() {
    ui_->windows.showPairing();
    return QCoreApplication::translate("DesktopApplication", "Vantorel is already running; its pairing window is open.")
        .toStdString();
}

void DesktopApplication::logLine(std::string_view line) {
    services_->log().log(line);
}

AppWindows& DesktopApplication::windows() {
    return ui_->windows;
}

TrayIcon& DesktopApplication::trayIcon() {
    return ui_->tray;
}

}  // namespace vantorel
