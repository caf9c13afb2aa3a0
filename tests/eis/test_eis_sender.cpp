// The EIS sender against libeis, the desktop's side of EIS, in this process: what a compositor
// receives, decoded with the keymap it handed over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libeis.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "integration/recording_portal_bus.hpp"
#include "platform/eis_sender.hpp"
#include "unit/keychain_folder.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// An EIS server with one seat; each client bound to it gets a keyboard with the keymap of
// `layout` and a pointer with buttons and scroll, resumed at once. Records what arrives.
class EisServer {
  public:
    explicit EisServer(const char* layout) {
        xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        keymap_ = xkb_keymap_new_from_names(xkb_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = xkb_state_new(keymap_);
        eis_ = eis_new(nullptr);
        eis_setup_backend_fd(eis_);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~EisServer() {
        {
            std::lock_guard lock(mutex_);
            leaving_ = true;
        }
        poke();
        thread_.join();
        for (eis_client* client : clients_) eis_client_unref(client);
        eis_unref(eis_);
        ::close(wake_);
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(xkb_);
    }

    // A new client's end of a connection.
    int addClient() {
        std::lock_guard lock(mutex_);
        return eis_backend_fd_add_client(eis_);
    }
    // Ends every client's connection, as a desktop ending the session does.
    void disconnectAll() {
        {
            std::lock_guard lock(mutex_);
            disconnect_ = true;
        }
        poke();
    }
    // Each round trip is answered this much later: a busy compositor.
    void answerAfter(std::chrono::milliseconds delay) { delay_ = delay; }

    std::string typed() const {
        std::lock_guard lock(mutex_);
        return typed_;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Every key pressed was released, in pairs (waits for releases on their way).
    bool keysPaired() const {
        return waitUntil([&] { return held_.empty(); });
    }
    std::string heldKeys() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (auto code : held_) out += std::to_string(code) + " ";
        return out;
    }
    template <typename Condition>
    bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = 5000ms) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(); });
    }
    const std::string& typedUnlocked() const { return typed_; }
    int devicesUnlocked() const { return devices_; }
    std::size_t eventCountUnlocked() const { return events_.size(); }

  private:
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{eis_get_fd(eis_), POLLIN, 0}, {wake_, POLLIN, 0}};
            ::poll(fds, 2, 20);
            std::uint64_t drained;
            [[maybe_unused]] auto got = ::read(wake_, &drained, sizeof drained);
            std::unique_lock lock(mutex_);
            if (leaving_) return;
            if (std::exchange(disconnect_, false)) {
                for (eis_client* client : clients_) eis_client_disconnect(client);
            }
            eis_dispatch(eis_);
            while (eis_event* event = eis_get_event(eis_)) {
                if (eis_event_get_type(event) == EIS_EVENT_SYNC && delay_.load() > 0ms) {
                    lock.unlock();
                    std::this_thread::sleep_for(delay_.load());
                    lock.lock();
                }
                handle(event);
                eis_event_unref(event);  // answers a round trip
            }
            lock.unlock();
            changed_.notify_all();
        }
    }

    void handle(eis_event* event) {
        switch (eis_event_get_type(event)) {
            case EIS_EVENT_CLIENT_CONNECT: {
                eis_client* client = eis_event_get_client(event);
                clients_.push_back(eis_client_ref(client));
                eis_client_connect(client);
                eis_seat* seat = eis_client_new_seat(client, "test seat");
                for (auto capability : {EIS_DEVICE_CAP_POINTER, EIS_DEVICE_CAP_BUTTON, EIS_DEVICE_CAP_SCROLL,
                                        EIS_DEVICE_CAP_KEYBOARD})
                    eis_seat_configure_capability(seat, capability);
                eis_seat_add(seat);
                eis_seat_unref(seat);
                break;
            }
            case EIS_EVENT_CLIENT_DISCONNECT:
                events_.push_back("disconnect");
                eis_client_disconnect(eis_event_get_client(event));
                break;
            case EIS_EVENT_SEAT_BIND:
                if (eis_event_seat_has_capability(event, EIS_DEVICE_CAP_KEYBOARD))
                    addKeyboard(eis_event_get_seat(event));
                if (eis_event_seat_has_capability(event, EIS_DEVICE_CAP_POINTER))
                    addPointer(eis_event_get_seat(event));
                break;
            case EIS_EVENT_KEYBOARD_KEY: {
                const std::uint32_t code = eis_event_keyboard_get_key(event) + 8;
                const bool press = eis_event_keyboard_get_key_is_press(event);
                if (press) {
                    char utf8[16] = {};
                    xkb_state_key_get_utf8(state_, code, utf8, sizeof utf8);
                    typed_ += utf8;
                    held_.push_back(code);
                } else {
                    std::erase(held_, code);
                }
                xkb_state_update_key(state_, code, press ? XKB_KEY_DOWN : XKB_KEY_UP);
                break;
            }
            case EIS_EVENT_POINTER_MOTION:
                events_.push_back("motion " + number(eis_event_pointer_get_dx(event)) + " " +
                                  number(eis_event_pointer_get_dy(event)));
                break;
            case EIS_EVENT_BUTTON_BUTTON:
                events_.push_back("button " + std::to_string(eis_event_button_get_button(event)) +
                                  (eis_event_button_get_is_press(event) ? " down" : " up"));
                break;
            case EIS_EVENT_SCROLL_DELTA:
                events_.push_back("scroll " + number(eis_event_scroll_get_dx(event)) + " " +
                                  number(eis_event_scroll_get_dy(event)));
                break;
            case EIS_EVENT_SCROLL_STOP:
                events_.push_back("scroll stop");
                break;
            default:
                break;
        }
    }

    void addKeyboard(eis_seat* seat) {
        eis_device* device = eis_seat_new_device(seat);
        eis_device_configure_name(device, "test keyboard");
        eis_device_configure_capability(device, EIS_DEVICE_CAP_KEYBOARD);
        char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
        const std::size_t size = std::strlen(text) + 1;
        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
        [[maybe_unused]] auto written = ::write(fd, text, size);
        std::free(text);
        eis_keymap* keymap = eis_device_new_keymap(device, EIS_KEYMAP_TYPE_XKB, fd, size);
        eis_keymap_add(keymap);
        eis_keymap_unref(keymap);
        ::close(fd);
        eis_device_add(device);
        eis_device_resume(device);
        eis_device_unref(device);
        ++devices_;
    }

    void addPointer(eis_seat* seat) {
        eis_device* device = eis_seat_new_device(seat);
        eis_device_configure_name(device, "test pointer");
        for (auto capability : {EIS_DEVICE_CAP_POINTER, EIS_DEVICE_CAP_BUTTON, EIS_DEVICE_CAP_SCROLL})
            eis_device_configure_capability(device, capability);
        eis_device_add(device);
        eis_device_resume(device);
        eis_device_unref(device);
        ++devices_;
    }

    static std::string number(double v) { return QString::number(v).toStdString(); }

    xkb_context* xkb_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    eis* eis_ = nullptr;
    int wake_ = -1;
    std::atomic<std::chrono::milliseconds> delay_{0ms};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool leaving_ = false;
    bool disconnect_ = false;
    std::vector<eis_client*> clients_;
    int devices_ = 0;  // added, over all clients
    std::string typed_;
    std::vector<std::uint32_t> held_;
    std::vector<std::string> events_;

    std::thread thread_;  // last: it starts once all above is there
};

