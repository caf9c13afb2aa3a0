#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "integration/recording_portal_bus.hpp"
#include "platform/eis_sender.hpp"
#include "qt/portal_event_poster.hpp"
#include "unit/keychain_folder.hpp"
#include "vantorel/key_map.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

class PortalEventPosterTest : public ::testing::Test {
  protected:
    KeychainItem tokenItem() const {
        return KeychainItem(PortalEventPoster::restoreTokenService, PortalEventPoster::restoreTokenAccount,
                            folder.path());
    }
    std::string storedToken() const {
        const auto bytes = tokenItem().read();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
    }

    // The portal creates the session, takes the devices and the user consents.
    void grant(const QString& token = QStringLiteral("token-1")) {
        poster->requestAccess([this](bool granted) { results.push_back(granted); });
        bus->answer(PortalBus::Response::success, kCreated);
        bus->answer(PortalBus::Response::success);
        bus->answer(PortalBus::Response::success,
                    {{QStringLiteral("devices"), QVariant::fromValue<quint32>(3)},
                     {QStringLiteral("restore_token"), token}});
    }

    testing::TemporaryFolder folder;
    std::shared_ptr<RecordingPortalBus> bus = std::make_shared<RecordingPortalBus>();
    std::vector<std::string> logged;
    std::vector<bool> results;
    std::shared_ptr<PortalEventPoster> poster = std::make_shared<PortalEventPoster>(
        bus, tokenItem(), [this](std::string_view line) { logged.emplace_back(line); });
};

// ---- the session ----

TEST_F(PortalEventPosterTest, AskingCreatesSelectsAndStartsThenKeepsTheRestoreToken) {
    EXPECT_FALSE(poster->isGranted());
    grant();
    ASSERT_EQ(bus->requests.size(), 3u);
    EXPECT_EQ(bus->requests[0].method, "CreateSession");
    EXPECT_FALSE(bus->optionsOf(0).value("session_handle_token").toString().isEmpty());

    EXPECT_EQ(bus->requests[1].method, "SelectDevices");
    EXPECT_EQ(bus->requests[1].args[0].value<QDBusObjectPath>().path(), kSession);
    const QVariantMap select = bus->optionsOf(1);
    EXPECT_EQ(describe(select.value("types")), "u3") << "keyboard and pointer";
    EXPECT_EQ(describe(select.value("persist_mode")), "u2") << "until revoked";
    EXPECT_FALSE(select.contains("restore_token")) << "none stored yet";

    EXPECT_EQ(bus->requests[2].method, "Start");
    EXPECT_EQ(bus->requests[2].args.size(), 3);
    EXPECT_EQ(bus->requests[2].args[1].toString(), "");

    EXPECT_TRUE(poster->isGranted());
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(storedToken(), "token-1");
    // Built with libei, a version-2 portal is asked for its EIS stream first; this one has none.
    std::vector<std::string> expectedLog{"Vantorel: remote desktop session started"};
    if (EisSender::available())
        expectedLog.insert(expectedLog.begin(),
                           "Vantorel: the remote desktop portal gave no EIS connection; "
                           "input goes through its Notify calls");
    EXPECT_EQ(logged, expectedLog);

    // Asking again while started asks nobody.
    poster->requestAccess([this](bool granted) { results.push_back(granted); });
    EXPECT_EQ(bus->requests.size(), 3u);
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
}

