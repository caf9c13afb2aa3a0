#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/clipboard_sync.hpp"
#include "vantorel/mac_message.hpp"

namespace vantorel {
namespace {

struct FitCase {
    const char* name;
    std::string text;
    bool fits;
};

class ClipboardFits : public testing::TestWithParam<FitCase> {};

TEST_P(ClipboardFits, CountsTheMessageAsWritten) {
    const FitCase& c = GetParam();
    EXPECT_EQ(ClipboardSync::fits(c.text), c.fits);
    // The rule matches the message the computer actually sends.
    EXPECT_EQ(MacMessage::clipboardSync(c.text).encode().size() <= 65512, c.fits);
}

std::string as(std::size_t n) {
    return std::string(n, 'a');
}

// 35 bytes surround the text: 32 before, two quotes, one closing brace.
const FitCase kFitCases[] = {
    {"empty", "", true},
    {"largestPlain", as(65477), true},
    {"onePlainTooMany", as(65478), false},
    {"quoteCountsTwice", as(65476) + "\"", false},
    {"quoteCountsTwiceFits", as(65475) + "\"", true},
    {"backslashCountsTwice", as(65476) + "\\", false},
    {"backslashCountsTwiceFits", as(65475) + "\\", true},
    {"newlineCountsTwice", as(65476) + "\n", false},
    {"controlCountsSix", as(65471) + "\x01", true},
    {"controlCountsSixTooMany", as(65472) + "\x01", false},
    {"solidusCountsOnce", as(65476) + "/", true},
    {"utf8CountsItsBytes", as(65475) + "\xC3\xA9", true},
    {"utf8CountsItsBytesTooMany", as(65476) + "\xC3\xA9", false},
    {"megabytes", as(4 << 20), false},
};
INSTANTIATE_TEST_SUITE_P(Table, ClipboardFits, testing::ValuesIn(kFitCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ClipboardSync, SuppressesExactlyOneEchoOfThePhoneText) {
    ClipboardSync sync;
    EXPECT_EQ(sync.remoteReceived("from phone"), "from phone");
    EXPECT_EQ(sync.lastRemote(), "from phone");
    EXPECT_EQ(sync.localChanged("from phone"), std::nullopt);
    EXPECT_EQ(sync.lastRemote(), std::nullopt);
    EXPECT_EQ(sync.localChanged("from phone"), "from phone");
}

TEST(ClipboardSync, ADifferentLocalTextIsSentAndForgetsThePhoneText) {
    ClipboardSync sync;
    (void)sync.remoteReceived("from phone");
    EXPECT_EQ(sync.localChanged("typed here"), "typed here");
    EXPECT_EQ(sync.localChanged("from phone"), "from phone");
}

TEST(ClipboardSync, EchoComparisonIsExact) {
    ClipboardSync sync;
    (void)sync.remoteReceived("Text");
    EXPECT_EQ(sync.localChanged("text"), "text");
    (void)sync.remoteReceived("");
    EXPECT_EQ(sync.localChanged(""), std::nullopt);
}

TEST(ClipboardSync, TooLargeTextIsNotSentAndStillConsumesThePhoneText) {
    ClipboardSync sync;
    EXPECT_EQ(sync.localChanged(as(65478)), std::nullopt);
    EXPECT_EQ(sync.localChanged(as(65477)), as(65477));
    (void)sync.remoteReceived("x");
    EXPECT_EQ(sync.localChanged(as(70000)), std::nullopt);
    EXPECT_EQ(sync.localChanged("x"), "x");
}

TEST(ClipboardSync, SkippedChangesAndResetForgetThePhoneText) {
    ClipboardSync sync;
    (void)sync.remoteReceived("x");
    sync.changeSkipped();
    EXPECT_EQ(sync.localChanged("x"), "x");
    (void)sync.remoteReceived("y");
    sync.reset();
    EXPECT_EQ(sync.lastRemote(), std::nullopt);
    EXPECT_EQ(sync.localChanged("y"), "y");
}

TEST(ClipboardSync, MarkerTypesBlockSending) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(ClipboardSync::shouldSync(V{}));
    EXPECT_TRUE(ClipboardSync::shouldSync(V{"text/plain", "UTF8_STRING"}));
    for (const auto marker : ClipboardSync::markerTypes) {
        EXPECT_FALSE(ClipboardSync::shouldSync(V{"text/plain", std::string(marker)})) << marker;
        EXPECT_FALSE(ClipboardSync::shouldSync(V{std::string(marker)})) << marker;
    }
    EXPECT_FALSE(ClipboardSync::shouldSync(V{"org.nspasteboard.ConcealedType"}));
    EXPECT_TRUE(ClipboardSync::shouldSync(V{"org.nspasteboard.concealedtype"}));
    EXPECT_TRUE(ClipboardSync::shouldSync(V{"org.nspasteboard.ConcealedType "}));
}

}  // namespace
}  // namespace vantorel
