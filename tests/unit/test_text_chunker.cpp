#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantorel/text_chunker.hpp"

namespace vantorel {
namespace {

// Characters of known UTF-16 length, each one extended grapheme cluster.
const std::string kGrin = "\U0001F600";                                                    // 2 units
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 11
const std::string kThumbTone = "\U0001F44D\U0001F3FD";                                     // 4
const std::string kFrance = "\U0001F1EB\U0001F1F7";                                        // 4
const std::string kGermany = "\U0001F1E9\U0001F1EA";                                       // 4
const std::string kRainbowFlag = "\U0001F3F3\uFE0F\u200D\U0001F308";                       // 6
const std::string kEAcute = "e\u0301";                                                     // 2
const std::string kHeartOnFire = "\u2764\uFE0F\u200D\U0001F525";                           // 5

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

struct ChunkCase {
    const char* label;
    std::string text;
    std::int64_t maxUTF16;
    std::vector<std::string> pieces;
};

const std::vector<ChunkCase> kCases = {
    {"EmptyTextGivesNoPieces", "", 20, {}},
    {"FortyFiveLetters",
     letters(45),
     20,
     {letters(45).substr(0, 20), letters(45).substr(20, 20), letters(45).substr(40)}},
    {"ExactlyTheLimit", letters(20), 20, {letters(20)}},
    {"EmojiThatWouldOverflowStartsTheNextPiece", letters(19) + kGrin, 20, {letters(19), kGrin}},
    {"EmojiThatFitsStays", letters(18) + kGrin, 20, {letters(18) + kGrin}},
    {"ZwjFamilyIsNeverSplit", letters(10) + kFamily, 20, {letters(10), kFamily}},
    {"CharacterLongerThanLimitIsAPieceOfItsOwn", "a" + kFamily + "b", 5, {"a", kFamily, "b"}},
    {"FlagsStayPaired", kFrance + kGermany, 6, {kFrance, kGermany}},
    {"SkinToneStaysWithItsBase", "ab" + kThumbTone, 5, {"ab", kThumbTone}},
    {"ZwjFlagIsNeverSplit", kRainbowFlag + kRainbowFlag, 7, {kRainbowFlag, kRainbowFlag}},
    {"ZwjWithVariationSelector", "abcd" + kHeartOnFire, 8, {"abcd", kHeartOnFire}},
    {"CombiningAccentStaysWithItsLetter", kEAcute + kEAcute, 3, {kEAcute, kEAcute}},
    // Three-byte UTF-8 characters are one UTF-16 unit each.
    {"LengthIsUtf16NotBytes", "\u65e5\u672c\u8a9e\u65e5", 3, {"\u65e5\u672c\u8a9e", "\u65e5"}},
    {"CarriageReturnLineFeedIsOneCharacter", "a\r\nb", 1, {"a", "\r\n", "b"}},
    {"ZeroLimitGivesOneCharacterPerPiece", "a" + kGrin + "b", 0, {"a", kGrin, "b"}},
    {"NegativeLimitGivesOneCharacterPerPiece", "ab", -5, {"a", "b"}},
};

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTest, SplitsAtCharacterBoundaries) {
    EXPECT_EQ(TextChunker::chunks(GetParam().text, GetParam().maxUTF16), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Texts, ChunkTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Against a naive greedy packer over characters whose lengths the test knows.
TEST(TextChunkerProperties, MatchesGreedyPackingOfKnownCharacters) {
    struct Character {
        std::string text;
        std::int64_t units;
    };
    const std::vector<Character> alphabet = {
        {"x", 1},      {kGrin, 2},    {kFamily, 11},     {kThumbTone, 4}, {kFrance, 4},      {kEAcute, 2},
        {"\u00e9", 1}, {"\u65e5", 1}, {kRainbowFlag, 6}, {" ", 1},        {kHeartOnFire, 5},
    };
    // A fixed walk through the alphabet. No character starts with an extender, so joining them
    // keeps every boundary.
    std::vector<const Character*> sequence;
    for (std::size_t i = 0; i < 300; ++i) sequence.push_back(&alphabet[(i * 7 + i / 5) % alphabet.size()]);

    std::string text;
    for (const Character* c : sequence) text += c->text;

    for (std::int64_t limit : {1, 2, 3, 5, 11, 12, 19, 20, 21, 64}) {
        std::vector<std::string> expected;
        std::string piece;
        std::int64_t length = 0;
        for (const Character* c : sequence) {
            if (length + c->units > limit && !piece.empty()) {
                expected.push_back(piece);
                piece.clear();
                length = 0;
            }
            piece += c->text;
            length += c->units;
        }
        if (!piece.empty()) expected.push_back(piece);

        const std::vector<std::string> pieces = TextChunker::chunks(text, limit);
        EXPECT_EQ(pieces, expected) << "limit " << limit;
        std::string joined;
        for (const std::string& p : pieces) joined += p;
        EXPECT_EQ(joined, text) << "limit " << limit;
    }
}

}  // namespace
}  // namespace vantorel