TEST_F(PortalEventPosterTest, ResumeOffersTheStoredTokenAndStoresItsSuccessor) {
    poster->resume();
    EXPECT_TRUE(bus->requests.empty()) << "without a token, start-up waits to be asked";

    const std::string token = "earlier-token";
    tokenItem().write(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    poster->resume();
    ASSERT_EQ(bus->requests.size(), 1u);
    bus->answer(PortalBus::Response::success, kCreated);
    EXPECT_EQ(bus->optionsOf(1).value("restore_token").toString(), "earlier-token");
    bus->answer(PortalBus::Response::success);
    bus->answer(PortalBus::Response::success, {{QStringLiteral("restore_token"), QStringLiteral("token-2")}});
    EXPECT_TRUE(poster->isGranted());
    EXPECT_EQ(storedToken(), "token-2");
    for (const std::string& line : logged)
        EXPECT_EQ(line.find("token-"), std::string::npos) << "token logged";
}

// A restore answers at once; a start that offered a token and waits is the desktop's dialog,
// back because the grant was withdrawn: the log and the hook say so, once, and only then.
TEST_F(PortalEventPosterTest, AWithdrawnGrantIsToldWhileTheDialogIsUp) {
    int told = 0;
    poster->onAskedAgain([&told] { ++told; });
    const auto spinFor = [](std::chrono::milliseconds wait) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < wait.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    const auto startWithToken = [&] {
        const std::string token = "earlier-token";
        tokenItem().write(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
        poster->resume();
        bus->answer(PortalBus::Response::success, kCreated);
        bus->answer(PortalBus::Response::success);
        ASSERT_EQ(bus->requests.back().method, "Start");
    };
    const std::string why =
        "Vantorel: the desktop did not restore the input access given earlier (withdrawn in "
        "its settings?) and asks for it again";

    // Restored: answered before the wait is over.
    startWithToken();
    bus->answer(PortalBus::Response::success,
                {{QStringLiteral("restore_token"), QStringLiteral("earlier-token")}});
    spinFor(PortalEventPoster::restoreWait + 300ms);
    EXPECT_EQ(told, 0);
    bus->closeFromPortal();

    // Withdrawn: the dialog is up past the wait.
    startWithToken();
    spinFor(PortalEventPoster::restoreWait + 300ms);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), why), 1);
    bus->answer(PortalBus::Response::success, {{QStringLiteral("restore_token"), QStringLiteral("token-2")}});
    EXPECT_TRUE(poster->isGranted());
    EXPECT_EQ(told, 1);
    bus->closeFromPortal();

    // Asked for by the user without a token: the dialog is expected, nothing is said.
    std::filesystem::remove(tokenItem().path());
    poster->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    spinFor(PortalEventPoster::restoreWait + 300ms);
    EXPECT_EQ(told, 1);
}

// Where the portal has its clipboard, a session that wants it asks for it after the devices and
// before Start, and says whether the desktop granted it; a portal without one is not asked.
TEST_F(PortalEventPosterTest, TheClipboardIsAskedForWithTheDevices) {
    std::vector<std::pair<QString, bool>> sessions;
    poster->onSessionChanged([&sessions](const QDBusObjectPath& session, bool clipboard) {
        sessions.emplace_back(session.path(), clipboard);
    });
    poster->wantClipboard();

    grant();  // a portal without the interface
    EXPECT_TRUE(bus->clipboardRequests.empty());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0], std::make_pair(QString::fromLatin1(kSession), false));
    bus->closeFromPortal();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1], std::make_pair(QString(), false));

    bus->clipboard = true;
    poster->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    ASSERT_EQ(bus->clipboardRequests.size(), 1u);
    EXPECT_EQ(bus->clipboardRequests[0].session, kSession);
    EXPECT_EQ(bus->requests.at(bus->clipboardRequests[0].afterRequests - 1).method, "SelectDevices");
    EXPECT_EQ(bus->requests.back().method, "Start");
    bus->answer(PortalBus::Response::success, {{QStringLiteral("clipboard_enabled"), true}});
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[2], std::make_pair(QString::fromLatin1(kSession), true));
    bus->closeFromPortal();

    // Refused: input still starts, without the clipboard.
    bus->clipboardGranted = false;
    poster->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    bus->answer(PortalBus::Response::success);
    EXPECT_TRUE(poster->isGranted());
    EXPECT_EQ(sessions.back(), std::make_pair(QString::fromLatin1(kSession), false));
    EXPECT_NE(
        std::find(logged.begin(), logged.end(), "Vantorel: the remote desktop portal refused the clipboard"),
        logged.end());
}

TEST_F(PortalEventPosterTest, AnOldPortalIsNotAskedToPersist) {
    bus->properties["version"] = 1;
    poster->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    const QVariantMap select = bus->optionsOf(1);
    EXPECT_FALSE(select.contains("persist_mode"));
    EXPECT_FALSE(select.contains("restore_token"));
}

