#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "inject/recording_event_poster.hpp"
#include "phone/phone_client.hpp"
#include "server/serial_queue.hpp"
#include "shell/app_delegate.hpp"
#include "unit/keychain_folder.hpp"
#include "vantorel/error_code.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/keychain_identity_store.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryFolder;
using testing::writeFile;

// Every step of the launch that reaches the platform, in the order it happened.
using Steps = std::vector<std::string>;

class FakeLoginItems final : public LoginItems {
  public:
    explicit FakeLoginItems(Steps& steps) : steps_(steps) {}
    bool isEnabled() const override { return enabled; }
    void registerItem() override {
        steps_.push_back("login item");
        enabled = true;
    }
    void unregisterItem() override { enabled = false; }
    bool enabled = false;

  private:
    Steps& steps_;
};

class FakePasteboard final : public Pasteboard {
  public:
    std::int64_t changeCount() const override { return 0; }
    std::vector<std::string> types() const override { return {}; }
    std::optional<std::string> plainText() const override { return std::nullopt; }
    void clearAndWrite(const std::string&) override {}
};

class NoAdvertiser final : public ServiceAdvertiser {
  public:
    void advertise(const ServiceRecord&) override {}
    void withdraw() override {}
};

// Answers every pairing request at once, with `allow`.
class InstantPrompt final : public ApprovalPresenting {
  public:
    explicit InstantPrompt(bool allow) : allow_(allow) {}
    void present(const UUID&, const std::string&, const std::string&, Decide decide) override {
        decide(allow_);
    }
    void cancel(const UUID&) override {}

  private:
    bool allow_;
};

// Requests are kept and never answered: the update check stays on its way.
class PendingHttp final : public HttpFetch {
  public:
    void get(const HttpRequest& request, Completion) override { urls.push_back(request.url); }
    std::vector<std::string> urls;
};

// Main-thread timers that the test fires by hand.
struct ManualTimers {
    struct Entry {
        std::chrono::milliseconds period;
        std::function<void()> tick;
        std::shared_ptr<bool> alive;
    };
    struct Handle final : MainTimer, UpdateChecker::Timer {
        explicit Handle(std::shared_ptr<bool> flag) : alive(std::move(flag)) {}
        ~Handle() override { *alive = false; }
        std::shared_ptr<bool> alive;
    };

    std::unique_ptr<Handle> start(std::chrono::milliseconds period, std::function<void()> tick) {
        auto alive = std::make_shared<bool>(true);
        entries.push_back({period, std::move(tick), alive});
        return std::make_unique<Handle>(alive);
    }
    void fire(std::size_t index) {
        if (*entries.at(index).alive) entries.at(index).tick();
    }

    std::vector<Entry> entries;
};

class AppDelegateTest : public ::testing::Test {
  protected:
    AppDelegate::Platform platform() {
        return AppDelegate::Platform{
            .mainQueue = mainQueue,
            .defaults = defaults,
            .loginItems = loginItems,
            .log = log,
            .pasteboard = pasteboard,
            .advertiser = advertiser,
            .wake = nullptr,
            .openUrl = {},
            .keychainRoot = keychain.path(),
            .permissionCheck = [this] { return permitted.load(); },
            .startTimer =
                [this](std::chrono::milliseconds period, std::function<void()> tick) {
                    steps.push_back("permission timer");
                    return std::unique_ptr<MainTimer>(timers.start(period, std::move(tick)));
                },
            .hostName = [] { return std::string("Test Desk"); },
            .makeEventPoster =
                [this] {
                    steps.push_back("event poster");
                    return posterInUse ? posterInUse : std::shared_ptr<EventPoster>(poster);
                },
            .requestPermission = [this] { ++permissionRequests; },
            .makeApprovalPresenter =
                [this] {
                    steps.push_back("approval prompt");
                    return std::make_shared<InstantPrompt>(allowPairing);
                },
            .makeUpdateChecker =
                [this](AppModel& model) {
                    steps.push_back("update checker");
                    checker = UpdateChecker::create(
                        model, UpdateChecker::Platform{
                                   .http = http,
                                   .mainQueue = mainQueue,
                                   .startTimer =
                                       [this](std::chrono::seconds interval, std::function<void()> tick) {
                                           return std::unique_ptr<UpdateChecker::Timer>(
                                               timers.start(interval, tick));
                                       },
                                   .manifestURL = "https://updates.invalid/version.json",
                                   .runningVersion = "0.1.0"});
                    return checker;
                },
            .onboarding = [this] { steps.push_back("onboarding"); },
            .announce = [this](const PhoneAnnouncement& announcement) { announcements.push_back(announcement); },
            .defaultPort = 0,
            .now = [this] { return timestampOf(std::chrono::system_clock::now()) + clockOffset.load(); },
        };
    }

