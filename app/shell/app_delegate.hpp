#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/approval_presenting.hpp"
#include "platform/defaults.hpp"
#include "platform/event_poster.hpp"
#include "platform/login_items.hpp"
#include "platform/main_queue.hpp"
#include "platform/pasteboard.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/system_log.hpp"
#include "platform/user_text.hpp"
#include "platform/wake_notifier.hpp"
#include "inject/input_pipeline.hpp"
#include "server/web_socket_server.hpp"
#include "shell/app_model.hpp"
#include "shell/main_timer.hpp"
#include "shell/phone_announcer.hpp"
#include "shell/update_checker.hpp"
#include "vantorel/listener_policy.hpp"
#include "vantorel/permission_monitor.hpp"

namespace vantorel {

class DeferredTouchTrustStore;

// A device could not be revoked because no server runs (it never started, or it has stopped).
// Carries no text; description() is what the user is shown.
class ServerUnavailable : public std::exception {
  public:
    static constexpr const char* text = VANTOREL_TRANSLATE_NOOP("AppDelegate", "The server is not running");
    [[nodiscard]] std::string description() const { return UserText::translate("AppDelegate", text); }
    [[nodiscard]] const char* what() const noexcept override { return text; }
};

// The application's spine: creates the model, watches the input permission, and at launch wires
// the trust store, the computer's key, the sessions, the injector, the pairing prompt and the
// server together; at termination it stops the timers and the server.
//
// Plain C++: everything it needs of the platform comes in through Platform, so that a test can
// build it with fakes. Main thread only.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    // How often the input permission is asked for, in seconds.
    static constexpr double permissionInterval = 2.0;
    // The keychain service of the computer's key.
    static constexpr std::string_view identityService = "com.vantorel.mac.identity";

    struct Platform {
        MainQueue& mainQueue;
        Defaults& defaults;
        LoginItems& loginItems;
        SystemLog& log;
        Pasteboard& pasteboard;  // the server's clipboard poll, on the main thread
        ServiceAdvertiser& advertiser;
        WakeNotifier* wake = nullptr;  // none: a resume from sleep goes unnoticed
        // The desktop's URL opener; empty: nothing is opened.
        std::function<void(const std::string& url)> openUrl;
        // Where the credential store lives; empty: KeychainItem::defaultRoot(), which follows
        // XDG_DATA_HOME.
        std::filesystem::path keychainRoot;
        // Whether the input backend can post events now. Asked on the main thread.
        std::function<bool()> permissionCheck;
        StartMainTimer startTimer;
        // The computer's name as its user knows it; empty function: HostName::localized().
        std::function<std::string()> hostName;
        // The input backend; called once, on the main thread, when the server is built. Null:
        // nothing can be posted.
        std::function<std::shared_ptr<EventPoster>()> makeEventPoster;
        // Asks for input access again where the backend can (the portal's consent dialog); called
        // on the main thread when a phone connects while access is missing. Empty: nothing.
        std::function<void()> requestPermission;
        // The pairing prompt; called once, on the main thread, when the server is built.
        std::function<std::shared_ptr<ApprovalPresenting>()> makeApprovalPresenter;
        // A new update checker for the model, not yet started; empty: no update check.
        std::function<std::shared_ptr<UpdateChecker>(AppModel& model)> makeUpdateChecker;
        // The first-launch onboarding step; empty: none.
        std::function<void()> onboarding;
        // Shows a desktop notification about a phone that took control; empty: none. Called on
        // the main thread, only while the user wants to be told.
        std::function<void(const PhoneAnnouncement&)> announce{};
        // The port asked for first; 0 asks for any port (tests).
        std::uint16_t defaultPort = ListenerPolicy::defaultPort;
        // Seconds since 2001-01-01 00:00:00 UTC; empty: the wall clock.
        std::function<double()> now;
    };

    // Creates the permission monitor (asking once) and the model, which loads the trusted
    // devices. Everything `platform` refers to outlives the delegate.
    static std::shared_ptr<AppDelegate> create(Platform platform);

    // Terminates first if launched and not yet terminated.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Starts the permission timer, the update check, the login item's first-launch registration
    // and the onboarding; then, when the trusted devices and the computer's key load, builds and
    // starts the server. Runs once; later calls do nothing.
    void applicationDidFinishLaunching();

    // Stops the permission timer, the update checker's timer and the server (which releases held
    // mouse buttons and closes every connection). Idempotent.
    void applicationWillTerminate();

    // Any thread: the application is about to quit, so all input stops now (what waits is dropped,
    // what is being posted stops), before termination gets to it on the main thread.
    void stopInput();

    // The input backend is gone for good (its display went away): marked missing at once, so
    // that phones are told before the application ends.
    void inputLost();

    AppModel& model() { return *model_; }
    PermissionMonitor& permission() { return *permission_; }
    // None until launch built it, and none for good when trust or the key did not load.
    WebSocketServer* server() { return server_.get(); }
    UpdateChecker* updateChecker() { return updateChecker_.get(); }
    bool hasPermissionTimer() const { return permissionTimer_ != nullptr; }

  private:
    class ModelPublisher;

    explicit AppDelegate(Platform platform);

    void watchPermission();
    void startServer();
    void permissionChanged(bool granted);
    void inputPausedChanged(bool paused);

    Platform platform_;
    std::shared_ptr<PermissionMonitor> permission_;
    // Sessions read it on the server queue: input flows only while granted and not paused.
    std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<ModelPublisher> publisher_;
    std::unique_ptr<MainTimer> permissionTimer_;
    std::shared_ptr<UpdateChecker> updateChecker_;
    // Declared before the server, which refers to it: it goes after the server.
    std::shared_ptr<ApprovalPresenting> approval_;
    std::shared_ptr<WebSocketServer> server_;
    std::shared_ptr<InputPipeline> pipeline_;  // the server's injector; set under pipelineMutex_
    std::mutex pipelineMutex_;                 // stopInput() reads pipeline_ from any thread
    std::shared_ptr<DeferredTouchTrustStore> sessionTrust_;  // the sessions' view of the trust store
    bool launched_ = false;
    bool terminated_ = false;
};

}  // namespace vantorel
