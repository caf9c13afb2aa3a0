#include "ui/application.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/avahi_service_advertiser.hpp"
#include "platform/backend_choice.hpp"
#include "platform/login_items.hpp"
#include "platform/uinput_event_poster.hpp"
#include "platform/x11_event_poster.hpp"
#include "platform/x11_permission.hpp"
#include "ui/alert_approval_presenter.hpp"
#include "ui/app_windows.hpp"
#include "ui/logind_wake_notifier.hpp"
#include "ui/portal_event_poster.hpp"
#include "ui/qt_defaults.hpp"
#include "ui/qt_http_fetch.hpp"
#include "ui/qt_main_queue.hpp"
#include "ui/qt_main_timer.hpp"
#include "ui/qt_pasteboard.hpp"
#include "ui/qt_repeating_timer.hpp"
#include "ui/terminal_front_end.hpp"
#include "ui/terminal_log.hpp"
#include "ui/terminal_pasteboard.hpp"
#include "ui/tray_icon.hpp"
#include "ui/window_coordinator.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel {

// The platform objects, built before the delegate and gone after it.
struct Application::Parts {
    Parts(SystemLog* given, FrontEnd frontEnd)
        : ownLog(given || frontEnd == FrontEnd::terminal ? nullptr : std::make_unique<SyslogSystemLog>()),
          terminalLog(!given && frontEnd == FrontEnd::terminal ? std::make_unique<TerminalLog>() : nullptr),
          log(given    ? *given
              : ownLog ? static_cast<SystemLog&>(*ownLog)
                       : *terminalLog),
          loginItems(XdgAutostartLoginItems::forCurrentUser()),
          advertiser([this](std::string_view line) { log.log(line); }) {
        if (frontEnd == FrontEnd::tray) qtPasteboard.emplace();
    }

    // The desktop's clipboard; on the terminal there is none, and the phone's texts are dropped.
    Pasteboard& pasteboard() {
        if (qtPasteboard) return *qtPasteboard;
        return terminalPasteboard;
    }

    std::unique_ptr<SyslogSystemLog> ownLog;
    // On the terminal the lines are shown by the front end, not written across its input line.
    std::unique_ptr<TerminalLog> terminalLog;
    SystemLog& log;
    QtMainQueue mainQueue;
    QtDefaults defaults;
    XdgAutostartLoginItems loginItems;
    std::optional<QtPasteboard> qtPasteboard;
    TerminalPasteboard terminalPasteboard;
    AvahiServiceAdvertiser advertiser;
    LogindWakeNotifier wake;
    QtHttpFetch http;

    // How input reaches the desktop, chosen once at start.
    BackendChoice::Backend backend = BackendChoice::Backend::none;
    std::shared_ptr<PortalBus> portalBus;
    std::shared_ptr<PortalEventPoster> portal;
};

// The windows and the tray icon, built after the delegate (they show its model) and gone first.
struct Application::Ui {
    Ui(AppModel& model) : windows(model, coordinator), tray(model, windows) {}

    WindowCoordinator coordinator;
    AppWindows windows;
    TrayIcon tray;
};

namespace {

// The remote desktop portal's poster, keeping its restore token in the user's keychain.
std::shared_ptr<PortalEventPoster> makePortalPoster(std::shared_ptr<PortalBus> bus, SystemLog& log) {
    try {
        KeychainItem token(PortalEventPoster::restoreTokenService, PortalEventPoster::restoreTokenAccount,
                           KeychainItem::defaultRoot());
        return std::make_shared<PortalEventPoster>(std::move(bus), std::move(token),
                                                   [&log](std::string_view line) { log.log(line); });
    } catch (const std::exception&) {
        // No home folder to keep the token in: the portal cannot be used.
        return nullptr;
    }
}

}  // namespace