struct Refusal {
    const char* name;
    std::size_t failingStep;  // 0 CreateSession, 1 SelectDevices, 2 Start
    quint32 code;
    QVariantMap results;
    const char* line;
};

const Refusal kRefusals[] = {
    {"UserCancels", 2, PortalBus::Response::cancelled, {}, "Vantorel: remote desktop access was not granted"},
    {"UserUntickedEveryDevice",
     2,
     PortalBus::Response::success,
     {{QStringLiteral("devices"), QVariant::fromValue<quint32>(0)}},
     "Vantorel: remote desktop access was not granted"},
    {"StartFails",
     2,
     PortalBus::Response::failed,
     {},
     "Vantorel: the remote desktop session could not start"},
    {"DevicesRefused",
     1,
     PortalBus::Response::failed,
     {},
     "Vantorel: the remote desktop portal refused the input devices"},
    {"NoSession",
     0,
     PortalBus::Response::failed,
     {},
     "Vantorel: the remote desktop portal did not create a session"},
    {"SessionWithoutHandle",
     0,
     PortalBus::Response::success,
     {},
     "Vantorel: the remote desktop portal did not create a session"},
    {"SessionWithABadHandle",
     0,
     PortalBus::Response::success,
     {{QStringLiteral("session_handle"), QStringLiteral("not/a path")}},
     "Vantorel: the remote desktop portal did not create a session"},
};

class PortalRefusalTest : public PortalEventPosterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusalTest, LeavesNoSessionAndCanBeAskedAgain) {
    const Refusal& refusal = GetParam();
    poster->requestAccess([this](bool granted) { results.push_back(granted); });
    for (std::size_t step = 0; step < refusal.failingStep; ++step)
        bus->answer(PortalBus::Response::success, step == 0 ? kCreated : QVariantMap{});
    bus->answer(refusal.code, refusal.results);

    EXPECT_FALSE(poster->isGranted());
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(logged, std::vector<std::string>{refusal.line});
    EXPECT_EQ(storedToken(), "(none)");
    if (refusal.failingStep > 0) {
        EXPECT_EQ(bus->closed, std::vector<QString>{kSession}) << "session left open";
    }
    EXPECT_FALSE(poster->postKey(KeyEvent{EventType::keyDown, 0, true, 0, {}}));
    EXPECT_TRUE(bus->notifications.empty());

    const std::size_t before = bus->requests.size();
    poster->requestAccess();
    EXPECT_EQ(bus->requests.size(), before + 1);
    EXPECT_EQ(bus->requests.back().method, "CreateSession");
}

