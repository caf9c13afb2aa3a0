// Typed text as a real X client reads it: locked modifiers, scripts off the keyboard layout, long
// texts, a slow client, and another client changing the keyboard mapping meanwhile.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "platform/x11_event_poster.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/input_translator.hpp"
#include "x11/typing_window.hpp"

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::TypingWindow;

const std::string kPangram = "Съешь же ещё этих мягких французских булок, да выпей чаю.";

// One text message from the phone, as the server hands it to the injector.
void send(EventInjector& injector, const std::string& text) {
    for (const InputCommand& command : InputTranslator::translate(ControlMessage::textInput(text)))
        injector.perform(command);
}

std::string utf8(char32_t c) {
    return TypingWindow::encode(c);
}

// `count` distinct CJK ideographs from U+4E00 on.
std::string ideographs(char32_t count) {
    std::string out;
    for (char32_t c = 0x4e00; c < 0x4e00 + count; ++c) out += utf8(c);
    return out;
}

// Where the typed text first differs from the sent one, for a readable failure.
std::string firstDifference(const std::u32string& typed, const std::u32string& sent) {
    std::size_t i = 0;
    while (i < typed.size() && i < sent.size() && typed[i] == sent[i]) ++i;
    if (i == typed.size() && i == sent.size()) return "none";
    std::string out = "at " + std::to_string(i) + " of " + std::to_string(sent.size()) + ": typed \"";
    for (std::size_t k = i; k < typed.size() && k < i + 12; ++k) out += utf8(typed[k]);
    out += "\", sent \"";
    for (std::size_t k = i; k < sent.size() && k < i + 12; ++k) out += utf8(sent[k]);
    return out + "\"";
}

// The window reads exactly `text`.
#define EXPECT_TYPED(window, text)                                                   \
    do {                                                                             \
        const std::u32string sent_ = TypingWindow::decode(text);                     \
        EXPECT_EQ(firstDifference((window).waitFor(sent_.size()), sent_), "none"); \
    } while (false)

class X11TypingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        control = XOpenDisplay(nullptr);
        ASSERT_NE(control, nullptr) << "needs the Xvfb of scripts/with-xvfb";
        keymapBefore = keymap();
    }

    void TearDown() override {
        if (control == nullptr) return;
        lock(LockMask | ShiftMask | Mod2Mask, false);
        injector.reset();
        poster.reset();
        EXPECT_EQ(keymap(), keymapBefore) << "the keyboard mapping was left changed";
        XCloseDisplay(control);
    }

    void usePoster(std::chrono::milliseconds hold) {
        poster = std::make_shared<X11EventPoster>(std::string{}, hold);
        injector = std::make_unique<EventInjector>(poster);
    }

    // Locks or unlocks modifiers as a lock key would.
    void lock(unsigned mask, bool on) {
        XkbLockModifiers(control, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(control, False);
    }

    std::vector<KeySym> keymap() const {
        int minKeycode = 0, maxKeycode = 0, per = 0;
        XDisplayKeycodes(control, &minKeycode, &maxKeycode);
        KeySym* syms =
            XGetKeyboardMapping(control, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per);
        std::vector<KeySym> copy(syms, syms + (maxKeycode - minKeycode + 1) * per);
        XFree(syms);
        return copy;
    }

    Display* control = nullptr;
    std::vector<KeySym> keymapBefore;
    std::shared_ptr<X11EventPoster> poster = std::make_shared<X11EventPoster>();
    std::unique_ptr<EventInjector> injector = std::make_unique<EventInjector>(poster);
};

struct LockCase {
    const char* name;
    unsigned mask;
};

TEST_F(X11TypingTest, LockedModifiersLeaveTheTextAsSent) {
    const LockCase cases[] = {
        {"none", 0},          {"Caps Lock", LockMask},           {"Shift Lock", ShiftMask},
        {"Num Lock", Mod2Mask}, {"Caps and Num Lock", LockMask | Mod2Mask},
    };
    const std::string text = "Hello World ünd Ä, Жук ЖУК éÉ 42 *+/-.\t[x]";
    TypingWindow window;
    for (const LockCase& row : cases) {
        window.clear();
        lock(row.mask, true);
        send(*injector, text);
        SCOPED_TRACE(row.name);
        EXPECT_TYPED(window, text);
        lock(row.mask, false);
    }
    injector->releaseAll();
}