    // A delegate launched and, when it has a server, ready.
    std::shared_ptr<AppDelegate> launch() {
        auto delegate = AppDelegate::create(platform());
        delegate->applicationDidFinishLaunching();
        if (delegate->server()) {
            EXPECT_TRUE(mainQueue.runUntil([&] { return delegate->model().serverStatus().isReady(); }));
        }
        mainQueue.runPending();
        return delegate;
    }

    // Makes `phone` a trusted device before the delegate loads the list.
    void trustPhone() {
        KeychainTrustStore store(std::string(KeychainTrustStore::applicationService), keychain.path());
        const auto& raw = phoneKey.publicKey().raw();
        store.add(TrustedDevice(deriveDeviceId(raw), "Test Phone", Bytes(raw.begin(), raw.end()), 1000.0));
    }

    // A resumed phone, past its `connected` message.
    std::unique_ptr<PhoneClient> resumedPhone(AppDelegate& delegate) {
        auto phone = std::make_unique<PhoneClient>();
        phone->connect("127.0.0.1", *delegate.model().serverStatus().port());
        EXPECT_EQ(phone->resume(phoneKey, "Test Phone"), PhoneClient::HandshakeResult::confirmed);
        EXPECT_TRUE(phone->receive().is<MacMessage::Connected>());
        return phone;
    }

    fs::path itemPath(std::string_view service, std::string_view account) const {
        return keychain.path() / service / account;
    }

    TemporaryFolder keychain;
    Steps steps;
    ManualMainQueue mainQueue;
    InMemoryDefaults defaults;
    FakeLoginItems loginItems{steps};
    RecordingSystemLog log;
    FakePasteboard pasteboard;
    NoAdvertiser advertiser;
    PendingHttp http;
    ManualTimers timers;
    std::atomic<bool> permitted{true};
    int permissionRequests = 0;  // main thread
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    // When set, the input backend in place of `poster`.
    std::shared_ptr<EventPoster> posterInUse;
    std::shared_ptr<UpdateChecker> checker;
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    bool allowPairing = false;
    std::atomic<double> clockOffset{0};
    std::vector<PhoneAnnouncement> announcements;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrderAndServesWithTheStoredKey) {
    const auto delegate = launch();

    EXPECT_EQ(steps, (Steps{"permission timer", "update checker", "login item", "onboarding", "event poster",
                            "approval prompt"}));
    ASSERT_FALSE(timers.entries.empty());
    EXPECT_EQ(timers.entries[0].period, 2000ms);
    EXPECT_EQ(http.urls, std::vector<std::string>{"https://updates.invalid/version.json"});
    EXPECT_EQ(defaults.boolValue(Preferences::didSetUpLoginItem.key), true);
    EXPECT_TRUE(delegate->model().loginItemEnabled());

    // The key was created in the keychain, and the identifier is its fingerprint.
    ASSERT_TRUE(fs::exists(itemPath(AppDelegate::identityService, KeychainIdentityStore::account)));
    const auto key =
        KeychainIdentityStore(std::string(AppDelegate::identityService), keychain.path()).loadOrCreate();
    EXPECT_EQ(delegate->model().macId(), Handshake::macId(key.publicKey()));
    EXPECT_TRUE(delegate->model().revokeDevice());

    // A second launch of the same process does nothing.
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(steps.size(), 6u);
}

