#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/update_check.hpp"

namespace vantorel {
namespace {

using UpdateCheck::isNewer;
using UpdateCheck::versionComponents;

TEST(UpdateCheckVersion, ComparesNumberByNumber) {
    const struct {
        const char* remote;
        const char* current;
        bool newer;
    } rows[] = {
        {"1.10", "1.9", true},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"2", "10", false},
        {"10", "2", true},
        {"1.02", "1.1", true},  // leading zeros are allowed: 02 is 2
        {"0.1.0", "0.1.0", false},
        {"1.0", "1.0.0.1", false},
        {"9223372036854775807", "9223372036854775806", true},
        // Anything but dotted decimal on either side is never newer.
        {"1.2-beta", "1.0", false},
        {"v1.2", "1.0", false},
        {"1..2", "1.0", false},
        {"1.2.", "1.0", false},
        {".1.2", "1.0", false},
        {" 1.2", "1.0", false},
        {"", "1.0", false},
        {"2.0", "", false},
        {"2.0", "1.0-dev", false},
        {"+2.0", "1.0", false},
        {"9223372036854775808", "1.0", false},  // does not fit in 64 bits
        {"\u0661.0", "0.1", false},             // Arabic-Indic digit one
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isNewer(row.remote, row.current), row.newer) << row.remote << " vs " << row.current;
    }
}

TEST(UpdateCheckVersion, ReadsComponents) {
    EXPECT_EQ(versionComponents("2.0.1"), (std::vector<std::int64_t>{2, 0, 1}));
    EXPECT_EQ(versionComponents("007"), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(versionComponents("1.-2"), std::nullopt);
    EXPECT_EQ(versionComponents("."), std::nullopt);
}

std::string manifest(const std::string& version, const std::string& url) {
    return nlohmann::json{{"mac", {{"version", version}, {"url", url}, {"notes", "ignored"}}}, {"linux", 1}}
        .dump();
}

TEST(UpdateCheckParse, ReadsTheMacEntry) {
    const UpdateCheck::Manifest m = UpdateCheck::parse(manifest("9.9", "https://example.com/download"));
    EXPECT_EQ(m.version, "9.9");
    EXPECT_EQ(m.url, "https://example.com/download");

    const std::string body = manifest("01.2", "HTTPS://Example.com:8443/get?x=1#top");
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    EXPECT_EQ(UpdateCheck::parse(bytes),
              (UpdateCheck::Manifest{"01.2", "HTTPS://Example.com:8443/get?x=1#top"}));
    EXPECT_EQ(UpdateCheck::parse(manifest("1", "https://user@[2001:db8::1]/")).url,
              "https://user@[2001:db8::1]/");
}

TEST(UpdateCheckParse, RefusesStructuralProblems) {
    const std::string refused[] = {
        "[]",
        "{}",
        "\"mac\"",
        R"({"mac": []})",
        R"({"mac": {"url": "https://example.com/"}})",
        R"({"mac": {"version": 2, "url": "https://example.com/"}})",
        R"({"mac": {"version": "2.0"}})",
        R"({"mac": {"version": "2.0", "url": null}})",
        manifest("2.0-beta", "https://example.com/"),
        manifest("", "https://example.com/"),
        manifest("2.0", "http://example.com/"),
        manifest("2.0", "https:///no-host"),
        manifest("2.0", "https:example.com"),
        manifest("2.0", "https://"),
        manifest("2.0", "https://:443/"),
        manifest("2.0", "ftp://example.com/"),
        manifest("2.0", "example.com/download"),
        manifest("2.0", "https://exa mple.com/"),
        manifest("2.0", "https://example.com/%zz"),
        manifest("2.0", "https://example.com:port/"),
        manifest("2.0", ""),
    };
    for (const std::string& body : refused) {
        EXPECT_THROW(UpdateCheck::parse(body), UpdateCheck::ParseError) << body;
    }
}

TEST(UpdateCheckParse, TextThatIsNotJSONThrowsTheParsersError) {
    EXPECT_THROW(UpdateCheck::parse(std::string_view("")), nlohmann::json::parse_error);
    EXPECT_THROW(UpdateCheck::parse(std::string_view("<html>")), nlohmann::json::parse_error);
    EXPECT_THROW(UpdateCheck::parse(std::string_view(R"({"mac": {)")), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace vantorel
