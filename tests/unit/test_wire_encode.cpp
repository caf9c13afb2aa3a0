// Encoders: the Mac's exact texts, the quoting rule, and every message surviving its mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vantorel/wire.hpp"

namespace vantorel {
namespace {

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::array<std::uint8_t, 32> filled(std::uint8_t first, std::uint8_t step) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + step * i);
    return key;
}

struct MacText {
    const char* name;
    MacMessage message;
    std::string text;
};

class MacMessageEncode : public testing::TestWithParam<MacText> {};

TEST_P(MacMessageEncode, ExactText) {
    const MacText& c = GetParam();
    EXPECT_EQ(text(c.message.encode()), c.text);
    EXPECT_EQ(c.message.encodeText(), c.text);
}

using MM = MacMessage;
const MacText kMacTexts[] = {
    {"connected", MM::connected("Desk", "macos"), R"({"type":"connected","name":"Desk","os":"macos"})"},
    {"approved", MM::pairResult(true), R"({"type":"pair_result","approved":true,"reason":null})"},
    {"denied", MM::pairResult(false, PairFailureReason::denied),
     R"({"type":"pair_result","approved":false,"reason":"denied"})"},
    {"rateLimited", MM::pairResult(false, PairFailureReason::rateLimited),
     R"({"type":"pair_result","approved":false,"reason":"rate_limited"})"},
    {"busy", MM::busy("Ann's phone"), R"({"type":"busy","holder":"Ann's phone"})"},
    {"versionMismatch", MM::error(ErrorCode::versionMismatch, 1),
     R"({"type":"error","code":"version_mismatch","min":1})"},
    {"takenOverWithoutMin", MM::error(ErrorCode::takenOver), R"({"type":"error","code":"taken_over"})"},
    {"negativeMin", MM::error("x", -42), R"({"type":"error","code":"x","min":-42})"},
    {"zeroMin", MM::error("x", 0), R"({"type":"error","code":"x","min":0})"},
    {"smallestMin", MM::error("x", std::numeric_limits<std::int64_t>::min()),
     R"({"type":"error","code":"x","min":-9223372036854775808})"},
    {"clipboardEscapes", MM::clipboardSync("a\"b\n"), R"({"type":"clipboard_sync","text":"a\"b\n"})"},
    {"clipboardSolidus", MM::clipboardSync("a/b\\c"), R"({"type":"clipboard_sync","text":"a/b\\c"})"},
    {"pong", MM::pong(), R"({"type":"pong"})"},
    {"permissionOk", MM::macPermissionOk(), R"({"type":"mac_permission_ok"})"},
};
INSTANTIATE_TEST_SUITE_P(Table, MacMessageEncode, testing::ValuesIn(kMacTexts),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MacMessageEncode, ClipboardTextIsThePrefixThenTheQuotedText) {
    const std::string written = MM::clipboardSync("a\"b\n").encodeText();
    ASSERT_EQ(written.substr(0, 32), R"({"type":"clipboard_sync","text":)");
    EXPECT_EQ(written.substr(32), "\"a\\\"b\\n\"}");
}

struct Quote {
    const char* name;
    std::string in;
    std::string out;
};

class JsonString : public testing::TestWithParam<Quote> {};

TEST_P(JsonString, Quotes) {
    const Quote& c = GetParam();
    const std::string quoted = jsonString(c.in);
    EXPECT_EQ(quoted, c.out);
    // Whatever went in, a JSON parser reads the literal back.
    const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << quoted;
}