TEST_F(AppDelegateTest, SecondStartKeepsTheIdentifier) {
    std::optional<std::string> first;
    {
        const auto delegate = launch();
        first = delegate->model().macId();
    }
    const auto delegate = launch();
    ASSERT_TRUE(first);
    EXPECT_EQ(delegate->model().macId(), first);
}

TEST_F(AppDelegateTest, UnreadableTrustedDevicesStartNoServerAndLeaveTheKeyUnread) {
    writeFile(itemPath(KeychainTrustStore::applicationService, KeychainTrustStore::account), "{not json");
    const auto delegate = launch();

    EXPECT_EQ(delegate->server(), nullptr);
    const auto message = delegate->model().serverStatus().failureMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("Could not load trusted devices (")) << *message;
    EXPECT_FALSE(fs::exists(itemPath(AppDelegate::identityService, KeychainIdentityStore::account)));
    EXPECT_EQ(delegate->model().macId(), std::nullopt);
    EXPECT_FALSE(delegate->model().revokeDevice());
    // The steps before the server still ran; the permission is still watched.
    EXPECT_EQ(steps, (Steps{"permission timer", "update checker", "login item", "onboarding"}));
    EXPECT_TRUE(delegate->hasPermissionTimer());
}

struct IdentityFailure {
    const char* name;
    std::function<void(const fs::path& identityItem)> spoil;
    const char* status;
};

class AppDelegateIdentityTest : public AppDelegateTest,
                                public ::testing::WithParamInterface<IdentityFailure> {};

const IdentityFailure kIdentityFailures[] = {
    {"StoredBytesAreNoKey", [](const fs::path& item) { writeFile(item, "short"); },
     "Could not load this computer's key (invalid stored key)"},
    {"FileInPlaceOfTheFolder", [](const fs::path& item) { writeFile(item.parent_path(), "a file"); },
     "Could not load this computer's key (Not a directory)"},
};

TEST_P(AppDelegateIdentityTest, StartsNoServer) {
    GetParam().spoil(itemPath(AppDelegate::identityService, KeychainIdentityStore::account));
    const auto delegate = launch();

    EXPECT_EQ(delegate->server(), nullptr);
    EXPECT_EQ(delegate->model().serverStatus(), ServerStatus::failed(GetParam().status));
    EXPECT_EQ(delegate->model().macId(), std::nullopt);
    EXPECT_FALSE(delegate->model().revokeDevice());
}

