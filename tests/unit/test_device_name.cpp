#include <gtest/gtest.h>

#include <string>

#include "vantorel/device_name.hpp"

namespace vantorel {
namespace {

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man, woman, girl joined
const std::string kHeartOnFire = "\u2764\uFE0F\u200D\U0001F525";

const SanitizeCase kSanitizeCases[] = {
    {"TrimsAndJoinsWhiteSpaceRuns", "  Ann\t\nPhone ", "Ann Phone"},
    {"PlainNameIsUnchanged", "Ann's iPhone", "Ann's iPhone"},
    {"ZeroWidthSpaceIsRemovedWithoutASpace", "An\u200Bn", "Ann"},
    {"JoinedFamilyEmojiStaysWhole", kFamily, kFamily},
    {"JoinerAfterVariationSelectorStays", "Phone " + kHeartOnFire, "Phone " + kHeartOnFire},
    {"OnlySpacesAndControlsIsEmpty", " \t\r\n\v\f\u00A0\u0001\u007F ", ""},
    {"EmptyStaysEmpty", "", ""},
    {"OtherControlsDropWithoutASpace", std::string{'A', '\x01', 'B', '\x7F', 'C', '\0', 'D'}, "ABCD"},
    {"NextLineIsAControlNotASpace", "A\u0085B", "AB"},
    {"UnicodeSeparatorsBecomeOneSpace", "A\u00A0\u2028B\u2029\u3000C", "A B C"},
    {"DroppedCharactersDoNotBreakAWhiteSpaceRun", "A \u200B B", "A B"},
    {"BidiOverridesAndByteOrderMarksGo", "\uFEFFEvil\u202Egnp.exe", "Evilgnp.exe"},
    {"CombiningMarksStay", "Zoe\u0301", "Zoe\u0301"},
    {"LeadingFormatCharacterDoesNotLeaveASpace", "\u200B Ann", "Ann"},
    {"IllFormedBytesBecomeReplacementCharacters", std::string{'A', '\xFF', 'B'}, "A\uFFFDB"},
};

class DeviceNameSanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(DeviceNameSanitizeTest, Cleans) {
    EXPECT_EQ(DeviceName::sanitize(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceNameSanitizeTest, ::testing::ValuesIn(kSanitizeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceNameTest, LengthCountsUTF16Units) {
    std::string astral;
    for (int i = 0; i < 32; ++i) astral += "\U0001F600";  // two units each
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\u00E9";  // one unit, two bytes each

    EXPECT_FALSE(DeviceName::isValidLength(""));
    EXPECT_TRUE(DeviceName::isValidLength("A"));
    EXPECT_TRUE(DeviceName::isValidLength(std::string(DeviceName::maxUTF16, 'a')));
    EXPECT_FALSE(DeviceName::isValidLength(std::string(DeviceName::maxUTF16 + 1, 'a')));
    EXPECT_TRUE(DeviceName::isValidLength(astral));
    EXPECT_FALSE(DeviceName::isValidLength(astral + "a"));
    EXPECT_FALSE(DeviceName::isValidLength(astral + "\U0001F600"));
    EXPECT_TRUE(DeviceName::isValidLength(accented));
    EXPECT_FALSE(DeviceName::isValidLength(accented + "\u00E9"));
}

}  // namespace
}  // namespace vantorel