const Quote kQuotes[] = {
    {"empty", "", R"("")"},
    {"plain", "Desk 1", R"("Desk 1")"},
    {"quoteAndBackslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
    {"solidusAsItself", "a/b", R"("a/b")"},
    {"shortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"otherControls", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"deleteAsItself", "\x7f", "\"\x7f\""},
    {"nonAsciiAsItself", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8",
     "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
    {"loneByteReplaced", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
    {"truncatedSequenceReplacedOnce", "\xE2\x82z", "\"\xEF\xBF\xBDz\""},
    {"truncatedAtEnd", "a\xF0\x9F\x98", "\"a\xEF\xBF\xBD\""},
    {"overlongReplacedPerByte", "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"surrogateReplacedPerByte", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"loneContinuation", "\x80", "\"\xEF\xBF\xBD\""},
};
INSTANTIATE_TEST_SUITE_P(Table, JsonString, testing::ValuesIn(kQuotes),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- round trips through the mirror functions

const std::string kAwkward = std::string("q\"b\\s/n\n\x01\0e", 11) + "\xC3\xA9\xF0\x9F\x98\x80";

TEST(RoundTrip, HelloHelloAckReveal) {
    for (const Hello& h : {Hello{1, Hello::Mode::pair, "Phone", filled(0, 1)},
                           Hello{-7, Hello::Mode::resume, kAwkward, filled(255, 0)},
                           Hello{INT64_MAX, Hello::Mode::pair, "", filled(0xFB, 0)}})
        EXPECT_EQ(Hello::decode(h.encode()), h);
    for (const HelloAck& a : {HelloAck{1, "Desk", "macos", "0123456789abcdef", filled(0, 1), filled(255, 0)},
                              HelloAck{INT64_MIN, kAwkward, "", "", filled(0xFB, 0), filled(3, 7)}})
        EXPECT_EQ(HelloAck::decode(a.encode()), a);
    for (const Reveal& r : {Reveal{filled(0, 1), filled(255, 0)}, Reveal{}})
        EXPECT_EQ(Reveal::decode(r.encode()), r);
}

TEST(RoundTrip, EveryControlMessage) {
    using CM = ControlMessage;
    const std::vector<CM> messages = {
        CM::mouseMove(1.5, -2.0),
        CM::mouseMove(0.1, 1e-300),
        CM::mouseMove(std::numeric_limits<double>::max(), -std::numeric_limits<double>::denorm_min()),
        CM::mouseClick(MouseButton::left),
        CM::mouseDoubleClick(MouseButton::right),
        CM::mouseDown(MouseButton::middle),
        CM::mouseUp(MouseButton::left),
        CM::scroll(-3, 0.333333333333333314829616256247),
        CM::keyPress("super"),
        CM::keyPress(""),
        CM::keyCombo({"cmd", "shift", "4"}),
        CM::keyCombo({}),
        CM::textInput(kAwkward),
        CM::media(MediaAction::playPause),
        CM::media(MediaAction::next),
        CM::media(MediaAction::previous),
        CM::media(MediaAction::volumeUp),
        CM::media(MediaAction::volumeDown),
        CM::media(MediaAction::mute),
        CM::clipboardSync(kAwkward),
        CM::confirm(),
        CM::takeover(),
        CM::ping(),
    };
    for (const CM& m : messages) {
        const Bytes bytes = m.encode();
        EXPECT_EQ(ControlMessage::decode(bytes), m) << text(bytes);
    }
    EXPECT_EQ(text(CM::ping().encode()), R"({"type":"ping"})");
}

TEST(RoundTrip, EveryMacMessage) {
    const std::vector<MacMessage> messages = {
        MM::connected(kAwkward, "macos"),
        MM::pairResult(true),
        MM::pairResult(false, "timeout"),
        MM::pairResult(false, ""),
        MM::busy(kAwkward),
        MM::error(ErrorCode::protocolError),
        MM::error(ErrorCode::versionMismatch, 1),
        MM::error("x", INT64_MIN),
        MM::error("x", INT64_MAX),
        MM::clipboardSync(kAwkward),
        MM::clipboardSync(""),
        MM::pong(),
        MM::macPermissionOk(),
    };
    for (const MacMessage& m : messages) EXPECT_EQ(MacMessage::decode(m.encode()), m);
}

// ---- the form of the serializer-based encoders

TEST(PhoneEncode, CompactWithSolidusUnescapedAndExactlyTheTableKeys) {
    const auto slashes = filled(0xFF, 0);  // base64 "////...//8="
    const std::string hello = text(Hello{1, Hello::Mode::pair, "a b/c", slashes}.encode());
    EXPECT_NE(hello.find(R"("commit":")" + base64Encode(slashes) + "\""), std::string::npos);
    EXPECT_NE(hello.find(R"("name":"a b/c")"), std::string::npos);
    EXPECT_EQ(hello.find("\\/"), std::string::npos);
    EXPECT_EQ(hello.find(": "), std::string::npos);
    EXPECT_EQ(hello.find(", "), std::string::npos);

    auto keys = [](const Bytes& bytes) {
        const auto object = nlohmann::json::parse(bytes);
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(Hello{}.encode()), (V{"commit", "mode", "name", "type", "v"}));
    EXPECT_EQ(keys(HelloAck{}.encode()), (V{"e", "id", "name", "os", "s", "type", "v"}));
    EXPECT_EQ(keys(Reveal{}.encode()), (V{"e", "s", "type"}));
    EXPECT_EQ(keys(ControlMessage::confirm().encode()), (V{"type"}));
    EXPECT_EQ(keys(ControlMessage::keyCombo({"a"}).encode()), (V{"keys", "type"}));
    EXPECT_EQ(keys(ControlMessage::mouseMove(1, 2).encode()), (V{"dx", "dy", "type"}));

    const auto v = nlohmann::json::parse(Hello{5, Hello::Mode::pair, "", {}}.encode())["v"];
    EXPECT_TRUE(v.is_number_integer());
}

TEST(PhoneEncode, NonFiniteDeltasFailInsteadOfWritingInvalidJson) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ControlMessage& m : {ControlMessage::mouseMove(nan, 0), ControlMessage::mouseMove(0, inf),
                                    ControlMessage::scroll(-inf, 0), ControlMessage::scroll(1, nan)})
        EXPECT_THROW((void)m.encode(), WireEncodingError);
}

TEST(PhoneEncode, InvalidUtf8IsWrittenAsReplacementCharacter) {
    const Bytes bytes = ControlMessage::textInput("a\xFF").encode();
    EXPECT_EQ(ControlMessage::decode(bytes), ControlMessage::textInput("a\xEF\xBF\xBD"));
    const Bytes ack = HelloAck{1, "Desk\xC0", "macos", "id", {}, {}}.encode();
    EXPECT_EQ(HelloAck::decode(ack).name, "Desk\xEF\xBF\xBD");
}

TEST(RawValues, EveryCaseRoundTripsAndOthersAreRefused) {
    for (auto b : {MouseButton::left, MouseButton::right, MouseButton::middle})
        EXPECT_EQ(mouseButtonFromRawValue(rawValue(b)), b);
    for (auto a : {MediaAction::playPause, MediaAction::next, MediaAction::previous, MediaAction::volumeUp,
                   MediaAction::volumeDown, MediaAction::mute})
        EXPECT_EQ(mediaActionFromRawValue(rawValue(a)), a);
    for (auto m : {Hello::Mode::pair, Hello::Mode::resume}) EXPECT_EQ(helloModeFromRawValue(rawValue(m)), m);
    EXPECT_EQ(rawValue(MediaAction::playPause), "play_pause");
    EXPECT_EQ(rawValue(MediaAction::volumeUp), "volume_up");
    EXPECT_FALSE(mouseButtonFromRawValue("Left"));
    EXPECT_FALSE(mediaActionFromRawValue("playPause"));
    EXPECT_FALSE(helloModeFromRawValue(""));
}

}  // namespace
}  // namespace vantorel
