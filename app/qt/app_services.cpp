#include "qt/app_services.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/avahi_service_advertiser.hpp"
#include "platform/backend_choice.hpp"
#include "platform/login_items.hpp"
#include "platform/uinput_event_poster.hpp"
#include "platform/x11_event_poster.hpp"
#include "platform/x11_permission.hpp"
#include "qt/logind_wake_notifier.hpp"
#include "qt/portal_event_poster.hpp"
#include "qt/qt_defaults.hpp"
#include "qt/qt_http_fetch.hpp"
#include "qt/qt_main_queue.hpp"
#include "qt/qt_main_timer.hpp"
#include "qt/qt_repeating_timer.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel {

struct AppServices::Parts {
    explicit Parts(SystemLog& log)
        : loginItems(XdgAutostartLoginItems::forCurrentUser()),
          advertiser([&log](std::string_view line) { log.log(line); }) {}

    QtMainQueue mainQueue;
    QtDefaults defaults;
    XdgAutostartLoginItems loginItems;
    AvahiServiceAdvertiser advertiser;
    LogindWakeNotifier wake;
    QtHttpFetch http;

    // How input reaches the desktop, chosen once at start.
    BackendChoice::Backend backend = BackendChoice::Backend::none;
    std::shared_ptr<PortalBus> portalBus;
    std::shared_ptr<PortalEventPoster> portal;
    std::function<bool()> permissionCheck;
    std::function<std::shared_ptr<EventPoster>()> makeEventPoster;
    std::function<void()> requestPermission;
};

namespace {

// The remote desktop portal's poster, keeping its restore token in the user's keychain.
// It remembers in the settings whether access was granted, for portals that keep no consent.
std::shared_ptr<PortalEventPoster> makePortalPoster(std::shared_ptr<PortalBus> bus, SystemLog& log,
                                                    Defaults& settings) {
    try {
        KeychainItem token(PortalEventPoster::restoreTokenService, PortalEventPoster::restoreTokenAccount,
                           KeychainItem::defaultRoot());
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        auto poster = std::make_shared<PortalEventPoster>(
            std::move(bus), std::move(token), [&log](std::string_view line) { log.log(line); }, &settings,
            PortalEventPoster::scrollSignsFor(desktop ? desktop : ""));
        // The tests' way to have the EIS connection end while phones type.
        if (const char* texts = std::getenv("VANTOREL_TEST_EIS_HANG_UP_AFTER_TEXTS"))
            poster->hangUpEisAfterTextsForTesting(std::strtoul(texts, nullptr, 10));
        return poster;
    } catch (const std::exception&) {
        // No home folder to keep the token in: the portal cannot be used.
        return nullptr;
    }
}

}  // namespace

AppServices::AppServices(SystemLog& log) : log_(log), parts_(std::make_unique<Parts>(log)) {
    Parts& parts = *parts_;

    const auto environment = BackendChoice::current([&parts] {
        parts.portalBus = makePortalBus();
        return PortalEventPoster::portalAnswers(*parts.portalBus);
    });
    parts.backend = BackendChoice::choose(environment);
    if (parts.backend == BackendChoice::Backend::portal) {
        parts.portal = makePortalPoster(parts.portalBus, log_, parts.defaults);
        if (!parts.portal) parts.backend = BackendChoice::Backend::none;
    }
    log_.log(std::string("Vantorel: input through ") + std::string(BackendChoice::nameOf(parts.backend)));

    switch (parts.backend) {
        case BackendChoice::Backend::xtest:
            // Asked on the main thread: the answer is kept on a thread of its own, so that an X
            // server that stalls holds up input only, never the windows or instance commands.
            parts.permissionCheck = [watch = std::make_shared<X11InputAccessWatch>()] {
                return watch->permitted();
            };
            parts.makeEventPoster = [&log = log_] {
                return std::make_shared<X11EventPoster>(std::string{}, X11EventPoster::defaultKeyBindingHold,
                                                        [&log](std::string_view line) { log.log(line); });
            };
            break;
        case BackendChoice::Backend::portal:
            parts.permissionCheck = [portal = parts.portal] { return portal->isGranted(); };
            parts.makeEventPoster = [portal = parts.portal] { return portal; };
            parts.requestPermission = [portal = parts.portal] { portal->requestAccess(); };
            break;
        case BackendChoice::Backend::uinput: {
            // The virtual device is made once, now: what could not be made stays missing until the
            // next start, and the permission says so.
            std::shared_ptr<EventPoster> poster;
            if (auto device = UinputEventPoster::createDevice()) {
                poster = std::make_shared<UinputEventPoster>(
                    std::move(device), [&log = log_](std::string_view line) { log.log(line); });
            }
            parts.permissionCheck = [granted = poster != nullptr] { return granted; };
            parts.makeEventPoster = [poster] { return poster; };
            break;
        }
        case BackendChoice::Backend::none:
            parts.permissionCheck = [] { return false; };
            break;
    }
}

AppServices::~AppServices() = default;

AppDelegate::Platform AppServices::platform(FrontEnd frontEnd, std::uint16_t port,
                                            const std::string& updateManifestURL) {
    Parts& parts = *parts_;
    return AppDelegate::Platform{
        .mainQueue = parts.mainQueue,
        .defaults = parts.defaults,
        .loginItems = parts.loginItems,
        .log = log_,
        .pasteboard = frontEnd.pasteboard,
        .advertiser = parts.advertiser,
        .wake = &parts.wake,
        .openUrl = std::move(frontEnd.openUrl),
        .keychainRoot = {},
        .permissionCheck = parts.permissionCheck,
        .startTimer = startQtMainTimer,
        .hostName = {},
        .makeEventPoster = parts.makeEventPoster,
        .requestPermission = parts.requestPermission,
        .makeApprovalPresenter = std::move(frontEnd.makeApprovalPresenter),
        .makeUpdateChecker =
            [&parts, manifestURL = updateManifestURL](AppModel& model) {
                auto platform =
                    UpdateChecker::platformFor(parts.http, parts.mainQueue, startQtRepeatingTimer);
                if (!manifestURL.empty()) platform.manifestURL = manifestURL;
                return UpdateChecker::create(model, std::move(platform));
            },
        .onboarding = std::move(frontEnd.onboarding),
        .announce = std::move(frontEnd.announce),
        .defaultPort = port,
        .now = {},
    };
}

void AppServices::resume() {
    if (parts_->portal) parts_->portal->resume();
}

const std::shared_ptr<PortalEventPoster>& AppServices::portal() const {
    return parts_->portal;
}

}  // namespace vantorel