TEST_F(X11TypingTest, CyrillicPangramInOneMessageWithCapsLockOffAndOn) {
    TypingWindow window;
    for (bool caps : {false, true}) {
        window.clear();
        lock(LockMask, caps);
        send(*injector, kPangram);
        SCOPED_TRACE(caps ? "Caps Lock on" : "Caps Lock off");
        EXPECT_TYPED(window, kPangram);
    }
    injector->releaseAll();
}

// More distinct characters than there are spare keycodes: the poster waits for bindings to free.
TEST_F(X11TypingTest, HundredDistinctIdeographsInOneMessage) {
    usePoster(150ms);
    TypingWindow window;
    const std::string text = ideographs(100);
    send(*injector, text);
    EXPECT_TYPED(window, text);
    injector->releaseAll();
}

struct RebindCase {
    const char* name;
    std::vector<std::string> messages;
};

// A spare key bound once is bound again with another number of keysyms: one that carried two
// characters now carries one, or the other way round. Each message needs every spare keycode.
TEST_F(X11TypingTest, SpareKeysBoundAgainWithAnotherWidth) {
    std::vector<std::string> singles;  // one new character each: every spare key gets one keysym
    for (char32_t c = 0x4e00; c < 0x4e00 + 19; ++c) singles.push_back(utf8(c));
    singles.push_back(utf8(0x4f00) + utf8(0x4f01));
    const RebindCase cases[] = {
        {"two keysyms, then one", {ideographs(38), utf8(0x4f00)}},
        {"in one message", {ideographs(39)}},
        {"one keysym, then two", singles},
    };
    usePoster(50ms);
    for (const RebindCase& row : cases) {
        SCOPED_TRACE(row.name);
        TypingWindow window;
        std::string all;
        for (const std::string& message : row.messages) {
            send(*injector, message);
            all += message;
            std::this_thread::sleep_for(60ms);  // past the hold: the next message takes the keys over
        }
        EXPECT_TYPED(window, all);
        injector->releaseAll();
    }
}

// Another client keeps changing a key of the layout that the text does not use; every change
// reaches the poster as a mapping notification in the middle of the text. Meanwhile, while the
// poster holds the server grab of a batch, a thread of this process opens a connection: Xlib
// holds its process-wide lock while the grabbed server leaves that connection unanswered, so a
// poster that needed that lock before letting go of the grab would never let go.
TEST_F(X11TypingTest, AnotherClientChangingTheMappingMeanwhile) {
    // A hold long enough for the window, whose lookups wait on Xlib's lock as well meanwhile.
    usePoster(500ms);
    TypingWindow window;
    const KeyCode f12 = XKeysymToKeycode(control, XK_F12);
    ASSERT_NE(f12, 0);
    std::atomic<bool> done{false};
    std::thread other([&] {
        Display* d = XOpenDisplay(nullptr);
        for (int n = 0; !done.load(); ++n) {
            KeySym sym = n % 2 ? XK_F12 : XK_F13;
            XChangeKeyboardMapping(d, f12, 1, &sym, 1);
            XSync(d, False);
            std::this_thread::sleep_for(2ms);
        }
        KeySym sym = XK_F12;
        XChangeKeyboardMapping(d, f12, 1, &sym, 1);
        XSync(d, False);
        XCloseDisplay(d);
    });
    std::vector<std::thread> openers;
    X11EventPoster::setGrabHookForTests([&openers] {
        if (openers.size() >= 4) return;
        openers.emplace_back([] {
            if (Display* d = XOpenDisplay(nullptr)) XCloseDisplay(d);
        });
        std::this_thread::sleep_for(100ms);  // long enough for it to wait on the server
    });
    const std::string text = kPangram + " ünd " + ideographs(50) + " Hello, World!";
    auto typing = std::async(std::launch::async, [&] { send(*injector, text); });
    if (typing.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the poster never let go of the server grab: every X client is frozen";
        std::fflush(stdout);
        std::_Exit(1);  // its threads cannot be ended
    }
    X11EventPoster::setGrabHookForTests({});
    done.store(true);
    other.join();
    for (std::thread& opener : openers) opener.join();
    EXPECT_FALSE(openers.empty());
    EXPECT_TYPED(window, text);
    std::this_thread::sleep_for(550ms);  // past the hold: releaseAll() gives every binding back
    injector->releaseAll();
    keymapBefore = keymap();  // F12's keysyms as the other client left them
}