std::u32string utf32(const std::string& text) {
    return QString::fromStdString(text).toStdU32String();
}

class EisSenderTest : public ::testing::Test {
  protected:
    std::unique_ptr<EisSender> connect(EisServer& to) {
        auto sender = EisSender::connect(
            to.addClient(), "test",
            [this](std::string_view line) {
                std::lock_guard lock(mutex);
                logged.emplace_back(line);
            },
            [this] { closedCalls.fetch_add(1); });
        if (sender) {
            EXPECT_TRUE(sender->waitReady(never, 3000ms));
        }
        return sender;
    }

    StopSignal never;
    std::mutex mutex;
    std::vector<std::string> logged;
    std::atomic<int> closedCalls{0};
};

// ---- text from the desktop's keymap ----

struct TypingCase {
    const char* layout;
    const char* text;
    const char* typed;  // as the desktop decodes the keys
    std::size_t leftOut;
    bool unicodeEntry = false;
};

class EisTypingTest : public EisSenderTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(EisTypingTest, TypesWithTheKeysOfTheKeymapHandedOver) {
    const TypingCase& c = GetParam();
    EisServer server(c.layout);
    auto sender = connect(server);
    ASSERT_TRUE(sender);
    const auto result = sender->type(utf32(c.text), {.unicodeEntry = c.unicodeEntry}, never);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.leftOut, c.leftOut);
    EXPECT_EQ(result.byEntry, c.unicodeEntry ? 1u : 0u);
    EXPECT_TRUE(server.waitUntil([&] { return server.typedUnlocked() == c.typed; })) << server.typed();
    EXPECT_TRUE(server.keysPaired());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EisTypingTest,
    ::testing::Values(
        // Shift where the level needs it, and back.
        TypingCase{"us", "Hello, World! 50% (x) {y} ~/a_b \"q\" it's",
                   "Hello, World! 50% (x) {y} ~/a_b \"q\" it's", 0},
        // What the layout lacks is left out, never typed as another.
        TypingCase{"us", "café ok", "caf ok", 1},
        // AltGr for level three.
        TypingCase{"de", "Grüße @ä € café", "Grüße @ä € caf", 1},
        // Unicode entry: Ctrl+Shift+U (a control character to the desktop's decoding), e9, space.
        TypingCase{"us", "café",
                   "caf\x15"
                   "e9 ",
                   0, true},
        TypingCase{"de", "café",
                   "caf\x15"
                   "e9 ",
                   0, true}));

