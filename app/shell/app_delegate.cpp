#include "shell/app_delegate.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "inject/event_injector.hpp"
#include "inject/input_pipeline.hpp"
#include "platform/host_name.hpp"
#include "server/serial_queue.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/crypto_error.hpp"
#include "vantorel/deferred_touch_trust_store.hpp"
#include "vantorel/handshake.hpp"
#include "shell/error_description.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_identity_store.hpp"
#include "vantorel/keychain_item.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

namespace {

std::string fillIn(std::string_view text, std::string_view value) {
    std::string out(text);
    if (const auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// Stands in when no input backend exists: every event is refused, nothing is posted.
class NoEventPoster final : public EventPoster {
  public:
    EventPoint pointerLocation() override { return {}; }
    bool knowsPointerLocation() const override { return false; }
    std::vector<DisplayRect> displayBounds() override { return {}; }
    bool postMouse(const MouseEvent&) override { return false; }
    bool postScroll(const ScrollEvent&) override { return false; }
    bool postKey(const KeyEvent&) override { return false; }
    bool postMediaKey(const MediaKeyEvent&) override { return false; }
    void openOverview() override {}
    void flush() override {}
    void releaseAll() override {}
};

}  // namespace

// The server's view of the model, and the announcer of phones taking control. The server calls
// it on the main queue only.
class AppDelegate::ModelPublisher final : public ServerModel {
  public:
    ModelPublisher(AppModel& model, std::function<double()> now,
                   std::function<void(const PhoneAnnouncement&)> announce, std::function<void()> phoneConnected)
        : model_(model),
          announcer_(std::move(now)),
          announce_(std::move(announce)),
          phoneConnected_(std::move(phoneConnected)) {}
    void setServerStatus(ServerStatus status) override { model_.setServerStatus(std::move(status)); }
    void setConnectedDevice(std::optional<std::string> name) override {
        const bool connected = name.has_value();
        model_.setConnectedDevice(std::move(name));
        if (connected && phoneConnected_) phoneConnected_();
    }
    void setAlert(std::optional<std::string> text) override { model_.setAlert(std::move(text)); }
    void phoneConnected(const std::string& deviceId, const std::string& name, bool paired) override {
        // Decided even while notifications are off, so that turning them on knows who was here.
        const auto announcement = announcer_.connected(deviceId, name, paired);
        if (announcement && announce_ && model_.notifyWhenPhoneConnects()) announce_(*announcement);
    }
    void phoneDisconnected(const std::string& deviceId) override { announcer_.disconnected(deviceId); }
    void pairingSucceeded(std::string name) override { model_.setLastPairedDevice(std::move(name)); }

  private:
    AppModel& model_;
    PhoneAnnouncer announcer_;
    std::function<void(const PhoneAnnouncement&)> announce_;
    const std::function<void()> phoneConnected_;
};

std::shared_ptr<AppDelegate> AppDelegate::create(Platform platform) {
    auto delegate = std::shared_ptr<AppDelegate>(new AppDelegate(std::move(platform)));
    delegate->model_->setPauseInput([weak = std::weak_ptr<AppDelegate>(delegate)](bool paused) {
        if (const auto self = weak.lock()) self->inputPausedChanged(paused);
    });
    return delegate;
}

AppDelegate::AppDelegate(Platform platform) : platform_(std::move(platform)) {
    auto check = platform_.permissionCheck ? platform_.permissionCheck : [] { return false; };
    permission_ = std::make_shared<PermissionMonitor>(std::move(check), permissionInterval);
    // The model takes the monitor's first answer rather than asking the backend a second time.
    model_ = std::make_unique<AppModel>(AppModel::Platform{.mainQueue = platform_.mainQueue,
                                                           .defaults = platform_.defaults,
                                                           .loginItems = platform_.loginItems,
                                                           .log = platform_.log,
                                                           .openUrl = platform_.openUrl,
                                                           .keychainRoot = platform_.keychainRoot},
                                        permission_->isGranted());
    auto now = platform_.now;
    if (!now) now = [] { return timestampOf(std::chrono::system_clock::now()); };
    // A phone that connects while input access is missing gets it asked for, where that can be
    // done without the user's visit to a settings page.
    publisher_ = std::make_unique<ModelPublisher>(*model_, std::move(now), platform_.announce, [this] {
        if (platform_.requestPermission && !(platform_.permissionCheck && platform_.permissionCheck()))
            platform_.requestPermission();
    });
}

AppDelegate::~AppDelegate() {
    if (launched_) applicationWillTerminate();
    // The server refers to the prompt and the publisher: it goes first.
    server_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;

    watchPermission();

    if (platform_.makeUpdateChecker) {
        updateChecker_ = platform_.makeUpdateChecker(*model_);
        if (updateChecker_) updateChecker_->start();
    }

    model_->setUpLoginItemIfNeeded();

    if (platform_.onboarding) platform_.onboarding();

    // Without the trusted devices no phone can be told apart; the status already says why. Once
    // the user sets the unreadable list aside, the launch goes on from here.
    if (!model_->trustLoaded()) {
        model_->setOnTrustReplaced([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && !self->server_) self->startServer();
        });
        return;
    }

    startServer();
}

void AppDelegate::watchPermission() {
    model_->setAccessibilityGranted(permission_->isGranted());
    permission_->onChange = [weak = weak_from_this()](bool granted) {
        if (const auto self = weak.lock()) self->permissionChanged(granted);
    };
    if (!platform_.startTimer) return;
    const auto period = std::chrono::milliseconds(std::llround(permission_->interval() * 1000));
    permissionTimer_ = platform_.startTimer(period, [weak = std::weak_ptr<PermissionMonitor>(permission_)] {
        if (const auto monitor = weak.lock()) monitor->poll();
    });
}

// Runs on the main thread: poll() is driven by the main-thread timer.
void AppDelegate::permissionChanged(bool granted) {
    platform_.log.log(fillIn("Vantorel: input access %@", granted ? "granted" : "missing"));
    model_->setAccessibilityGranted(granted);
    // While paused, the phones already hear that input is missing; resuming tells them the rest.
    if (server_ && !paused_->load()) server_->setAccessibilityGranted(granted);
}

// The phones are told about a pause exactly as about missing input access, which they already
// understand; held buttons and keys are released at once.
void AppDelegate::inputPausedChanged(bool paused) {
    paused_->store(paused);
    platform_.log.log(paused ? "Vantorel: input paused" : "Vantorel: input resumed");
    if (server_ && permission_->isGranted()) server_->setAccessibilityGranted(!paused);
}

namespace {
std::string_view currentDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr ? desktop : "";
}
}  // namespace