Application::Application(Options options) : parts_(std::make_unique<Parts>(options.log, options.frontEnd)) {
    Parts& parts = *parts_;
    const bool inTerminal = options.frontEnd == FrontEnd::terminal;

    const auto environment = BackendChoice::current([&parts] {
        parts.portalBus = makePortalBus();
        return PortalEventPoster::portalAnswers(*parts.portalBus);
    });
    parts.backend = BackendChoice::choose(environment);
    if (parts.backend == BackendChoice::Backend::portal) {
        parts.portal = makePortalPoster(parts.portalBus, parts.log);
        if (!parts.portal) parts.backend = BackendChoice::Backend::none;
    }
    parts.log.log(std::string("Vantorel: input through ") +
                  std::string(BackendChoice::nameOf(parts.backend)));

    std::function<bool()> permissionCheck;
    std::function<std::shared_ptr<EventPoster>()> makeEventPoster;
    switch (parts.backend) {
        case BackendChoice::Backend::xtest:
            permissionCheck = [] { return x11InputPermitted(); };
            makeEventPoster = [] { return std::make_shared<X11EventPoster>(); };
            break;
        case BackendChoice::Backend::portal:
            permissionCheck = [portal = parts.portal] { return portal->isGranted(); };
            makeEventPoster = [portal = parts.portal] { return portal; };
            break;
        case BackendChoice::Backend::uinput: {
            // The virtual device is made once, now: what could not be made stays missing until the
            // next start, and the permission says so.
            std::shared_ptr<EventPoster> poster;
            if (auto device = UinputEventPoster::createDevice()) {
                poster = std::make_shared<UinputEventPoster>(
                    std::move(device), [&log = parts.log](std::string_view line) { log.log(line); });
            }
            permissionCheck = [granted = poster != nullptr] { return granted; };
            makeEventPoster = [poster] { return poster; };
            break;
        }
        case BackendChoice::Backend::none:
            permissionCheck = [] { return false; };
            break;
    }

    // Granting input access: on the portal the desktop's own consent dialog, elsewhere the help page.
    // On the terminal there is no desktop to open pages on.
    std::function<void(const std::string&)> openUrl;
    if (!inTerminal)
        openUrl = [portal = parts.portal](const std::string& url) {
            if (portal && url == AppModel::inputAccessHelpUrl) {
                portal->requestAccess();
                return;
            }
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
        };

    delegate_ = AppDelegate::create(AppDelegate::Platform{
        .mainQueue = parts.mainQueue,
        .defaults = parts.defaults,
        .loginItems = parts.loginItems,
        .log = parts.log,
        .pasteboard = parts.pasteboard(),
        .advertiser = parts.advertiser,
        .wake = &parts.wake,
        .openUrl = std::move(openUrl),
        .keychainRoot = {},
        .permissionCheck = std::move(permissionCheck),
        .startTimer = startQtMainTimer,
        .hostName = {},
        .makeEventPoster = std::move(makeEventPoster),
        .makeApprovalPresenter = [this]() -> std::shared_ptr<ApprovalPresenting> {
            if (terminal_) return terminal_->approvalPresenter();
            return std::make_shared<AlertApprovalPresenter>();
        },
        .makeUpdateChecker =
            [&parts, manifestURL = options.updateManifestURL](AppModel& model) {
                auto platform =
                    UpdateChecker::platformFor(parts.http, parts.mainQueue, startQtRepeatingTimer);
                if (!manifestURL.empty()) platform.manifestURL = manifestURL;
                return UpdateChecker::create(model, std::move(platform));
            },
        .onboarding =
            [this] {
                if (ui_) ui_->windows.showOnboardingIfFirstLaunch();
            },
        .defaultPort = options.port,
        .now = {},
    });

    if (inTerminal) {
        terminal_ = std::make_unique<TerminalFrontEnd>(
            delegate_->model(), TerminalFrontEnd::Options{.log = parts.terminalLog.get()});
    } else {
        ui_ = std::make_unique<Ui>(delegate_->model());
    }
}

Application::~Application() {
    terminate();
    terminal_.reset();
    ui_.reset();
    delegate_.reset();
}

void Application::launch() {
    // A consent given at an earlier start comes back without asking.
    if (parts_->portal) parts_->portal->resume();
    delegate_->applicationDidFinishLaunching();
}

void Application::terminate() {
    if (delegate_) delegate_->applicationWillTerminate();
}

AppWindows& Application::windows() {
    return ui_->windows;
}

TrayIcon& Application::trayIcon() {
    return ui_->tray;
}

QtPasteboard& Application::pasteboard() {
    return *parts_->qtPasteboard;
}

TerminalFrontEnd& Application::terminal() {
    return *terminal_;
}

}  // namespace vantorel