TEST_F(EisSenderTest, PointerButtonsAndScrollArriveAsSent) {
    EisServer server("us");
    auto sender = connect(server);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->motion(3.5, -2, never));
    EXPECT_TRUE(sender->button(BTN_LEFT, true, never));
    EXPECT_TRUE(sender->button(BTN_LEFT, false, never));
    EXPECT_TRUE(sender->scroll(0, 20, never));
    EXPECT_TRUE(sender->scrollStop(never));
    EXPECT_TRUE(sender->key(KEY_A, true, never));
    EXPECT_TRUE(sender->key(KEY_A, false, never));
    const std::vector<std::string> expected{"motion 3.5 -2", "button 272 down", "button 272 up",
                                            "scroll 0 20", "scroll stop"};
    EXPECT_TRUE(server.waitUntil([&] { return server.eventCountUnlocked() >= expected.size(); }));
    EXPECT_EQ(server.events(), expected);
    EXPECT_TRUE(server.waitUntil([&] { return server.typedUnlocked() == "a"; }));
}

// Into a compositor that answers each round trip late, a stop ends the text within a few
// characters, and nothing stays pressed.
TEST_F(EisSenderTest, AStopEndsATextWithItsKeysReleased) {
    EisServer server("us");
    auto sender = connect(server);
    ASSERT_TRUE(sender);
    server.answerAfter(5ms);
    StopSignal stop;
    std::thread stopper([&] {
        server.waitUntil([&] { return server.typedUnlocked().size() >= 10; });
        stop.request();
    });
    const std::string text(400, 'A');  // Shift with every key
    const auto result = sender->type(utf32(text), {}, stop);
    stopper.join();
    EXPECT_FALSE(result.ok);
    server.answerAfter(0ms);
    ASSERT_TRUE(sender->key(KEY_B, true, never));  // a round trip behind everything sent
    ASSERT_TRUE(sender->key(KEY_B, false, never));
    // Once b is released, all sent before it has arrived.
    EXPECT_TRUE(server.waitUntil([&] { return server.typedUnlocked().ends_with("b"); }));
    EXPECT_TRUE(server.keysPaired()) << "still held: " << server.heldKeys();
    const std::size_t typed = server.typed().size() - 1;
    EXPECT_GE(typed, 10u);
    EXPECT_LE(typed, 20u) << "typed on after the stop";
}

