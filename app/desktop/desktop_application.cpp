#include "desktop/desktop_application.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <utility>

#include "desktop/app_windows.hpp"
#include "desktop/main_window.hpp"
#include "desktop/notifying_approval_presenter.hpp"
#include "desktop/tray_host_watcher.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/window_coordinator.hpp"
#include "platform/no_pasteboard.hpp"
#include "presentation/phone_notice.hpp"
#include "qt/app_services.hpp"
#include "qt/desktop_notifier.hpp"
#include "qt/portal_event_poster.hpp"
#include "qt/portal_pasteboard.hpp"
#include "qt/qt_pasteboard.hpp"
#include "qt/wl_clipboard_pasteboard.hpp"

namespace vantorel {

// The windows and the tray icon, built after the delegate (they show its model) and gone first.
// Either the tray icon or the window standing in for it exists, never both.
struct DesktopApplication::Ui {
    Ui(AppModel& model) : windows(model, coordinator) {}

    WindowCoordinator coordinator;
    AppWindows windows;
    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<TrayHostWatcher> watcher;
};

namespace {

// The window the portal's dialog belongs to: ours, when it is an X11 window (under Xwayland).
// A window of the Wayland plugin would need an xdg-foreign export handle, which Qt 6.4 does not
// offer; the dialog then stands on its own.
QString portalParentWindow() {
    const QWindow* window = QGuiApplication::focusWindow();
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

// Our windows are Wayland windows (no Xwayland, or Qt told to use Wayland): they get the
// clipboard only while focused, and mutter and KWin focus each new one.
bool onWaylandPlatform() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

DesktopApplication::DesktopApplication(Options options)
    : ownLog_(options.log ? nullptr : std::make_unique<SyslogSystemLog>()),
      services_(std::make_unique<AppServices>(options.log ? *options.log : *ownLog_)),
      pasteboard_(std::make_unique<QtPasteboard>()),
      notifier_(std::make_unique<DesktopNotifier>()),
      dataControlPasteboard_(WlClipboardPasteboard::usable() ? std::make_unique<WlClipboardPasteboard>()
                                                             : nullptr),
      noPasteboard_(std::make_unique<NoPasteboard>()),
      portalPasteboard_(!dataControlPasteboard_ && services_->portal() && onWaylandPlatform()
                            ? std::make_unique<PortalPasteboard>()
                            : nullptr) {
    // Qt's Wayland plugin is offered the clipboard only while one of our windows has the keyboard
    // focus, which a tray application's seldom has: only a data-control helper, the portal
    // session's clipboard once granted (or Xwayland, see main.cpp) carry it at any time. Without
    // one there is none, and the menu says so; nor is it taken to the phone when one of our
    // windows happens to be focused.
    const bool clipboardAvailable = !onWaylandPlatform() || dataControlPasteboard_;
    Pasteboard& pasteboard = dataControlPasteboard_ ? *dataControlPasteboard_
                             : portalPasteboard_    ? static_cast<Pasteboard&>(*portalPasteboard_)
                             : clipboardAvailable   ? static_cast<Pasteboard&>(*pasteboard_)
                                                    : *noPasteboard_;
    if (portalPasteboard_) {
        services_->portal()->wantClipboard();
        services_->portal()->onSessionChanged([this](const QDBusObjectPath& session, bool clipboard) {
            portalPasteboard_->setSession(session, clipboard);
        });
    }

    // Granting input access: on the portal the desktop's own consent dialog, elsewhere the help page.
    auto openUrl = [portal = services_->portal()](const std::string& url) {
        if (portal && url == AppModel::inputAccessHelpUrl) {
            portal->requestAccess({}, portalParentWindow());
            return;
        }
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };

    AppServices::FrontEnd frontEnd{
        .pasteboard = pasteboard,
        .openUrl = std::move(openUrl),
        .makeApprovalPresenter = [this]() -> std::shared_ptr<ApprovalPresenting> {
            return std::make_shared<NotifyingApprovalPresenter>(*notifier_, services_->log(),
                                                                onWaylandPlatform());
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
    delegate_->model().setClipboardAvailable(clipboardAvailable);
    if (portalPasteboard_) {
        portalPasteboard_->onAvailabilityChanged(
            [this](bool available) { delegate_->model().setClipboardAvailable(available); });
    }

    ui_->windows.setInputAccessThroughPortal(services_->portal() != nullptr);
    delegate_->model().setUnicodeEntryOffered(services_->portal() != nullptr);
    if (const auto& portal = services_->portal()) {
        // Told on the input thread; shown in the menu until dismissed.
        portal->onTextNotTyped(
            [weak = std::weak_ptr<AppDelegate>(delegate_)](PortalEventPoster::NotTyped reason, std::size_t) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak, reason] {
                        const auto delegate = weak.lock();
                        if (!delegate) return;
                        const char* text =
                            reason == PortalEventPoster::NotTyped::layoutLacks
                                ? QT_TRANSLATE_NOOP("DesktopApplication",
                                                    "Left out text the layout has no key for")
                                : QT_TRANSLATE_NOOP("DesktopApplication",
                                                    "Text not typed: the desktop ended input access");
                        delegate->model().setAlert(
                            QCoreApplication::translate("DesktopApplication", text).toStdString());
                    },
                    Qt::QueuedConnection);
            });
        // The desktop's dialog coming back at start unasked for is explained.
        portal->onAskedAgain([this] {
            notify(QCoreApplication::translate("DesktopApplication", "Vantorel asks for input access again"),
                   QCoreApplication::translate("DesktopApplication",
                                               "The desktop no longer has the input access you gave Vantorel "
                                               "earlier (it may have been withdrawn in its settings), so it "
                                               "asks again. Phones cannot control this computer until you "
                                               "allow it."));
        });
    }
    ui_->watcher = std::make_unique<TrayHostWatcher>();
    // Qt settles on a tray implementation when the first icon is made, so none is made before a
    // tray is there; each new tray gets a new icon.
    QObject::connect(ui_->watcher.get(), &TrayHostWatcher::availabilityChanged, ui_->watcher.get(),
                     [this](bool available) {
                         if (available) {
                             showTray();
                         } else {
                             showWindow(false);
                         }
                     });
    if (ui_->watcher->available()) {
        showTray();
    } else if (options.atLogin) {
        // The panel may start after the login items: no window flashes up meanwhile.
        QTimer::singleShot(trayGraceMilliseconds, ui_->watcher.get(), [this] {
            if (!ui_->tray) showWindow(false);
        });
    } else {
        showWindow(false);
    }
}

void DesktopApplication::showTray() {
    ui_->main.reset();
    ui_->tray = std::make_unique<TrayIcon>(delegate_->model(), ui_->windows);
}

void DesktopApplication::showWindow(bool focus) {
    ui_->tray.reset();
    if (!ui_->main) ui_->main = std::make_unique<MainWindow>(delegate_->model(), ui_->windows);
    if (focus) {
        ui_->main->present();
    } else {
        ui_->main->showQuietly();
    }
}

DesktopApplication::~DesktopApplication() {
    if (const auto& portal = services_->portal()) {
        portal->onSessionChanged({});
        portal->onAskedAgain({});
    }
    terminate();
    ui_.reset();
    delegate_.reset();
}

void DesktopApplication::announce(const PhoneAnnouncement& announcement) {
    const auto notice = PhoneNotice::of(announcement);
    notify(notice.summary, notice.body);
}

void DesktopApplication::notify(const QString& summary, const QString& body) {
    if (notifier_->isAvailable() && notifier_->notify(summary, body)) return;
    if (ui_ && ui_->tray && QSystemTrayIcon::supportsMessages())
        ui_->tray->trayIcon().showMessage(summary, body);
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

std::string DesktopApplication::showPairingOnRequest() {
    ui_->windows.showPairing();
    return QCoreApplication::translate("DesktopApplication", "Vantorel shows its pairing window.")
        .toStdString();
}

std::string DesktopApplication::showForHandOver() {
    if (ui_->tray) {
        ui_->windows.showPairing();
        return QCoreApplication::translate("DesktopApplication",
                                           "Vantorel is already running; its pairing window is open.")
            .toStdString();
    }
    showWindow(true);
    return QCoreApplication::translate("DesktopApplication",
                                       "Vantorel is already running; its window is open.")
        .toStdString();
}

void DesktopApplication::logLine(std::string_view line) {
    services_->log().log(line);
}

AppWindows& DesktopApplication::windows() {
    return ui_->windows;
}

TrayIcon* DesktopApplication::trayIcon() {
    return ui_->tray.get();
}

MainWindow* DesktopApplication::mainWindow() {
    return ui_->main.get();
}

}  // namespace vantorel
