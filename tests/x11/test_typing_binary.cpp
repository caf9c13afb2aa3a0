// Text typed by the real binary for a phone into real X clients, in the orders that once ended the
// application: many distinct ideographs at once, one more after a pause, a phone keyboard's stream
// of short mixed messages, and a Cyrillic sentence after the pointer and the clipboard were used.
// Each checks that the application is still running and that every character arrived in order.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "x11/typing_rig.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::ReceivingClient;
using testing::TypingRig;
using testing::typing_rig::firstDifference;
using testing::typing_rig::ideographs;
using testing::typing_rig::toUtf8;

class TypingBinary : public ::testing::Test {
  protected:
    // A crashed instance leaves its bindings behind, and the next one would then find no spare
    // keycode: each test starts from the keyboard as it was.
    void TearDown() override {
        phone.reset();
        rig.stop();
        keyboard.restore(mappingBefore);
    }

    // The application serving phone 1, and `kind` focused and ready to read.
    void start(ReceivingClient::Kind kind, bool slow = false) {
        client = std::make_unique<ReceivingClient>(kind, slow, rig.folder());
        ASSERT_TRUE(client->ready()) << client->name() << " did not start: " << client->log();
        client->focus(keyboard.display());
        ASSERT_TRUE(rig.start());
        phone = rig.connect(0);
        ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone: " << rig.describe()
                                  << "\n"
                                  << rig.logTail();
    }

    // The client read exactly `sent`, and the application lived through it.
    void expectTyped(const std::u32string& sent, std::chrono::milliseconds idle = 10s) {
        const auto typed = client->waitFor(sent.size(), idle);
        EXPECT_TRUE(rig.alive()) << "the application ended: " << rig.describe() << "\n" << rig.logTail();
        EXPECT_EQ(firstDifference(typed, sent), "none") << "the application's log:\n" << rig.logTail();
    }

    void send(const std::u32string& text) { phone->send(ControlMessage::textInput(toUtf8(text))); }
    void stream(std::chrono::milliseconds duration, std::chrono::milliseconds idle);

    TypingRig rig;
    testing::XKeyboard keyboard;
    const std::vector<KeySym> mappingBefore = keyboard.mapping();
    std::unique_ptr<ReceivingClient> client;
    std::unique_ptr<PhoneClient> phone;
};

TEST_F(TypingBinary, ThirtyNineDistinctIdeographsInOneMessage) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::qt));
    const auto text = ideographs(39);
    send(text);
    expectTyped(text);
}

TEST_F(TypingBinary, ThirtyEightIdeographsThenOneMoreAfterThreeAndAHalfSeconds) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::qt));
    const auto first = ideographs(38);
    send(first);
    std::this_thread::sleep_for(3500ms);
    const auto more = ideographs(1, 0x4e00 + 38);
    send(more);
    expectTyped(first + more);
}

// A phone keyboard sends what was typed as it goes: "Hé " and four ideographs never seen before,
// every 40 ms for a few seconds.
void TypingBinary::stream(std::chrono::milliseconds duration, std::chrono::milliseconds idle) {
    std::u32string sent;
    char32_t next = 0x4e00;
    const auto end = std::chrono::steady_clock::now() + duration;
    try {
        while (std::chrono::steady_clock::now() < end) {
            const std::u32string message = U"Hé " + ideographs(4, next);
            next += 4;
            send(message);
            sent += message;
            std::this_thread::sleep_for(40ms);
        }
    } catch (const PhoneClientError&) {
        ADD_FAILURE() << "the connection ended after " << sent.size() << " characters sent";
    }
    expectTyped(sent, idle);
}

TEST_F(TypingBinary, APhoneKeyboardsStreamOfShortMixedMessages) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::qt));
    stream(6s, 15s);
}

// Into windows that handle each event in 20 to 50 ms and answer pings: they fall far more than
// the hold behind the text, and still read every character right, since the bindings wait for
// their answers. GTK takes its keys as XInput 2 events; Qt hands none to the window until it has
// handled every event it has read, which here is long after the text was sent.
TEST_F(TypingBinary, APhoneKeyboardsStreamIntoASlowGtkWindow) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::gtk, true));
    stream(1s, 30s);
}

TEST_F(TypingBinary, APhoneKeyboardsStreamIntoASlowQtWindow) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::qt, true));
    stream(1s, 90s);
}

// Into xterm, after the pointer, the clipboard and some Latin text have been used: the accents'
// bindings are still held when the sentence needs more keys than are left.
TEST_F(TypingBinary, ACyrillicSentenceIntoXtermAfterPointerClipboardAndLatinText) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::xterm));
    keyboard.warp(1200, 700);  // away from the terminal: the clicks land on the root window
    phone->send(ControlMessage::mouseMove(12, -7));
    phone->send(ControlMessage::mouseClick(MouseButton::left));
    phone->send(ControlMessage::scroll(0, -40));
    phone->send(ControlMessage::clipboardSync("copied on the phone"));
    const std::u32string latin = U"Grüße aus Köln: déjà vu, señor! Façade, naïve Zoë, Ærøskøbing, Ñandú. ";
    send(latin);
    ASSERT_EQ(firstDifference(client->waitFor(latin.size()), latin), "none");
    phone->send(ControlMessage::mouseMove(-5, 3));
    const std::u32string sentence = U"Съешь же ещё этих мягких французских булок, да выпей чаю.";
    send(sentence);
    expectTyped(latin + sentence);
}

// An instance killed while its bindings hold every spare keycode leaves them on the X server; the
// next start still types every character, and gives back what it finds of the killed one's.
TEST_F(TypingBinary, TheNextStartAfterAKilledInstanceTypesEveryCharacter) {
    ASSERT_NO_FATAL_FAILURE(start(ReceivingClient::Kind::qt));
    const auto first = ideographs(38);  // two to a key, on all 19 spare keycodes
    send(first);
    ASSERT_EQ(firstDifference(client->waitFor(first.size()), first), "none");
    rig.app().signal(SIGKILL);
    rig.app().waitForExit(5s);
    ASSERT_TRUE(keyboard.mapping() != mappingBefore) << "nothing was left bound to try this with";

    ASSERT_TRUE(rig.start());
    phone = rig.connect(0);
    ASSERT_NE(phone, nullptr) << "the second start did not serve the phone: " << rig.logTail();
    const auto second = ideographs(30, 0x4e00 + 38);
    send(second);
    expectTyped(first + second);
    std::this_thread::sleep_for(4s);  // past the hold of both instances' bindings
    EXPECT_EQ(rig.command("--quit"), 0);
    rig.app().waitForExit(10s);
    EXPECT_TRUE(keyboard.mapping() == mappingBefore) << "bindings were left behind";
}

}  // namespace
}  // namespace vantorel
