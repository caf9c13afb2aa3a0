// The phone's identity file and the pairing URL of the desktop's QR code.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "phone/pairing_url.hpp"
#include "phone/phone_identity.hpp"
#include "vantorel/handshake.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "phone-identity-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(PhoneIdentity, IsCreatedPrivateAndReusedAfterwards) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "new" / "folders" / "identity";

    const PhoneIdentity created = PhoneIdentity::loadOrCreate(file);
    EXPECT_TRUE(created.wasCreated());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(file), PhoneIdentity::fileBytes);
    // Only the key is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    const PhoneIdentity again = PhoneIdentity::loadOrCreate(file);
    EXPECT_FALSE(again.wasCreated());
    EXPECT_EQ(again.publicKey(), created.publicKey());
    EXPECT_EQ(PhoneIdentity::load(file).publicKey(), created.publicKey());
    EXPECT_EQ(created.deviceId(), Handshake::macId(created.publicKey()));
}

TEST(PhoneIdentity, RefusesAMissingOrDamagedFile) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "identity";
    try {
        (void)PhoneIdentity::load(file);
        FAIL() << "a missing file loaded";
    } catch (const PhoneIdentityError& e) {
        EXPECT_EQ(e.kind(), PhoneIdentityError::missing);
    }
    EXPECT_FALSE(fs::exists(file)) << "load must not create";

    for (const std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'k');
        try {
            (void)PhoneIdentity::loadOrCreate(file);
            FAIL() << "a file of " << size << " bytes loaded";
        } catch (const PhoneIdentityError& e) {
            EXPECT_EQ(e.kind(), PhoneIdentityError::corrupt) << size;
        }
        // A damaged key is never replaced: the desktop may still know it.
        EXPECT_EQ(fs::file_size(file), size);
    }
}

TEST(PhoneIdentity, RemembersThePairedDesktopsBesideTheKey) {
    TemporaryFolder folder;
    const PhoneIdentity identity = PhoneIdentity::loadOrCreate(folder.path() / "identity");
    EXPECT_TRUE(identity.pairedDesktops().empty());

    identity.rememberDesktop("0123456789abcdef");
    identity.rememberDesktop("fedcba9876543210");
    identity.rememberDesktop("0123456789abcdef");
    identity.rememberDesktop("../../etc/passwd");  // not an id: not stored
    EXPECT_EQ(identity.pairedDesktops(), (std::vector<std::string>{"0123456789abcdef", "fedcba9876543210"}));
    EXPECT_EQ(identity.desktopsPath(), folder.path() / "identity.desktops");
    EXPECT_EQ(modeOf(identity.desktopsPath()), 0600u);

    // A line that is not an id is skipped, not trusted.
    std::ofstream(identity.desktopsPath(), std::ios::app) << "garbage\nABCDEF0123456789\n";
    EXPECT_EQ(identity.pairedDesktops().size(), 2u);
}