void AppDelegate::startServer() {
    std::optional<X25519PrivateKey> identity;
    try {
        const auto root =
            platform_.keychainRoot.empty() ? KeychainItem::defaultRoot() : platform_.keychainRoot;
        identity = KeychainIdentityStore(std::string(identityService), root).loadOrCreate();
    } catch (const std::exception& error) {
        // The menu shortens what it shows; the log keeps the whole cause.
        const auto cause = describeError(error);
        platform_.log.log(fillIn("Vantorel: failed to load this computer's key: %@", cause));
        model_->setServerStatus(ServerStatus::failed(
            UserText::fillIn(UserText::translate("AppDelegate", "Could not load this computer's key (%@)"), cause)));
        return;
    }

    std::string hostName = platform_.hostName ? platform_.hostName() : HostName::localized();
    if (hostName.empty()) hostName = std::string(HostName::fallback);

    // Copied, not borrowed from the delegate: sessions read it on the server queue.
    Session::Clock clock = platform_.now;
    if (!clock) clock = [] { return timestampOf(std::chrono::system_clock::now()); };
    auto arbiter = std::make_shared<Arbiter>(clock);

    // Sessions record each resume's visit; that write must not hold up the server queue, nor
    // take the store's lock while the next phone is let in.
    auto sessionTrust = std::make_shared<DeferredTouchTrustStore>(model_->trust(), std::chrono::seconds(1));
    sessionTrust_ = sessionTrust;
    auto makeSession = [hostName, identity = *identity, trust = std::move(sessionTrust), arbiter, clock,
                        permission = permission_, paused = paused_]() {
        return std::make_shared<Session>(UUID::random(), hostName, identity, trust, arbiter, clock,
                                         [permission, paused] { return permission->isGranted() && !paused->load(); });
    };

    std::shared_ptr<EventPoster> poster = platform_.makeEventPoster ? platform_.makeEventPoster() : nullptr;
    if (!poster) poster = std::make_shared<NoEventPoster>();
    // The setting is read at every key stroke: a choice in the menu, or an edit of the settings
    // file (the terminal front end's way), holds from the next key on.
    auto commandKey = [&defaults = platform_.defaults] {
        return defaults.preference(Preferences::commandKeyIsSuper) ? CommandKey::super : CommandKey::ctrl;
    };
    // Posting runs on the pipeline's thread, so that a desktop that makes it wait holds up no
    // other phone's handshake, ping or clipboard. The pipeline stops the poster through the
    // signal when a phone's input ends; set before the thread starts, so before its first event.
    auto stop = std::make_shared<StopSignal>();
    poster->useStopSignal(stop);
    InputPipeline::Limits limits;
    limits.mergeMoves = poster->knowsPointerLocation();
    auto injector = std::make_shared<InputPipeline>(
        std::make_unique<EventInjector>(
            std::move(poster), EventInjector::Shortcuts{commandKey, ShortcutTable::desktopOf(currentDesktop())}),
        limits, std::move(stop));
    {
        std::lock_guard lock(pipelineMutex_);
        pipeline_ = injector;
    }
    approval_ = platform_.makeApprovalPresenter ? platform_.makeApprovalPresenter() : nullptr;
    if (!approval_) {
        // Without a prompt no new phone can be allowed; trusted phones still resume.
        struct DenyAll final : ApprovalPresenting {
            void present(const UUID&, const std::string&, const std::string&, Decide decide) override {
                decide(false);
            }
            void cancel(const UUID&) override {}
        };
        approval_ = std::make_shared<DenyAll>();
    }

    const std::string macId = Handshake::macId(identity->publicKey());

    server_ = std::make_shared<WebSocketServer>(*publisher_, model_->trust(), std::move(makeSession),
                                                std::move(injector), *approval_, macId, hostName,
                                                WebSocketServer::Platform{.mainQueue = platform_.mainQueue,
                                                                          .pasteboard = platform_.pasteboard,
                                                                          .defaults = platform_.defaults,
                                                                          .log = platform_.log,
                                                                          .advertiser = platform_.advertiser,
                                                                          .wake = platform_.wake},
                                                platform_.defaultPort);

    model_->setMacId(macId);

    model_->setRevokeDevice([weak = std::weak_ptr<WebSocketServer>(server_)](const std::string& deviceId) {
        const auto server = weak.lock();
        if (!server) throw ServerUnavailable();
        try {
            // Waits for the server queue; nothing there waits for the main thread.
            server->revoke(deviceId);
        } catch (const SerialQueue::Stopped&) {
            throw ServerUnavailable();
        }
    });

    server_->start();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    // What the phone held is let go of before the application ends, not whenever the input
    // thread gets to it: input still waiting is dropped, what is in flight stops, and nothing
    // the server still hands over is taken. First, so that nothing else delays it. A desktop
    // that does not answer is waited for no longer than the pipeline's grace.
    if (pipeline_) pipeline_->finish();
    permissionTimer_.reset();
    if (updateChecker_) {
        updateChecker_->invalidate();
        updateChecker_.reset();
    }
    if (server_) server_->stop();
    // The visits of phones seen lately, written now rather than whenever the last session goes.
    if (sessionTrust_) sessionTrust_->flush();
}

void AppDelegate::stopInput() {
    std::shared_ptr<InputPipeline> pipeline;
    {
        std::lock_guard lock(pipelineMutex_);
        pipeline = pipeline_;
    }
    if (pipeline) pipeline->stopAll();
}

void AppDelegate::inputLost() {
    if (model_->accessibilityGranted()) permissionChanged(false);
}

}  // namespace vantorel