TEST_F(EisSenderTest, TheDesktopEndingTheConnectionIsToldOnceAndEndsPosting) {
    EisServer server("us");
    auto sender = connect(server);
    ASSERT_TRUE(sender);
    server.disconnectAll();
    for (int i = 0; i < 250 && !sender->closed(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(sender->closed());
    for (int i = 0; i < 100 && closedCalls == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closedCalls, 1);
    EXPECT_FALSE(sender->key(KEY_A, true, never));
    EXPECT_FALSE(sender->type(U"x", {}, never).ok);
    sender.reset();
    EXPECT_EQ(closedCalls, 1);
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Vantorel: the desktop ended the input connection"),
              logged.end());
}

// ---- the poster through EIS, and the connection made again ----

class EisPosterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus->eisConnector = [this](const QDBusObjectPath&) { return server.addClient(); };
        poster->useStopSignal(stop);
        poster->onTextNotTyped([this](PortalEventPoster::NotTyped reason, std::size_t characters) {
            std::lock_guard lock(mutex);
            notTyped.emplace_back(reason, characters);
        });
        poster->requestAccess();
        answerStart();
        ASSERT_TRUE(poster->usesEis());
        ASSERT_TRUE(server.waitUntil([&] { return server.devicesUnlocked() == 2; }));
    }
    void answerStart() {
        bus->answer(PortalBus::Response::success, kCreated);
        bus->answer(PortalBus::Response::success);
        bus->answer(PortalBus::Response::success,
                    {{QStringLiteral("restore_token"), QStringLiteral("token")}});
    }
    bool loggedLine(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }
    // The desktop ends the connection; the poster asks for a new session, which waits for the test.
    void dropConnection() {
        const std::size_t before = bus->requests.size();
        server.disconnectAll();
        ASSERT_TRUE(spinUntil([&] { return bus->requests.size() > before; })) << "no new session asked for";
        EXPECT_FALSE(poster->usesEis());
    }
    // Types `text` on a thread of its own, as the input pipeline does.
    std::thread typeLater(std::string text, std::atomic<int>& done) {
        return std::thread([this, text, &done] {
            injector.perform(InputCommand::text({text}));
            done = 1;
        });
    }

    testing::TemporaryFolder folder;
    EisServer server{"us"};
    std::shared_ptr<RecordingPortalBus> bus = std::make_shared<RecordingPortalBus>();
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<std::pair<PortalEventPoster::NotTyped, std::size_t>> notTyped;
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::shared_ptr<PortalEventPoster> poster = std::make_shared<PortalEventPoster>(
        bus,
        KeychainItem(PortalEventPoster::restoreTokenService, PortalEventPoster::restoreTokenAccount,
                     folder.path()),
        [this](std::string_view line) {
            std::lock_guard lock(mutex);
            logged.emplace_back(line);
        });
    EventInjector injector{poster};
};

TEST_F(EisPosterTest, TextSentWhileTheConnectionIsMadeAgainIsTypedThroughTheNewOne) {
    injector.perform(InputCommand::text({"one"}));
    ASSERT_TRUE(server.waitUntil([&] { return server.typedUnlocked() == "one"; })) << server.typed();
    dropConnection();
    EXPECT_TRUE(poster->isGranted()) << "access counts as given while the connection is made again";

    std::atomic<int> done{0};
    std::thread typing = typeLater("two", done);
    // Held, not dropped, while the new session is not there.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(server.typed(), "one");

    answerStart();
    EXPECT_TRUE(poster->usesEis());
    EXPECT_TRUE(spinUntil([&] { return done == 1; }));
    typing.join();
    EXPECT_TRUE(server.waitUntil([&] { return server.typedUnlocked() == "onetwo"; })) << server.typed();
    EXPECT_TRUE(server.keysPaired());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(notTyped.empty());
}