TEST(PhoneIdentity, DefaultPathFollowsXdgDataHome) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> data = savedData ? std::optional<std::string>(savedData) : std::nullopt;
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;

    ::setenv("HOME", "/home/ann", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(PhoneIdentity::defaultPath(), fs::path("/data/vantorel-phone/identity"));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(PhoneIdentity::defaultPath(), fs::path("/home/ann/.local/share/vantorel-phone/identity"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(PhoneIdentity::defaultPath(), fs::path("/home/ann/.local/share/vantorel-phone/identity"));

    if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1);
    if (home) ::setenv("HOME", home->c_str(), 1);
}

struct UrlCase {
    const char* name;
    const char* text;
    bool urlOnly;  // parse() rather than parseAddress()
    std::optional<PairingUrlError::Kind> error;
    const char* host = "";
    std::uint16_t port = 0;
    const char* macId = nullptr;
};

const UrlCase kUrlCases[] = {
    {"Url", "vantorel://192.168.1.20:8765?id=0123456789abcdef", true, {}, "192.168.1.20", 8765,
     "0123456789abcdef"},
    {"UrlOtherPortSlashUpperId", "VANTOREL://10.0.0.7:40123/?id=0123456789ABCDEF&v=1", true, {}, "10.0.0.7",
     40123, "0123456789abcdef"},
    {"UrlWithoutPort", "vantorel://desk.local?id=0123456789abcdef", true, {}, "desk.local", 8765,
     "0123456789abcdef"},
    {"UrlPortZero", "vantorel://192.168.1.20:0?id=0123456789abcdef", true, PairingUrlError::badPort},
    {"UrlPortTooLarge", "vantorel://192.168.1.20:65536?id=0123456789abcdef", true, PairingUrlError::badPort},
    {"UrlPortNotDecimal", "vantorel://192.168.1.20:87a5?id=0123456789abcdef", true, PairingUrlError::badPort},
    {"UrlPortEmpty", "vantorel://192.168.1.20:?id=0123456789abcdef", true, PairingUrlError::badPort},
    {"UrlNoQuery", "vantorel://192.168.1.20:8765", true, PairingUrlError::missingId},
    {"UrlOtherKeyOnly", "vantorel://192.168.1.20:8765?v=1", true, PairingUrlError::missingId},
    {"UrlIdShort", "vantorel://192.168.1.20:8765?id=0123456789abcde", true, PairingUrlError::badId},
    {"UrlIdLong", "vantorel://192.168.1.20:8765?id=0123456789abcdef0", true, PairingUrlError::badId},
    {"UrlIdNotHex", "vantorel://192.168.1.20:8765?id=0123456789abcdeg", true, PairingUrlError::badId},
    {"UrlIdTwice", "vantorel://h:8765?id=0123456789abcdef&id=0123456789abcdef", true, PairingUrlError::badId},
    {"UrlOtherScheme", "ws://192.168.1.20:8765?id=0123456789abcdef", true, PairingUrlError::malformed},
    {"UrlPath", "vantorel://192.168.1.20:8765/pair?id=0123456789abcdef", true, PairingUrlError::malformed},
    {"UrlNoHost", "vantorel://:8765?id=0123456789abcdef", true, PairingUrlError::badHost},
    {"UrlBadHost", "vantorel://de sk:8765?id=0123456789abcdef", true, PairingUrlError::badHost},
    {"AddressUrl", "vantorel://192.168.1.20:8765?id=0123456789abcdef", false, {}, "192.168.1.20", 8765,
     "0123456789abcdef"},
    {"AddressHostPort", "desk.local:9000", false, {}, "desk.local", 9000},
    {"AddressHostOnly", "192.168.1.20", false, {}, "192.168.1.20", 8765},
    {"AddressIpv6", "[::1]:8766", false, {}, "::1", 8766},
    {"AddressIpv6WithoutBrackets", "::1", false, PairingUrlError::badHost},
    {"AddressBadPort", "desk:99999", false, PairingUrlError::badPort},
    {"AddressOtherScheme", "http://desk:80", false, PairingUrlError::malformed},
};

class PairingUrlTable : public testing::TestWithParam<UrlCase> {};

TEST_P(PairingUrlTable, ParsesOrRefuses) {
    const UrlCase& c = GetParam();
    try {
        const PairingUrl url = c.urlOnly ? PairingUrl::parse(c.text) : PairingUrl::parseAddress(c.text);
        ASSERT_FALSE(c.error) << "accepted " << c.text;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.macId, c.macId ? std::optional<std::string>(c.macId) : std::nullopt);
        // What toString writes reads back the same.
        EXPECT_EQ(PairingUrl::parseAddress(url.toString()), url);
    } catch (const PairingUrlError& e) {
        ASSERT_TRUE(c.error) << "refused " << c.text;
        EXPECT_EQ(e.kind(), *c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairingUrlTable, testing::ValuesIn(kUrlCases),
                         [](const testing::TestParamInfo<UrlCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vantorel