// A poster killed with its bindings in place leaves them marked on the server; the next poster
// takes them over and, after its hold, gives them back, typing text off the layout meanwhile.
TEST_F(X11TypingTest, BindingsOfAKilledPosterAreGivenBackByTheNext) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A connection of its own, every spare keycode bound, then gone without a word.
        auto dying = std::make_shared<X11EventPoster>();
        EventInjector typing(dying);
        send(typing, ideographs(38));
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_NE(keymap(), keymapBefore) << "the killed poster left no binding";

    usePoster(100ms);
    TypingWindow window;
    const std::string text = "Жук " + ideographs(40);
    send(*injector, text);
    EXPECT_TYPED(window, text);
    std::this_thread::sleep_for(150ms);  // past the hold
    injector->releaseAll();
    EXPECT_EQ(keymap(), keymapBefore) << "bindings left behind";
    injector.reset();
    poster.reset();
    const Atom record = XInternAtom(control, "_VANTOREL_KEY_BINDINGS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(control, XDefaultRootWindow(control), record, 0, 64, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    EXPECT_EQ(type, 0u) << "the record of bindings outlived them";
}

// With every keycode bound (here by another client), characters off the layout have no key: they
// are left out and the log says how many, as it does for control characters; the rest is typed.
TEST_F(X11TypingTest, TextThatNoKeyCanTypeIsLeftOutAndLogged) {
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(control, &minKeycode, &maxKeycode);
    const std::vector<KeySym> before = keymap();
    const int per = static_cast<int>(before.size()) / (maxKeycode - minKeycode + 1);
    std::vector<int> spare;
    for (int k = minKeycode; k <= maxKeycode; ++k) {
        bool unbound = true;
        for (int i = 0; i < per; ++i) unbound = unbound && before[(k - minKeycode) * per + i] == NoSymbol;
        if (unbound) spare.push_back(k);
    }
    ASSERT_FALSE(spare.empty());
    const auto bindSpare = [&](KeySym sym) {
        for (int k : spare) XChangeKeyboardMapping(control, k, 1, &sym, 1);
        XSync(control, False);
    };
    bindSpare(XK_F35);
    std::vector<std::string> lines;
    poster = std::make_shared<X11EventPoster>(std::string{}, 100ms,
                                              [&lines](std::string_view line) { lines.emplace_back(line); });
    TypingWindow window;
    EXPECT_TRUE(poster->postKey(KeyEvent{EventType::keyDown, 0, true, 0, u"a\u0001Жb\u4e00c"}));
    EXPECT_TYPED(window, "abc");
    poster->releaseAll();
    bindSpare(NoSymbol);
    const std::vector<std::string> expected{
        "Vantorel: 1 control characters left out of typed text: they have no key",
        "Vantorel: 2 characters left out of typed text: the keyboard has no spare keycode for characters off "
        "its layout"};
    EXPECT_EQ(lines, expected);
}

// A new layout between two messages: the second one is typed with the new layout's keys.
TEST_F(X11TypingTest, ANewLayoutBetweenMessages) {
    TypingWindow window;
    const std::string text = "yz YZ äöü ß Жж";
    send(*injector, text);
    EXPECT_TYPED(window, text);
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    window.clear();
    send(*injector, text);
    EXPECT_TYPED(window, text);
    injector->releaseAll();
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    keymapBefore = keymap();  // setxkbmap's own keymap, equal in effect to the first
}

