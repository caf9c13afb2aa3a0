#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vantorel/base64.hpp"

namespace vantorel {
namespace {

Bytes bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
        EXPECT_EQ(base64DecodeCanonical(encoded), bytes(plain)) << encoded;
    }
    EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, StrictDecodingRefusesEverythingButPaddedStandardText) {
    const char* refused[] = {
        "Zg",    "Zg=",   "Zm9",    "Z===",     "====", "Zg==Zg==", "Zm=v",        "Zm8=\n",
        " Zm8=", "Zm 8=", "Zm8\n=", "Zm9v\r\n", "Zm-_", "Zm8.",     "\xC3\xA9Zm9", "A",
    };
    for (const char* text : refused) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
        EXPECT_EQ(base64DecodeCanonical(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64Decode(std::string_view("Zg==\0\0\0\0", 8)), std::nullopt);
}

TEST(Base64, SpareBitsAreRefusedOnlyByTheCanonicalDecoder) {
    for (const char* text : {"Zh==", "Zm9=", "Zm+=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB="}) {
        EXPECT_TRUE(base64Decode(text).has_value()) << text;
        EXPECT_EQ(base64DecodeCanonical(text), std::nullopt) << text;
    }
}

TEST(Base64, LargeInputsCrossInternalBlocks) {
    Bytes data(7 * 1024 * 1024 + 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const std::string text = base64Encode(data);
    ASSERT_EQ(text.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(base64DecodeCanonical(text), data);
}

}  // namespace
}  // namespace vantorel
