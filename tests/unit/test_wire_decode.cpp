// Decoders: the first failing field decides the error, and no input escapes as anything but a
// value or a WireError.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "vantorel/wire.hpp"

namespace vantorel {
namespace {

// Canonical base64 of 32 bytes 0..31, and of 32 zero bytes.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kZero = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::array<std::uint8_t, 32> keyBytes() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

template <class Decode>
std::optional<WireError::Kind> errorOf(Decode decode) {
    try {
        decode();
    } catch (const WireError& e) {
        return e.kind();
    }
    return std::nullopt;
}

struct Case {
    const char* name;
    std::string json;
    std::optional<WireError::Kind> error;  // nothing: decodes
};

std::string hello(const std::string& fields) {
    return R"({"type":"hello",)" + fields + "}";
}
const std::string kGoodHelloFields =
    R"("v":1,"mode":"pair","name":"Phone","commit":")" + std::string(kKey) + R"(")";

class HelloDecode : public testing::TestWithParam<Case> {};

TEST_P(HelloDecode, FirstFailingFieldDecides) {
    const Case& c = GetParam();
    EXPECT_EQ(errorOf([&] { (void)Hello::decode(c.json); }), c.error) << c.json;
}

const std::string kK(kKey);
const Case kHelloCases[] = {
    {"valid", hello(kGoodHelloFields), std::nullopt},
    {"extraKeysIgnored", hello(kGoodHelloFields + R"(,"x":[1,{}])"), std::nullopt},
    {"fractionalVersionAccepted", hello(R"("v":1.5,"mode":"resume","name":"","commit":")" + kK + "\""),
     std::nullopt},
    {"versionTrue", hello(R"("v":true,"mode":"pair","name":"P","commit":")" + kK + "\""),
     WireError::malformed},
    {"versionString", hello(R"("v":"1","mode":"pair","name":"P","commit":")" + kK + "\""),
     WireError::malformed},
    {"versionMissingBeforeBadMode", hello(R"("mode":"Pair","name":"P","commit":")" + kK + "\""),
     WireError::malformed},
    {"modeCapitalised", hello(R"("v":1,"mode":"Pair","name":"P","commit":")" + kK + "\""),
     WireError::invalidValue},
    {"modeCapitalisedBeforeMissingName", hello(R"("v":1,"mode":"Pair","commit":"x")"),
     WireError::invalidValue},
    {"modeNumber", hello(R"("v":1,"mode":1,"name":"P","commit":")" + kK + "\""), WireError::malformed},
    {"nameNull", hello(R"("v":1,"mode":"pair","name":null,"commit":")" + kK + "\""), WireError::malformed},
    {"nameNumberBeforeBadCommit", hello(R"("v":1,"mode":"pair","name":5,"commit":"x")"),
     WireError::malformed},
    {"commitMissing", hello(R"("v":1,"mode":"pair","name":"P")"), WireError::malformed},
    {"commitNotCanonical", hello(R"("v":1,"mode":"pair","name":"P","commit":"x")"), WireError::invalidValue},
    {"typeMisspelt", R"({"type":"helo","v":true})", WireError::unknownType},
    {"typeOfAnotherMessage", R"({"type":"reveal"})", WireError::unknownType},
    {"typeMissing", R"({"v":1,"mode":"pair","name":"P","commit":")" + kK + R"("})", WireError::malformed},
    {"typeNumber", R"({"type":1})", WireError::malformed},
    {"nulAfterTheObject", hello(kGoodHelloFields) + '\0' + "junk", WireError::malformed},
};
INSTANTIATE_TEST_SUITE_P(Table, HelloDecode, testing::ValuesIn(kHelloCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HelloDecode, ReadsEveryField) {
    const Hello h =
        Hello::decode(hello(R"("v":7.9,"mode":"resume","name":"Ann's \"phone\"","commit":")" + kK + "\""));
    EXPECT_EQ(h, (Hello{7, Hello::Mode::resume, "Ann's \"phone\"", keyBytes()}));
}

TEST(HelloDecode, VersionBeyondInt64Saturates) {
    auto v = [](const std::string& number) {
        return Hello::decode(
                   hello(R"("v":)" + number + R"(,"mode":"pair","name":"P","commit":")" + kK + "\""))
            .v;
    };
    EXPECT_EQ(v("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(v("18446744073709551615"), INT64_MAX);
    EXPECT_EQ(v("1e30"), INT64_MAX);
    EXPECT_EQ(v("-1e30"), INT64_MIN);
    EXPECT_EQ(v("-2.5"), -2);
}

// Every 32-byte field runs the same canonical test.
class ByteStringRefusal : public testing::TestWithParam<Case> {};

TEST_P(ByteStringRefusal, CommitSAndE) {
    const Case& c = GetParam();
    const std::string v = c.json;
    const std::string asCommit = hello(R"("v":1,"mode":"pair","name":"P","commit":)" + v);
    const std::string asS = R"({"type":"reveal","s":)" + v + R"(,"e":")" + kK + R"("})";
    const std::string asE = R"({"type":"reveal","s":")" + kK + R"(","e":)" + v + "}";
    EXPECT_EQ(errorOf([&] { (void)Hello::decode(asCommit); }), c.error) << asCommit;
    EXPECT_EQ(errorOf([&] { (void)Reveal::decode(asS); }), c.error) << asS;
    EXPECT_EQ(errorOf([&] { (void)Reveal::decode(asE); }), c.error) << asE;
}

const Case kByteStringCases[] = {
    {"canonical", "\"" + kK + "\"", std::nullopt},
    {"zeroKey", "\"" + std::string(kZero) + "\"", std::nullopt},
    {"unpadded43", "\"" + kK.substr(0, 43) + "\"", WireError::invalidValue},
    {"spareBitsSet", R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=")", WireError::invalidValue},
    {"trailingSpace", "\"" + kK + " \"", WireError::invalidValue},
    {"trailingNewline", "\"" + kK + "\\n\"", WireError::invalidValue},
    {"leadingSpace", "\" " + kK + "\"", WireError::invalidValue},
    {"lineBreakInside", "\"" + kK.substr(0, 20) + "\\n" + kK.substr(20) + "\"", WireError::invalidValue},
    {"thirtyOneBytes", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")", WireError::invalidValue},
    {"thirtyThreeBytes", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g")", WireError::invalidValue},
    {"urlSafeAlphabet", R"("____________________________________________")", WireError::invalidValue},
    {"empty", R"("")", WireError::invalidValue},
    {"number", "32", WireError::malformed},
    {"null", "null", WireError::malformed},
    {"array", "[0,1]", WireError::malformed},
};
INSTANTIATE_TEST_SUITE_P(Table, ByteStringRefusal, testing::ValuesIn(kByteStringCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RevealDecode, SIsExaminedCompletelyBeforeE) {
    EXPECT_EQ(errorOf([] { (void)Reveal::decode(R"({"type":"reveal","s":"AAAA"})"); }),
              WireError::invalidValue);
    EXPECT_EQ(errorOf([] { (void)Reveal::decode(R"({"type":"reveal","e":"AAAA"})"); }), WireError::malformed);
    const Reveal r =
        Reveal::decode(R"({"e":")" + std::string(kZero) + R"(","type":"reveal","s":")" + kK + R"("})");
    EXPECT_EQ(r, (Reveal{keyBytes(), {}}));
}

class HelloAckDecode : public testing::TestWithParam<Case> {};

TEST_P(HelloAckDecode, FirstFailingFieldDecides) {
    const Case& c = GetParam();
    EXPECT_EQ(errorOf([&] { (void)HelloAck::decode(c.json); }), c.error) << c.json;
}

std::string ack(const std::string& fields) {
    return R"({"type":"hello_ack",)" + fields + "}";
}
const Case kHelloAckCases[] = {
    {"valid",
     ack(R"("v":1,"name":"Desk","os":"macos","id":"0123456789abcdef","s":")" + kK + R"(","e":")" + kK + "\""),
     std::nullopt},
    {"versionFalse", ack(R"("v":false,"name":1,"os":"macos","id":"i","s":"x","e":"x")"),
     WireError::malformed},
    {"nameBeforeBadKeys", ack(R"("v":1,"name":1,"os":"macos","id":"i","s":"x","e":"x")"),
     WireError::malformed},
    {"osMissing", ack(R"("v":1,"name":"D","id":"i","s":"x","e":"x")"), WireError::malformed},
    {"idNumberBeforeBadKeys", ack(R"("v":1,"name":"D","os":"o","id":0,"s":"x")"), WireError::malformed},
    {"sBadBeforeEMissing", ack(R"("v":1,"name":"D","os":"o","id":"i","s":"x")"), WireError::invalidValue},
    {"eMissing", ack(R"("v":1,"name":"D","os":"o","id":"i","s":")" + kK + "\""), WireError::malformed},
    {"typeOfHello", R"({"type":"hello"})", WireError::unknownType},
};
INSTANTIATE_TEST_SUITE_P(Table, HelloAckDecode, testing::ValuesIn(kHelloAckCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct ControlCase {
    const char* name;
    std::string json;
    std::optional<ControlMessage> value;
    std::optional<WireError::Kind> error;
};

class ControlDecode : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlDecode, Table) {
    const ControlCase& c = GetParam();
    std::optional<ControlMessage> got;
    const auto error = errorOf([&] { got = ControlMessage::decode(c.json); });
    EXPECT_EQ(error, c.error) << c.json;
    EXPECT_EQ(got, c.value) << c.json;
}

using CM = ControlMessage;
const ControlCase kControlCases[] = {
    {"mouseMove", R"({"type":"mouse_move","dx":1.5,"dy":-2})", CM::mouseMove(1.5, -2.0), {}},
    {"mouseMoveNoDy", R"({"type":"mouse_move","dx":1.5})", {}, WireError::malformed},
    {"mouseMoveDxString", R"({"type":"mouse_move","dx":"1","dy":0})", {}, WireError::malformed},
    {"mouseMoveDxBoolean", R"({"type":"mouse_move","dx":true,"dy":0})", {}, WireError::malformed},
    {"mouseMoveDyNull", R"({"type":"mouse_move","dx":0,"dy":null})", {}, WireError::malformed},
    {"hugeDeltaIsNotRangeChecked",
     R"({"type":"scroll","dx":1e300,"dy":-0.25})",
     CM::scroll(1e300, -0.25),
     {}},
    {"click", R"({"type":"mouse_click","button":"left"})", CM::mouseClick(MouseButton::left), {}},
    {"clickCapitals", R"({"type":"mouse_click","button":"LEFT"})", {}, WireError::invalidValue},
    {"clickButtonNumber", R"({"type":"mouse_click","button":0})", {}, WireError::malformed},
    {"doubleClick",
     R"({"type":"mouse_double_click","button":"right"})",
     CM::mouseDoubleClick(MouseButton::right),
     {}},
    {"down", R"({"type":"mouse_down","button":"middle"})", CM::mouseDown(MouseButton::middle), {}},
    {"up", R"({"type":"mouse_up","button":"middle"})", CM::mouseUp(MouseButton::middle), {}},
    {"upNoButton", R"({"type":"mouse_up"})", {}, WireError::malformed},
    {"keyPress", R"({"type":"key_press","key":"mission_control"})", CM::keyPress("mission_control"), {}},
    {"keyPressEmpty", R"({"type":"key_press","key":""})", CM::keyPress(""), {}},
    {"keyCombo", R"({"type":"key_combo","keys":["cmd","tab"]})", CM::keyCombo({"cmd", "tab"}), {}},
    {"keyComboEmpty", R"({"type":"key_combo","keys":[]})", CM::keyCombo({}), {}},
    {"keyComboNumberInside", R"({"type":"key_combo","keys":["cmd",1]})", {}, WireError::malformed},
    {"keyComboString", R"({"type":"key_combo","keys":"cmd"})", {}, WireError::malformed},
    {"textInput",
     R"({"type":"text_input","text":"h\u00e9\n\ud83d\ude00"})",
     CM::textInput("h\xC3\xA9\n\xF0\x9F\x98\x80"),
     {}},
    {"media", R"({"type":"media","action":"volume_down"})", CM::media(MediaAction::volumeDown), {}},
    {"mediaUnknownAction", R"({"type":"media","action":"stop"})", {}, WireError::invalidValue},
    {"clipboard", R"({"type":"clipboard_sync","text":"a/b"})", CM::clipboardSync("a/b"), {}},
    {"clipboardNoText", R"({"type":"clipboard_sync","txt":"a"})", {}, WireError::malformed},
    {"confirm", R"({"type":"confirm"})", CM::confirm(), {}},
    {"takeover", R"({"type":"takeover"})", CM::takeover(), {}},
    {"pingWithExtraKey", R"({"type":"ping","x":1})", CM::ping(), {}},
    {"pings", R"({"type":"pings"})", {}, WireError::unknownType},
    {"unknownTypeBeatsBadFields", R"({"type":"mouse_mov","dx":"x"})", {}, WireError::unknownType},
    {"typeCapitalised", R"({"type":"Ping"})", {}, WireError::unknownType},
    {"typeNumber", R"({"type":3})", {}, WireError::malformed},
    {"typeNull", R"({"type":null})", {}, WireError::malformed},
    {"emptyObject", "{}", {}, WireError::malformed},
    {"emptyArray", "[]", {}, WireError::malformed},
    {"bareString", R"("ping")", {}, WireError::malformed},
    {"bareNumber", "1", {}, WireError::malformed},
    {"literal", "true", {}, WireError::malformed},
    {"empty", "", {}, WireError::malformed},
    {"notJson", "ping", {}, WireError::malformed},
    {"truncated", R"({"type":"ping")", {}, WireError::malformed},
    {"trailingGarbage", R"({"type":"ping"}x)", {}, WireError::malformed},
    {"twoObjects", R"({"type":"ping"}{"type":"ping"})", {}, WireError::malformed},
    {"comment", R"({"type":"ping"/*x*/})", {}, WireError::malformed},
    {"invalidUtf8InString", "{\"type\":\"text_input\",\"text\":\"a\xFF\"}", {}, WireError::malformed},
    {"invalidUtf8InKey", "{\"type\":\"ping\",\"\xC0\x80\":1}", {}, WireError::malformed},
    {"loneSurrogateBytes", "{\"type\":\"text_input\",\"text\":\"\xED\xA0\x80\"}", {}, WireError::malformed},
    {"truncatedSequence", "{\"type\":\"text_input\",\"text\":\"\xE2\x82\"}", {}, WireError::malformed},
    {"invalidUtf8Outside", "\xFE{\"type\":\"ping\"}", {}, WireError::malformed},
    {"nulInside", std::string("{\"type\":\"ping\"\0}", 16), {}, WireError::malformed},
    // The parser ends the text at a NUL: what stood before it must not pass for the message.
    {"nulThenJunk", std::string(R"({"type":"ping"})") + '\0' + "junk", {}, WireError::malformed},
    {"nulAtTheEnd", std::string(R"({"type":"mouse_move","dx":1,"dy":2})") + '\0', {}, WireError::malformed},
    {"nulThenBrace",
     std::string(R"({"type":"key_combo","keys":["cmd"]})") + '\0' + "{",
     {},
     WireError::malformed},
};
INSTANTIATE_TEST_SUITE_P(Table, ControlDecode, testing::ValuesIn(kControlCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ControlDecode, DeepNestingIsRefusedOrIgnoredWithoutCrashing) {
    const std::string open(100000, '[');
    EXPECT_EQ(errorOf([&] { (void)ControlMessage::decode(open); }), WireError::malformed);
    const std::string nested = R"({"type":"ping","x":)" + open + std::string(100000, ']') + "}";
    EXPECT_EQ(ControlMessage::decode(nested), ControlMessage::ping());
}

TEST(ControlDecode, EveryByteValueAloneIsAnErrorNotACrash) {
    for (int b = 0; b < 256; ++b) {
        const std::string text =
            "{\"type\":\"text_input\",\"text\":\"" + std::string(1, static_cast<char>(b)) + "\"}";
        const bool valid = b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
        EXPECT_EQ(errorOf([&] { (void)ControlMessage::decode(text); }).has_value(), !valid) << b;
    }
}

struct MacCase {
    const char* name;
    std::string json;
    std::optional<MacMessage> value;
    std::optional<WireError::Kind> error;
};

class MacMessageDecode : public testing::TestWithParam<MacCase> {};

TEST_P(MacMessageDecode, Table) {
    const MacCase& c = GetParam();
    std::optional<MacMessage> got;
    const auto error = errorOf([&] { got = MacMessage::decode(c.json); });
    EXPECT_EQ(error, c.error) << c.json;
    EXPECT_EQ(got, c.value) << c.json;
}

using MM = MacMessage;
const MacCase kMacCases[] = {
    {"connected", R"({"os":"macos","type":"connected","name":"Desk"})", MM::connected("Desk", "macos"), {}},
    {"connectedNameBeforeOs", R"({"type":"connected","os":1})", {}, WireError::malformed},
    {"approved", R"({"type":"pair_result","approved":true,"reason":null})", MM::pairResult(true), {}},
    {"approvedNoReasonKey", R"({"type":"pair_result","approved":true})", MM::pairResult(true), {}},
    {"denied",
     R"({"type":"pair_result","approved":false,"reason":"denied"})",
     MM::pairResult(false, "denied"),
     {}},
    {"approvedNumber", R"({"type":"pair_result","approved":1})", {}, WireError::malformed},
    {"approvedMissing", R"({"type":"pair_result","reason":"denied"})", {}, WireError::malformed},
    {"reasonNumber", R"({"type":"pair_result","approved":false,"reason":5})", {}, WireError::malformed},
    {"busy", R"({"type":"busy","holder":"Ann"})", MM::busy("Ann"), {}},
    {"errorWithMin",
     R"({"type":"error","code":"version_mismatch","min":1})",
     MM::error(ErrorCode::versionMismatch, 1),
     {}},
    {"errorMinString", R"({"type":"error","code":"c","min":"x"})", MM::error("c"), {}},
    {"errorMinBoolean", R"({"type":"error","code":"c","min":true})", MM::error("c"), {}},
    {"errorMinNull", R"({"type":"error","code":"c","min":null})", MM::error("c"), {}},
    {"errorMinFraction", R"({"type":"error","code":"c","min":-3.7})", MM::error("c", -3), {}},
    {"errorNoCode", R"({"type":"error","min":1})", {}, WireError::malformed},
    {"clipboard", R"({"type":"clipboard_sync","text":"x"})", MM::clipboardSync("x"), {}},
    {"pong", R"({"type":"pong"})", MM::pong(), {}},
    {"permissionOk", R"({"type":"mac_permission_ok","x":null})", MM::macPermissionOk(), {}},
    {"phoneMessageType", R"({"type":"ping"})", {}, WireError::unknownType},
    {"array", "[]", {}, WireError::malformed},
    {"nulThenJunk", std::string(R"({"type":"pong"})") + '\0' + "junk", {}, WireError::malformed},
};
INSTANTIATE_TEST_SUITE_P(Table, MacMessageDecode, testing::ValuesIn(kMacCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WireError, ComparesAndHashesByKind) {
    EXPECT_EQ(WireError(WireError::malformed), WireError::malformed);
    EXPECT_NE(WireError(WireError::malformed), WireError::invalidValue);
    EXPECT_EQ(std::hash<WireError>{}(WireError::unknownType),
              std::hash<WireError>{}(WireError(WireError::unknownType)));
}

}  // namespace
}  // namespace vantorel