// Long texts, in the plain suite only.

TEST_F(X11TypingTest, LongMixedTextArrivesCompleteAndInOrder) {
    usePoster(150ms);
    TypingWindow window;
    const std::string sentence = "The quick brown fox, ünd Ä € — Съешь же ещё 東京 日本語 😀!\n";
    std::string text;
    std::size_t count = 0;
    const std::size_t per = TypingWindow::decode(sentence).size();
    for (int n = 0; count + per + 6 <= 20000; ++n) {
        const std::string number = std::to_string(n) + " ";
        text += number + sentence;
        count += number.size() + per;
    }
    while (count < 20000) {
        text += "x";
        ++count;
    }
    const std::u32string expected = TypingWindow::decode(text);
    ASSERT_EQ(expected.size(), 20000u);
    send(*injector, text);
    EXPECT_TYPED(window, text);
    injector->releaseAll();
}

// A client that takes 20 ms for each event reads every character with the default hold, though
// the text needs each spare keycode several times.
TEST_F(X11TypingTest, LongTextIntoASlowClientWithTheDefaultHold) {
    TypingWindow window(20ms);
    const std::string text = ideographs(60);
    send(*injector, text);
    EXPECT_EQ(firstDifference(window.waitFor(60, 10s), TypingWindow::decode(text)), "none");
    injector->releaseAll();
}

// A client that falls far behind, beyond the hold: characters off the layout may then read
// wrong, or as nothing, as documented, but the layout's own letters never do, whatever was bound
// meanwhile, Shift Lock on too. How far behind it falls depends on the machine's load, so only the
// letters are compared, in order, once it has read everything it will.
TEST_F(X11TypingTest, LongTextIntoAClientFarBehindKeepsTheLayoutsLettersRight) {
    usePoster(200ms);
    TypingWindow window(10ms);
    // Shift Lock on: nothing that can be pressed undoes it.
    lock(ShiftMask, true);
    // English words between runs of characters off the layout (Greek, Cyrillic, ideographs),
    // 60 distinct ones in all, so that the spare keycodes are bound again and again.
    const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
    std::string text;
    char32_t offLayout[60];
    for (int k = 0; k < 20; ++k) {
        offLayout[k] = 0x391 + static_cast<char32_t>(k);        // Greek capitals
        offLayout[20 + k] = 0x430 + static_cast<char32_t>(k);   // Cyrillic small letters
        offLayout[40 + k] = 0x4e00 + static_cast<char32_t>(k);  // ideographs
    }
    for (int n = 0; n < 60; ++n) {
        text += words[n % 8];
        text += ' ';
        text += utf8(offLayout[n]) + utf8(offLayout[(n * 7 + 3) % 60]);
        text += ' ';
    }
    send(*injector, text);
    const std::u32string sent = TypingWindow::decode(text);
    // It reads an event every 10 ms however loaded the machine: 10 s without a character is the end.
    const std::u32string typed = window.waitFor(sent.size(), 10s);
    const auto letters = [](const std::u32string& all) {
        std::u32string only;
        for (const char32_t c : all)
            if (c < 0x80) only += c;
        return only;
    };
    EXPECT_EQ(firstDifference(letters(typed), letters(sent)), "none") << "layout letters read wrong";
    std::printf("info: %zu of %zu characters read\n", typed.size(), sent.size());
    injector->releaseAll();
    std::this_thread::sleep_for(250ms);
    injector->releaseAll();
}

// The phone goes away right after sending: letting go of what it held must not take back the
// bindings its text still needs, or a client that has not read those keys yet reads nothing.
TEST_F(X11TypingTest, TextSentJustBeforeTheSessionEndsStillArrives) {
    TypingWindow window(20ms);
    const std::string text = ideographs(30);
    send(*injector, text);
    injector->releaseAll();
    EXPECT_EQ(firstDifference(window.waitFor(30, 10s), TypingWindow::decode(text)), "none");
}

}  // namespace
}  // namespace vantorel