TEST_F(EisPosterTest, TextHeldForAConnectionThatDoesNotComeBackIsSaidNotTyped) {
    dropConnection();
    std::atomic<int> done{0};
    std::thread typing = typeLater("secret", done);
    std::this_thread::sleep_for(50ms);
    bus->answer(PortalBus::Response::success, kCreated);
    bus->answer(PortalBus::Response::success);
    bus->answer(PortalBus::Response::cancelled);  // the desktop asked, and was refused
    EXPECT_TRUE(spinUntil([&] { return done == 1; }));
    typing.join();
    EXPECT_FALSE(poster->isGranted());
    EXPECT_EQ(server.typed(), "");
    EXPECT_TRUE(
        loggedLine("Vantorel: 6 characters not typed: the desktop ended the input connection and it "
                   "was not made again"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(notTyped.size(), 1u);
    EXPECT_EQ(notTyped[0].first, PortalEventPoster::NotTyped::connectionLost);
    EXPECT_EQ(notTyped[0].second, 6u);
}

// The desktop's portal went with the connection and is not back at once: the session is asked
// for again until it is, and the text waits for it.
TEST_F(EisPosterTest, ASessionThatCannotBeMadeAtOnceIsAskedForAgain) {
    dropConnection();
    std::atomic<int> done{0};
    std::thread typing = typeLater("back", done);
    const std::size_t before = bus->requests.size();
    bus->answer(PortalBus::Response::failed);
    ASSERT_TRUE(spinUntil([&] { return bus->requests.size() > before; })) << "not asked again";
    EXPECT_EQ(bus->requests.back().method, "CreateSession");
    answerStart();
    EXPECT_TRUE(spinUntil([&] { return done == 1; }));
    typing.join();
    EXPECT_TRUE(server.waitUntil([&] { return server.typedUnlocked() == "back"; })) << server.typed();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(notTyped.empty());
}

// The desktop's own Stop ends the connection and then closes the session: that is not undone by
// a new session, and the text that waited is said not typed.
TEST_F(EisPosterTest, TheDesktopStoppingTheSessionIsNotUndone) {
    const std::size_t before = bus->requests.size();
    server.disconnectAll();
    ASSERT_TRUE(spinUntil([&] { return !poster->usesEis(); }));
    std::atomic<int> done{0};
    std::thread typing = typeLater("held", done);
    bus->closeFromPortal();
    EXPECT_TRUE(spinUntil([&] { return done == 1; }));
    typing.join();
    const auto pastGrace = std::chrono::steady_clock::now() + 2 * PortalEventPoster::stopGrace;
    spinUntil([&] { return std::chrono::steady_clock::now() > pastGrace; });
    EXPECT_EQ(bus->requests.size(), before) << "a new session was asked for";
    EXPECT_FALSE(poster->isGranted());
    EXPECT_EQ(server.typed(), "");
    std::lock_guard lock(mutex);
    ASSERT_EQ(notTyped.size(), 1u);
    EXPECT_EQ(notTyped[0].second, 4u);
}

// A pause while text waits for the connection ends the wait, as it ends any text: nothing is
// typed later, and nothing is said missing.
TEST_F(EisPosterTest, AStopEndsTheWaitForTheConnection) {
    dropConnection();
    std::atomic<int> done{0};
    std::thread typing = typeLater("later", done);
    std::this_thread::sleep_for(50ms);
    stop->request();
    EXPECT_TRUE(spinUntil([&] { return done == 1; }));
    typing.join();
    stop->clear();
    answerStart();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.typed(), "");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(notTyped.empty());
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