INSTANTIATE_TEST_SUITE_P(Cases, AppDelegateIdentityTest, ::testing::ValuesIn(kIdentityFailures),
                         [](const ::testing::TestParamInfo<IdentityFailure>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(AppDelegateTest, APhoneConnectingWhileAccessIsMissingHasItAskedFor) {
    trustPhone();
    const auto delegate = launch();
    {
        const auto phone = resumedPhone(*delegate);
        ASSERT_TRUE(mainQueue.runUntil([&] { return delegate->model().connectedDevice().has_value(); }));
        EXPECT_EQ(permissionRequests, 0) << "access is there: nothing to ask";
    }
    ASSERT_TRUE(mainQueue.runUntil([&] { return !delegate->model().connectedDevice().has_value(); }));

    permitted = false;
    const auto phone = resumedPhone(*delegate);
    ASSERT_TRUE(mainQueue.runUntil([&] { return permissionRequests > 0; }));
    EXPECT_EQ(permissionRequests, 1);
}

TEST_F(AppDelegateTest, PermissionChangesReachTheLogTheModelAndThePhone) {
    trustPhone();
    const auto delegate = launch();
    const auto phone = resumedPhone(*delegate);
    auto lines = [this](std::string_view word) {
        int count = 0;
        for (const auto& line : log.lines())
            count += line == "Vantorel: input access " + std::string(word);
        return count;
    };

    permitted = false;
    timers.fire(0);
    mainQueue.runPending();
    EXPECT_EQ(lines("missing"), 1);
    EXPECT_FALSE(delegate->model().accessibilityGranted());
    EXPECT_EQ(phone->receive(), MacMessage::error(ErrorCode::macPermissionMissing));

    // Granted and lost again between two polls: nothing to report.
    permitted = true;
    permitted = false;
    timers.fire(0);
    EXPECT_EQ(lines("granted"), 0);
    EXPECT_EQ(lines("missing"), 1);

    permitted = true;
    timers.fire(0);
    mainQueue.runPending();
    EXPECT_EQ(lines("granted"), 1);
    EXPECT_TRUE(delegate->model().accessibilityGranted());
    EXPECT_EQ(phone->receive(), MacMessage::macPermissionOk());
}

// Records the mouse buttons it is given, for a test thread to read while the input pipeline's
// thread posts.
class ButtonRecorder final : public EventPoster {
  public:
    EventPoint pointerLocation() override { return {}; }
    std::vector<DisplayRect> displayBounds() override { return {{0, 0, 1920, 1080}}; }
    bool postMouse(const MouseEvent& event) override {
        std::lock_guard lock(mutex_);
        types_.push_back(event.type);
        return true;
    }
    bool postScroll(const ScrollEvent&) override { return true; }
    bool postKey(const KeyEvent&) override { return true; }
    bool postMediaKey(const MediaKeyEvent&) override { return true; }
    void openOverview() override {}
    void flush() override {}
    void releaseAll() override {}

    // The buttons posted so far, once there are `count` of them or `wait` has passed.
    std::vector<EventType> after(std::size_t count, std::chrono::milliseconds wait = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (types_.size() >= count) break;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex_);
        return types_;
    }

  private:
    std::mutex mutex_;
    std::vector<EventType> types_;
};

long countLines(const RecordingSystemLog& log, const std::string& line) {
    const auto lines = log.lines();
    return std::count(lines.begin(), lines.end(), line);
}

TEST_F(AppDelegateTest, PauseStopsInputFromEveryPhoneAndTellsThemAsForMissingAccess) {
    trustPhone();
    const auto buttons = std::make_shared<ButtonRecorder>();
    posterInUse = buttons;
    const auto delegate = launch();
    auto& model = delegate->model();
    auto phone = resumedPhone(*delegate);
    phone->send(ControlMessage::mouseDown(MouseButton::left));
    phone->send(ControlMessage::ping());
    ASSERT_TRUE(phone->receive().is<MacMessage::Pong>());
    // Posted on the input thread; a press still waiting there at the pause would be dropped.
    ASSERT_EQ(buttons->after(1), std::vector<EventType>{EventType::leftMouseDown});

    model.setInputPaused(true);
    EXPECT_TRUE(model.inputPaused());
    EXPECT_EQ(phone->receive(), MacMessage::error(ErrorCode::macPermissionMissing));
    // The held button went up at once, and nothing the phone sends now is posted.
    phone->send(ControlMessage::ping());
    ASSERT_TRUE(phone->receive().is<MacMessage::Pong>());
    const std::vector<EventType> released{EventType::leftMouseDown, EventType::leftMouseUp};
    ASSERT_EQ(buttons->after(2), released);
    phone->send(ControlMessage::mouseDown(MouseButton::right));
    phone->send(ControlMessage::ping());
    ASSERT_TRUE(phone->receive().is<MacMessage::Pong>());
    EXPECT_EQ(buttons->after(3, 300ms), released);

    // A phone that comes while paused hears it right after connected.
    phone = std::make_unique<PhoneClient>();
    phone->connect("127.0.0.1", *model.serverStatus().port());
    ASSERT_EQ(phone->resume(phoneKey, "Test Phone"), PhoneClient::HandshakeResult::confirmed);
    EXPECT_TRUE(phone->receive().is<MacMessage::Connected>());
    EXPECT_EQ(phone->receive(), MacMessage::error(ErrorCode::macPermissionMissing));

    // Access lost and back while paused: the phone's picture does not change, nothing is said.
    permitted = false;
    timers.fire(0);
    permitted = true;
    timers.fire(0);
    EXPECT_EQ(phone->tryReceive(300ms), std::nullopt);

    model.setInputPaused(false);
    EXPECT_EQ(phone->receive(), MacMessage::macPermissionOk());
    phone->send(ControlMessage::mouseDown(MouseButton::right));
    phone->send(ControlMessage::ping());
    ASSERT_TRUE(phone->receive().is<MacMessage::Pong>());
    EXPECT_EQ(buttons->after(3), (std::vector<EventType>{EventType::leftMouseDown, EventType::leftMouseUp,
                                                          EventType::rightMouseDown}));
    EXPECT_EQ(countLines(log, "Vantorel: input paused"), 1);
    EXPECT_EQ(countLines(log, "Vantorel: input resumed"), 1);

    // Resuming while access is missing says nothing: the phone must still hear it is missing.
    model.setInputPaused(true);
    EXPECT_EQ(phone->receive(), MacMessage::error(ErrorCode::macPermissionMissing));
    permitted = false;
    timers.fire(0);
    model.setInputPaused(false);
    EXPECT_EQ(phone->tryReceive(300ms), std::nullopt);
    permitted = true;
    timers.fire(0);
    EXPECT_EQ(phone->receive(), MacMessage::macPermissionOk());
}

TEST_F(AppDelegateTest, PausingIsNotKeptAcrossStarts) {
    {
        const auto delegate = launch();
        delegate->model().setInputPaused(true);
    }
    const auto delegate = launch();
    EXPECT_FALSE(delegate->model().inputPaused());
}

TEST_F(AppDelegateTest, PhonesAreAnnouncedWhenPairedBackAfterBeingAwayOrTakingOver) {
    using Kind = PhoneAnnouncement::Kind;
    trustPhone();
    allowPairing = true;
    const auto delegate = launch();
    const auto port = *delegate->model().serverStatus().port();
    auto settle = [&](std::size_t count) {
        EXPECT_TRUE(mainQueue.runUntil([&] { return announcements.size() >= count; }, 2s));
        mainQueue.runUntil([] { return false; }, 200ms);  // nothing more arrives
    };
    // The phone hangs up, and the model has seen it go.
    auto leave = [&](PhoneClient& client) {
        client.close();
        EXPECT_TRUE(mainQueue.runUntil([&] { return !delegate->model().connectedDevice(); }));
    };

    auto phone = resumedPhone(*delegate);
    settle(1);
    ASSERT_EQ(announcements, (std::vector<PhoneAnnouncement>{{Kind::connected, "Test Phone", ""}}));

    // Back within ten minutes of leaving, and the same phone on a second connection: quiet.
    leave(*phone);
    clockOffset = PhoneAnnouncer::awayThreshold - 30;
    phone = resumedPhone(*delegate);
    auto again = resumedPhone(*delegate);
    settle(1);
    EXPECT_EQ(announcements.size(), 1u);

    // A new phone, paired while the first is in control, takes over once it asks.
    const auto newKey = X25519PrivateKey::generate();
    PhoneClient newcomer;
    newcomer.connect("127.0.0.1", port);
    ASSERT_EQ(newcomer.pair(newKey, "Second Phone"), PhoneClient::HandshakeResult::confirmed);
    // The prompt answers on the main queue.
    std::optional<MacMessage> result;
    ASSERT_TRUE(mainQueue.runUntil([&] { return (result = newcomer.tryReceive(20ms)).has_value(); }));
    EXPECT_EQ(result, MacMessage::pairResult(true, std::nullopt));
    ASSERT_TRUE(newcomer.receive().is<MacMessage::Busy>());
    newcomer.send(ControlMessage::takeover());
    EXPECT_TRUE(newcomer.receive().is<MacMessage::Connected>());
    settle(2);
    EXPECT_EQ(announcements.back(), (PhoneAnnouncement{Kind::paired, "Second Phone", ""}));

    // The first phone takes control back, having been gone for no time at all.
    auto first = std::make_unique<PhoneClient>();
    first->connect("127.0.0.1", port);
    ASSERT_EQ(first->resume(phoneKey, "Test Phone"), PhoneClient::HandshakeResult::confirmed);
    ASSERT_TRUE(first->receive().is<MacMessage::Busy>());
    first->send(ControlMessage::takeover());
    EXPECT_TRUE(first->receive().is<MacMessage::Connected>());
    settle(3);
    EXPECT_EQ(announcements.back(), (PhoneAnnouncement{Kind::tookOver, "Test Phone", "Second Phone"}));

    // Away longer than the threshold: announced again, unless the user turned it off.
    leave(*first);
    clockOffset = clockOffset.load() + PhoneAnnouncer::awayThreshold + 1;
    delegate->model().setNotifyWhenPhoneConnects(false);
    first = resumedPhone(*delegate);
    settle(3);
    EXPECT_EQ(announcements.size(), 3u);
    EXPECT_EQ(defaults.boolValue(Preferences::notifyWhenPhoneConnects.key), false);
    leave(*first);
    clockOffset = clockOffset.load() + PhoneAnnouncer::awayThreshold + 1;
    delegate->model().setNotifyWhenPhoneConnects(true);
    first = resumedPhone(*delegate);
    settle(4);
    EXPECT_EQ(announcements.back(), (PhoneAnnouncement{Kind::connected, "Test Phone", ""}));
}

TEST_F(AppDelegateTest, RevokeRunsOnTheServerAndFailsOnceItIsGone) {
    trustPhone();
    auto delegate = launch();
    const auto phone = resumedPhone(*delegate);
    const auto revoke = delegate->model().revokeDevice();
    ASSERT_TRUE(revoke);

    revoke(deriveDeviceId(phoneKey.publicKey().raw()));
    EXPECT_TRUE(delegate->model().trust()->all().empty());
    EXPECT_THROW(
        {
            while (true) (void)phone->receive();
        },
        PhoneClientError);

    // Once the server object is gone, the function the menu kept fails instead.
    delegate.reset();
    try {
        revoke("0123456789abcdef");
        ADD_FAILURE() << "revoke did not fail";
    } catch (const ServerUnavailable& error) {
        EXPECT_EQ(error.description(), "The server is not running");
    }
}

TEST_F(AppDelegateTest, TerminationStopsTheTimersAndTheServerAndReleasesHeldButtons) {
    trustPhone();
    const auto buttons = std::make_shared<ButtonRecorder>();
    posterInUse = buttons;
    const auto delegate = launch();
    const auto port = *delegate->model().serverStatus().port();
    const auto phone = resumedPhone(*delegate);
    phone->send(ControlMessage::mouseDown(MouseButton::left));
    phone->send(ControlMessage::ping());
    EXPECT_TRUE(phone->receive().is<MacMessage::Pong>());
    ASSERT_TRUE(checker && checker->hasTimer());
    // Posted on the input thread; a press still waiting there at the end would be dropped.
    ASSERT_EQ(buttons->after(1), std::vector<EventType>{EventType::leftMouseDown});

    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();

    EXPECT_FALSE(*timers.entries[0].alive);
    EXPECT_FALSE(checker->hasTimer());
    EXPECT_EQ(delegate->updateChecker(), nullptr);
    EXPECT_EQ(buttons->after(2), (std::vector<EventType>{EventType::leftMouseDown, EventType::leftMouseUp}));
    EXPECT_THROW((void)phone->receive(1s), PhoneClientError);
    PhoneClient late;
    EXPECT_THROW(late.connect("127.0.0.1", port, 1s), PhoneClientError);
}

}  // namespace
}  // namespace vantorel
