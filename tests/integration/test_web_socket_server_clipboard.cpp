// Clipboard both ways between the desktop and the active phone, through a fake pasteboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web_socket_server_harness.hpp"

namespace vantorel {
namespace {

using test::ServerHarness;
using test::TestPhone;

class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Already on the clipboard when the phone connects: never sent.
        h_.pasteboard.copy("before");
        const auto port = h_.start();
        ASSERT_NE(port, 0);
        phone_.emplace(h_.trustedIdentity("Pixel"), Hello::Mode::resume, "Pixel", h_.pump());
        ASSERT_TRUE(h_.resume(*phone_, port));
        // The baseline is read on the main thread once the phone is active.
        ASSERT_TRUE(h_.until([&] { return h_.pasteboard.counterReads > 0; }));
    }

    // Waits until a poll has read the counter as it is now; its result is then on its way to
    // the server queue, ahead of anything the phone sends afterwards.
    void waitForPoll() {
        const int reads = h_.pasteboard.counterReads;
        ASSERT_TRUE(h_.until([&] { return h_.pasteboard.counterReads > reads; }));
    }

    // The next clipboard text the phone receives, or none when a pong comes first.
    std::optional<std::string> nextClipboard() {
        const auto message = phone_->next();
        if (!message || !message->is<MacMessage::ClipboardSync>()) return std::nullopt;
        return message->as<MacMessage::ClipboardSync>()->text;
    }

    // Nothing was sent: the pong is the phone's next message.
    void expectNothingSent() {
        ASSERT_TRUE(phone_->send(ControlMessage::ping()));
        const auto message = phone_->next();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->is<MacMessage::Pong>()) << "clipboard sent unexpectedly";
    }

    ServerHarness h_;
    std::optional<TestPhone> phone_;
};

TEST_F(ClipboardTest, DesktopCopiesReachThePhoneOncePerChange) {
    h_.pasteboard.copy("word");
    EXPECT_EQ(nextClipboard(), "word");
    h_.pasteboard.copy("word");
    EXPECT_EQ(nextClipboard(), "word");
    waitForPoll();
    expectNothingSent();
}

TEST_F(ClipboardTest, PhoneTextIsWrittenAndNotEchoed) {
    ASSERT_TRUE(phone_->send(ControlMessage::clipboardSync("from phone")));
    ASSERT_TRUE(h_.until([&] { return !h_.pasteboard.writes.empty(); }));
    EXPECT_EQ(h_.pasteboard.writes, std::vector<std::string>{"from phone"});
    waitForPoll();
    expectNothingSent();
    // Copied again on the desktop, the same text is a change of its own.
    h_.pasteboard.copy("from phone");
    EXPECT_EQ(nextClipboard(), "from phone");
}

struct SkipCase {
    const char* name;
    std::function<void(ServerHarness&)> prepare;  // before the first copy
    std::vector<std::string> types;
    std::optional<std::string> text;
    bool sent;
};

class ClipboardRuleTest : public ClipboardTest, public ::testing::WithParamInterface<SkipCase> {};

// A change that is not sent is swallowed: switching the setting back on or copying again does
// not bring it back, only the next change goes out.
TEST_P(ClipboardRuleTest, SendsOrSwallowsTheChange) {
    const auto& row = GetParam();
    if (row.prepare) row.prepare(h_);
    h_.pasteboard.copy(row.text, row.types);
    if (row.sent) {
        EXPECT_EQ(nextClipboard(), row.text);
        return;
    }
    waitForPoll();
    h_.defaults.setBool("sendMacClipboardToPhone", true);
    h_.pasteboard.copy("next");
    EXPECT_EQ(nextClipboard(), "next");
}

const SkipCase kSkipCases[] = {
    {"SettingOff",
     [](ServerHarness& h) { h.defaults.setBool("sendMacClipboardToPhone", false); },
     {"text/plain"},
     "private",
     false},
    {"SettingNotABoolean",
     [](ServerHarness& h) { h.defaults.setStringForTesting("sendMacClipboardToPhone", "no"); },
     {"text/plain"},
     "shared",
     true},
    {"Concealed", nullptr, {"text/plain", "org.nspasteboard.ConcealedType"}, "hunter2", false},
    {"Transient", nullptr, {"text/plain", "org.nspasteboard.TransientType"}, "otp", false},
    {"NoText", nullptr, {"image/png"}, std::nullopt, false},
    {"TooLargeForOneFrame", nullptr, {"text/plain"}, std::string(65478, 'a'), false},
};
INSTANTIATE_TEST_SUITE_P(Rules, ClipboardRuleTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vantorel
