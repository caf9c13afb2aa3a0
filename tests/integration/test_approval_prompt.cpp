// What the pairing prompt says, in the dialog and on the terminal: the name cut to its first
// twenty user-perceived characters, the code in two halves.

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "presentation/approval_prompt.hpp"

namespace vantorel {
namespace {

struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

// "…" is U+2026; the family emoji is one user-perceived character made of seven code points.
const TextCase kNameCases[] = {
    {"Short", "Ann", "Connection from \"Ann\""},
    {"TwentyIsWhole", "abcdefghijklmnopqrst", "Connection from \"abcdefghijklmnopqrst\""},
    {"TwentyFiveIsCut", "abcdefghijklmnopqrstuvwxy", "Connection from \"abcdefghijklmnopqrst\xE2\x80\xA6\""},
    {"TwentyOneIsCut", "abcdefghijklmnopqrstu", "Connection from \"abcdefghijklmnopqrst\xE2\x80\xA6\""},
    {"EmojiCountOnce",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
     "abcdefghijklmnopqrs",
     "Connection from \"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
     "abcdefghijklmnopqrs\""},
    {"CutKeepsWholeCharacters",
     "abcdefghijklmnopqrs\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7Z",
     "Connection from \"abcdefghijklmnopqrs"
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\xA6\""},
    {"CombiningMarks",
     "e\xCC\x81"
     "bcdefghijklmnopqrstX",
     "Connection from \"e\xCC\x81"
     "bcdefghijklmnopqrst\xE2\x80\xA6\""},
    {"Placeholder", "%1 %2", "Connection from \"%1 %2\""},
};

const TextCase kSasCases[] = {
    {"Six", "042917", "042 917"},
    {"Five", "04291", "04291"},
    {"Seven", "0429171", "0429171"},
    {"Empty", "", ""},
};

TEST(ApprovalPrompt, NameIsCutAtTwentyCharacters) {
    for (const TextCase& row : kNameCases) {
        EXPECT_EQ(ApprovalPrompt::messageText(QString::fromUtf8(row.input)).toStdString(), row.expected)
            << row.name;
    }
}

TEST(ApprovalPrompt, SixDigitCodeIsSplitInTwo) {
    for (const TextCase& row : kSasCases) {
        EXPECT_EQ(ApprovalPrompt::sasText(QString::fromUtf8(row.input)).toStdString(), row.expected)
            << row.name;
    }
}

}  // namespace
}  // namespace vantorel