INSTANTIATE_TEST_SUITE_P(Refusals, PortalRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(PortalEventPosterTest, NoPortalMeansNoSession) {
    bus->answers = false;
    EXPECT_FALSE(PortalEventPoster::portalAnswers(*bus));
    poster->requestAccess([this](bool granted) { results.push_back(granted); });
    EXPECT_TRUE(bus->requests.empty());
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(logged, std::vector<std::string>{"Vantorel: no remote desktop portal answers"});

    bus->answers = true;
    EXPECT_TRUE(PortalEventPoster::portalAnswers(*bus));
    bus->properties["AvailableDeviceTypes"] = 4;  // a touchscreen only
    EXPECT_FALSE(PortalEventPoster::portalAnswers(*bus));
}

TEST_F(PortalEventPosterTest, ThePortalClosingTheSessionTakesThePermissionAway) {
    grant();
    bus->closeFromPortal();
    EXPECT_FALSE(poster->isGranted());
    EXPECT_EQ(logged.back(), "Vantorel: the remote desktop session was closed");
    EXPECT_FALSE(poster->postMouse(MouseEvent{EventType::mouseMoved, {1, 1}, 0, 0, 1, 1}));
    EXPECT_TRUE(bus->notifications.empty());

    // A late answer of the ended session changes nothing; a new request starts over.
    poster->requestAccess();
    EXPECT_EQ(bus->requests.back().method, "CreateSession");
}

TEST_F(PortalEventPosterTest, AnswersAfterThePosterIsGoneAreIgnoredAndTheSessionIsClosed) {
    poster->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    poster.reset();
    EXPECT_EQ(bus->closed, std::vector<QString>{kSession});
    bus->answer(PortalBus::Response::success);  // must not touch the poster
    EXPECT_EQ(bus->requests.size(), 2u);
}

TEST_F(PortalEventPosterTest, WithoutTokensAConsentGivenBeforeIsAskedForAgainAtTheNextStart) {
    bus->properties["version"] = 1;
    InMemoryDefaults settings;
    auto first = std::make_shared<PortalEventPoster>(bus, tokenItem(), nullptr, &settings);
    first->resume();
    EXPECT_TRUE(bus->requests.empty()) << "never granted: start-up waits to be asked";
    first->requestAccess();
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    bus->answer(PortalBus::Response::success, {{QStringLiteral("devices"), QVariant::fromValue<quint32>(3)}});
    ASSERT_TRUE(first->isGranted());
    EXPECT_EQ(settings.boolValue(Preferences::portalAccessGranted.key), true);
    EXPECT_EQ(storedToken(), "(none)");
    first.reset();

    // The next start asks by itself, with no token to offer.
    auto second = std::make_shared<PortalEventPoster>(bus, tokenItem(), nullptr, &settings);
    const std::size_t before = bus->requests.size();
    second->resume();
    ASSERT_EQ(bus->requests.size(), before + 1);
    EXPECT_EQ(bus->requests.back().method, "CreateSession");
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    // This time the user says no: the start after that asks nobody.
    bus->answer(PortalBus::Response::cancelled);
    EXPECT_EQ(settings.boolValue(Preferences::portalAccessGranted.key), false);
    second.reset();
    auto third = std::make_shared<PortalEventPoster>(bus, tokenItem(), nullptr, &settings);
    const std::size_t after = bus->requests.size();
    third->resume();
    EXPECT_EQ(bus->requests.size(), after);
}

TEST_F(PortalEventPosterTest, ASessionEndedFromTheDesktopIsNotAskedForAtTheNextStart) {
    InMemoryDefaults settings;
    poster = std::make_shared<PortalEventPoster>(bus, tokenItem(), nullptr, &settings);
    grant();
    EXPECT_EQ(settings.boolValue(Preferences::portalAccessGranted.key), true);
    bus->closeFromPortal();
    EXPECT_EQ(settings.boolValue(Preferences::portalAccessGranted.key), false);
}

TEST_F(PortalEventPosterTest, TheDialogBelongsToTheWindowItWasAskedFrom) {
    poster->requestAccess({}, QStringLiteral("x11:3a0000c"));
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    ASSERT_EQ(bus->requests.back().method, "Start");
    EXPECT_EQ(bus->requests.back().args[1].toString(), "x11:3a0000c");
}

TEST_F(PortalEventPosterTest, ACallThePortalDoesNotAnswerIsAnEventNotMade) {
    grant();
    bus->notifyAnswers = false;
    EXPECT_FALSE(poster->postMouse(MouseEvent{EventType::leftMouseDown, {}, 0, 1, 0, 0}));
    EXPECT_FALSE(poster->postKey(KeyEvent{EventType::keyDown, 0, true, 0, u"a"}));
}

TEST(PortalScrollSigns, KdeTurnsTheVerticalAxisAroundAndNothingElseDoes) {
    const std::pair<const char*, PortalScrollSigns> rows[] = {
        {"GNOME", {-1, -1}}, {"ubuntu:GNOME", {-1, -1}}, {"KDE", {-1, 1}},   {"X-Cinnamon", {-1, -1}},
        {"", {-1, -1}},      {"foo:KDE", {-1, 1}},       {"KDEX", {-1, -1}},
    };
    for (const auto& [desktop, signs] : rows)
        EXPECT_EQ(PortalEventPoster::scrollSignsFor(desktop), signs) << desktop;
}

TEST_F(PortalEventPosterTest, OnKdeAScrollUpIsAPositiveVerticalAxis) {
    poster = std::make_shared<PortalEventPoster>(bus, tokenItem(), nullptr, nullptr,
                                                 PortalEventPoster::scrollSignsFor("KDE"));
    grant();
    bus->notifications.clear();
    ASSERT_TRUE(poster->postScroll(ScrollEvent{40, 25}));
    EXPECT_EQ(bus->notifications, std::vector<std::string>{"NotifyPointerAxis(d-25,d40)"});
}

// ---- what each command sends ----

struct Case {
    const char* name;
    std::vector<InputCommand> commands;
    std::vector<std::string> expected;
    bool releaseAllAfter = false;
};

std::string button(int code, bool down) {
    return "NotifyPointerButton(i" + std::to_string(code) + ",u" + (down ? "1" : "0") + ")";
}
std::string keycode(int code, bool down) {
    return "NotifyKeyboardKeycode(i" + std::to_string(code) + ",u" + (down ? "1" : "0") + ")";
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> click(int code) {
    return {button(code, true), button(code, false)};
}
std::vector<std::string> tap(int code) {
    return {keycode(code, true), keycode(code, false)};
}
std::vector<std::string> keysym(int sym) {
    return {"NotifyKeyboardKeysym(i" + std::to_string(sym) + ",u1)",
            "NotifyKeyboardKeysym(i" + std::to_string(sym) + ",u0)"};
}
const std::string kEndOfScroll = "NotifyPointerAxis{finish=true}(d0,d0)";

// evdev codes: BTN_LEFT 272, BTN_RIGHT 273, BTN_MIDDLE 274, KEY_LEFTSHIFT 42, KEY_LEFTMETA 125,
// KEY_LEFTALT 56, KEY_TAB 15, KEY_4 5, KEY_LEFT 105, KEY_RIGHT 106.
const Case kCases[] = {
    {"Move", {InputCommand::move(30, -20)}, {"NotifyPointerMotion(d30,d-20)"}},
    {"MoveKeepsItsFraction", {InputCommand::move(0.25, -2.5)}, {"NotifyPointerMotion(d0.25,d-2.5)"}},
    {"Click", {InputCommand::click(MouseButton::left, 1)}, click(272)},
    {"DoubleClick", {InputCommand::click(MouseButton::left, 2)}, click(272) + click(272)},
    {"RightClickAndHeldMiddleReleased",
     {InputCommand::click(MouseButton::right, 1), InputCommand::down(MouseButton::middle)},
     click(273) + click(274),
     true},
    {"Drag",
     {InputCommand::down(MouseButton::left), InputCommand::move(5, 0), InputCommand::up(MouseButton::left)},
     {button(272, true), "NotifyPointerMotion(d5,d0)", button(272, false)}},
    // Up and left are negative on the portal; the series ends at the next other event.
    {"ScrollSeriesEndsAtTheNextEvent",
     {InputCommand::scroll(0, 45), InputCommand::scroll(-25, 0), InputCommand::scroll(0, 0),
      InputCommand::click(MouseButton::left, 1)},
     std::vector<std::string>{"NotifyPointerAxis(d0,d-45)", "NotifyPointerAxis(d25,d0)", kEndOfScroll} +
         click(272)},
    {"ScrollSeriesEndsAtReleaseAll",
     {InputCommand::scroll(0, -7)},
     {"NotifyPointerAxis(d0,d7)", kEndOfScroll},
     true},
    {"CommandShift4",
     {InputCommand::key({21, {ModifierFlags::command, ModifierFlags::shift}})},
     {keycode(42, true), keycode(125, true), keycode(5, true), keycode(5, false), keycode(125, false),
      keycode(42, false)}},
    {"ArrowKeys", {InputCommand::key({124, {}}), InputCommand::key({123, {}})}, tap(106) + tap(105)},
    {"FunctionKeyPressesNothingOfItsOwn",
     {InputCommand::key({KeyMap::functionKeyCode, {}}), InputCommand::key({96, ModifierFlags::function})},
     tap(63)},  // KEY_F5
    // Every character goes as its keysym; the desktop's layout decides what it can type.
    {"TextAsKeysyms",
     {InputCommand::text({"héllo €"})},
     keysym(0x68) + keysym(0xe9) + keysym(0x6c) + keysym(0x6c) + keysym(0x6f) + keysym(0x20) +
         keysym(0x10020ac)},
    {"TextLineBreaks",
     {InputCommand::text({"a\r\nb", "\n"})},
     keysym(0x61) + keysym(0xff0d) + keysym(0x62) + keysym(0xff0d)},
    {"MediaKeys",
     {InputCommand::media(MediaAction::playPause), InputCommand::media(MediaAction::next),
      InputCommand::media(MediaAction::previous), InputCommand::media(MediaAction::volumeUp),
      InputCommand::media(MediaAction::volumeDown), InputCommand::media(MediaAction::mute)},
     tap(164) + tap(163) + tap(165) + tap(115) + tap(114) + tap(113)},
    {"Overview", {InputCommand::missionControl()}, tap(125)},
    {"SwitcherIsAltTab",
     {InputCommand::appSwitch()},
     {keycode(56, true), keycode(15, true), keycode(15, false), keycode(56, false)}},
};

class PortalCommandTest : public PortalEventPosterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PortalCommandTest, SendsTheNotificationsOfARealKeyboardAndMouse) {
    grant();
    EventInjector injector(poster);
    for (const InputCommand& command : GetParam().commands) injector.perform(command);
    if (GetParam().releaseAllAfter) injector.releaseAll();
    EXPECT_EQ(bus->notifications, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, PortalCommandTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(PortalEventPosterTest, KeysStillDownAreReleasedAtTheEnd) {
    grant();
    ASSERT_TRUE(poster->postKey(
        KeyEvent{EventType::flagsChanged, KeyMap::optionKeyCode, true, EventFlags::option, {}}));
    ASSERT_TRUE(poster->postMouse(MouseEvent{EventType::leftMouseDown, {}, 0, 1, 0, 0}));
    bus->notifications.clear();
    poster.reset();
    EXPECT_EQ(bus->notifications, (std::vector<std::string>{button(272, false), keycode(56, false)}));
    EXPECT_EQ(bus->closed, std::vector<QString>{kSession});
}

// ---- stopping ----

// A stop in the middle of a text: the character pressed is released, no further one is typed,
// and the next command posts again.
TEST_F(PortalEventPosterTest, AStopEndsATextAtItsNextCharacter) {
    auto stop = std::make_shared<StopSignal>();
    poster->useStopSignal(stop);
    grant();
    EventInjector injector(poster);
    bus->onNotify = [&] {
        if (bus->notifications.size() == 3) stop->request();  // while "b" is pressed
    };
    injector.perform(InputCommand::text({"abcdef", "ghi"}));
    EXPECT_EQ(bus->notifications, keysym('a') + keysym('b'));
    stop->clear();
    bus->onNotify = nullptr;
    bus->notifications.clear();
    injector.perform(InputCommand::text({"x"}));
    EXPECT_EQ(bus->notifications, keysym('x'));
}

// A portal that stops answering is waited for once per command, and not at all while the stop
// that cut it short lasts, as at quit; what may be down is released once it answers again.
TEST_F(PortalEventPosterTest, APortalThatDoesNotAnswerIsNotCalledAgainInThatCommand) {
    auto stop = std::make_shared<StopSignal>();
    poster->useStopSignal(stop);
    grant();
    EventInjector injector(poster);
    bus->notifications.clear();
    bus->onNotify = [&] { bus->hangs = bus->notifications.size() == 3; };  // "b" down goes unanswered
    injector.perform(InputCommand::text({"abcdef"}));
    EXPECT_EQ(bus->notifications, (keysym('a') + std::vector<std::string>{keysym('b')[0]}));
    bus->onNotify = nullptr;
    bus->hangs = false;
    bus->notifications.clear();
    injector.perform(InputCommand::text({"x"}));
    EXPECT_EQ(bus->notifications, keysym('x'));

    // Quitting: the hang comes with the stop, which stays; the release calls nobody.
    bus->notifications.clear();
    injector.perform(InputCommand::down(MouseButton::left));
    bus->hangsAtStop = true;
    bus->onNotify = [&] {
        if (bus->notifications.size() == 2) stop->request();
    };
    injector.perform(InputCommand::text({"abc"}));
    injector.releaseAll();
    EXPECT_EQ(bus->notifications, (std::vector<std::string>{button(272, true), keysym('a')[0]}));
}

// A stop cut the command short while the portal still answers: the release after it, with the
// stop over, lets go of the character that may be down and of the button.
TEST_F(PortalEventPosterTest, AfterAStopThePressesThatMayHaveArrivedAreReleased) {
    auto stop = std::make_shared<StopSignal>();
    poster->useStopSignal(stop);
    grant();
    EventInjector injector(poster);
    injector.perform(InputCommand::down(MouseButton::left));
    bus->notifications.clear();
    bus->hangsAtStop = true;  // as a portal too slow for the stop's grace
    bus->onNotify = [&] {
        if (bus->notifications.size() == 1) stop->request();
    };
    injector.perform(InputCommand::text({"abc"}));
    stop->clear();
    bus->onNotify = nullptr;
    injector.releaseAll();
    EXPECT_EQ(bus->notifications,
              (std::vector<std::string>{keysym('a')[0], button(272, false), keysym('a')[1]}));
}

// ---- over D-Bus ----

// A dbus-daemon of our own on a private socket, allowing everything and starting nothing.
class PrivateBus {
  public:
    PrivateBus() {
        config_ = folder_.path() / "bus.conf";
        std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir="
                               << folder_.path().string()
                               << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow own=\"*\"/><allow receive_type=\"*\"/></policy></busconfig>";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notes on limits
        const std::string configArg = "--config-file=" + config_.string();
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=3"), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char c = 0;
        while (pid_ != 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        close(fds[0]);
    }
    ~PrivateBus() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    testing::TemporaryFolder folder_;
    std::filesystem::path config_;
    pid_t pid_ = 0;
    std::string address_;
};

// The portal's side of the interface, answering every request at once with success.
class FakePortal final : public QDBusVirtualObject {
  public:
    struct Call {
        std::string member;
        std::string signature;
    };

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            member == QLatin1String("Get")) {
            const QString name = message.arguments().value(1).toString();
            const quint32 value = name == QLatin1String("version") ? 2 : 3;
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))));
            return true;
        }
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({member.toStdString(), message.signature().toStdString()});
        }
        if (member == QLatin1String("CreateSession") || member == QLatin1String("SelectDevices") ||
            member == QLatin1String("Start")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
            QString sender = message.service();
            sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString request =
                QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QVariantMap results;
            if (member == QLatin1String("CreateSession"))
                results.insert(QStringLiteral("session_handle"),
                               QVariant::fromValue(QDBusObjectPath(kSession)));
            if (member == QLatin1String("Start")) {
                results.insert(QStringLiteral("devices"), QVariant::fromValue<quint32>(3));
                results.insert(QStringLiteral("restore_token"), QStringLiteral("over-the-bus"));
            }
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << QVariant::fromValue<quint32>(0) << results;
            connection.send(response);
            return true;
        }
        if (message.isReplyRequired()) connection.send(message.createReply());
        return true;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST(PortalOverDBus, ASessionStartsAndTakesInputFromAnotherThread) {
    PrivateBus daemon;
    if (daemon.address().empty())
        GTEST_SKIP() << "dbus-daemon could not be started; the D-Bus side was not tried";
    const QString address = QString::fromStdString(daemon.address());
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("vantorel-client"));
    ASSERT_TRUE(service.isConnected() && client.isConnected());

    // The fake answers on a thread of its own, so that the client's waiting calls get answers.
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                              QDBusConnection::SubPath));
    portal.moveToThread(&portalThread);
    struct StopThread {
        QThread& thread;
        ~StopThread() {
            thread.quit();
            thread.wait();
        }
    } stopThread{portalThread};
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    testing::TemporaryFolder folder;
    const KeychainItem token(PortalEventPoster::restoreTokenService, PortalEventPoster::restoreTokenAccount,
                             folder.path());
    {
        std::shared_ptr<PortalBus> bus = makePortalBus(client);
        ASSERT_TRUE(PortalEventPoster::portalAnswers(*bus));
        auto poster = std::make_shared<PortalEventPoster>(bus, token, nullptr);
        std::optional<bool> granted;
        poster->requestAccess([&granted](bool g) { granted = g; });
        ASSERT_TRUE(spinUntil([&] { return granted.has_value(); })) << "no answer from the fake portal";
        EXPECT_TRUE(*granted);
        EXPECT_TRUE(poster->isGranted());
        EXPECT_EQ(token.read(), Bytes({'o', 'v', 'e', 'r', '-', 't', 'h', 'e', '-', 'b', 'u', 's'}));

        // The injector's thread is not the main thread.
        std::thread([poster] {
            EventInjector injector(poster);
            injector.perform(InputCommand::move(1.5, -2));
            injector.perform(InputCommand::click(MouseButton::left, 1));
            injector.perform(InputCommand::scroll(0, 3));
            injector.perform(InputCommand::key({21, ModifierFlags::command}));
            injector.perform(InputCommand::text({"é"}));
        }).join();
        ASSERT_TRUE(spinUntil([&] { return portal.calls().size() >= 3 + 11; }));

        // Closing the session from our side when the poster goes.
        poster.reset();
        ASSERT_TRUE(spinUntil([&] { return portal.calls().back().member == "Close"; }));
    }
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& call : portal.calls()) seen.emplace_back(call.member, call.signature);
    std::vector<std::pair<std::string, std::string>> expected{
        {"CreateSession", "a{sv}"},
        {"SelectDevices", "oa{sv}"},
        {"Start", "osa{sv}"},
        {"NotifyPointerMotion", "oa{sv}dd"},
        {"NotifyPointerButton", "oa{sv}iu"},
        {"NotifyPointerButton", "oa{sv}iu"},
        {"NotifyPointerAxis", "oa{sv}dd"},
        {"NotifyPointerAxis", "oa{sv}dd"},  // the end of the scroll
        {"NotifyKeyboardKeycode", "oa{sv}iu"},
        {"NotifyKeyboardKeycode", "oa{sv}iu"},
        {"NotifyKeyboardKeycode", "oa{sv}iu"},
        {"NotifyKeyboardKeycode", "oa{sv}iu"},
        {"NotifyKeyboardKeysym", "oa{sv}iu"},
        {"NotifyKeyboardKeysym", "oa{sv}iu"},
        {"Close", ""},
    };
    // Built with libei, the stream is asked for after Start (this portal gives none).
    if (EisSender::available()) expected.insert(expected.begin() + 3, {"ConnectToEIS", "oa{sv}"});
    EXPECT_EQ(seen, expected);

    service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                             QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("vantorel-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

TEST(PortalOnTheSessionBus, CreatesAndClosesASessionWhereAPortalAnswers) {
    std::shared_ptr<PortalBus> bus = makePortalBus();
    if (!PortalEventPoster::portalAnswers(*bus))
        GTEST_SKIP() << "no remote desktop portal answers on the session bus; the real portal was not tried";
    // Only the steps that show no dialog: creating a session and closing it.
    std::optional<PortalBus::Response> created;
    bus->request(QStringLiteral("CreateSession"),
                 {QVariantMap{{QStringLiteral("session_handle_token"), QStringLiteral("vantorel_test")}}},
                 [&created](const PortalBus::Response& r) { created = r; });
    ASSERT_TRUE(spinUntil([&] { return created.has_value(); }));
    EXPECT_EQ(created->code, PortalBus::Response::success);
    const QVariant handle = created->results.value(QStringLiteral("session_handle"));
    const QString path =
        handle.typeId() == QMetaType::QString ? handle.toString() : handle.value<QDBusObjectPath>().path();
    ASSERT_FALSE(path.isEmpty());
    bus->closeSession(QDBusObjectPath(path));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
