#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantorel/handshake.hpp"
#include "vantorel/pairing_address.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel {
namespace {

using PairingAddress::Candidate;

struct BestCase {
    const char* name;
    std::vector<Candidate> candidates;
    std::optional<std::string> expected;
};

const BestCase kBestCases[] = {
    {"En0WinsWhereverItIsListed", {{"en1", "192.168.1.5"}, {"en0", "10.0.0.7"}}, "10.0.0.7"},
    {"PrivateOnAnyInterfaceBeatsPublicOnEn1", {{"en5", "192.168.1.5"}, {"en1", "100.64.0.3"}}, "192.168.1.5"},
    {"En1BeatsOtherInterfacesListedEarlier", {{"en5", "192.168.1.5"}, {"en1", "192.168.1.6"}}, "192.168.1.6"},
    {"FirstEn1WinsAmongEn1", {{"en1", "10.0.0.1"}, {"en1", "10.0.0.2"}}, "10.0.0.1"},
    {"PrivateEn0BeatsPublicEn0", {{"en0", "198.51.100.4"}, {"en0", "172.20.1.1"}}, "172.20.1.1"},
    {"FirstOfTwoEn0Wins", {{"en0", "10.0.0.3"}, {"en0", "10.0.0.4"}}, "10.0.0.3"},
    {"PublicIsTheLastResort", {{"utun3", "10.8.0.2"}, {"en3", "198.51.100.7"}}, "198.51.100.7"},
    {"LinkLocalIsSkipped", {{"en0", "169.254.3.4"}}, std::nullopt},
    {"LinkLocalLosesEvenToPublic", {{"en0", "169.254.3.4"}, {"en2", "198.51.100.7"}}, "198.51.100.7"},
    {"TunnelsAndBridgesAreNotOffered", {{"utun3", "10.8.0.2"}, {"bridge100", "192.168.2.1"}}, std::nullopt},
    {"NothingToChooseFrom", {}, std::nullopt},
    // Linux names: Ethernet and Wi-Fi interfaces are offered, virtual ones are not.
    {"LinuxWifi", {{"docker0", "172.17.0.1"}, {"wlp2s0", "192.168.1.30"}}, "192.168.1.30"},
    {"LinuxEthernetOldStyle", {{"virbr0", "192.168.122.1"}, {"eth0", "10.1.2.3"}}, "10.1.2.3"},
    {"LinuxPredictableEthernet", {{"tun0", "10.8.0.2"}, {"enp3s0", "192.168.0.9"}}, "192.168.0.9"},
    {"LinuxWlanFirstPrivateWins", {{"wlan0", "192.168.1.31"}, {"eth1", "10.0.0.31"}}, "192.168.1.31"},
    {"LinuxPrivateBeatsPublic", {{"eth0", "198.51.100.2"}, {"wlan0", "192.168.1.32"}}, "192.168.1.32"},
    {"LinuxLinkLocalSkipped", {{"eth0", "169.254.10.1"}}, std::nullopt},
    {"MacEn1StillBeatsLinuxNames", {{"eth0", "10.0.0.1"}, {"en1", "10.0.0.2"}}, "10.0.0.2"},
};

class PairingAddressBestTest : public ::testing::TestWithParam<BestCase> {};

TEST_P(PairingAddressBestTest, ChoosesTheAdvertisedAddress) {
    EXPECT_EQ(PairingAddress::best(GetParam().candidates), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PairingAddressBestTest, ::testing::ValuesIn(kBestCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PairingAddressTest, RecognisesPrivateRanges) {
    const struct {
        const char* ip;
        bool isPrivate;
    } rows[] = {
        {"10.0.0.1", true},     {"10.255.255.255", true},  {"172.16.0.9", true},
        {"172.31.255.1", true}, {"192.168.0.1", true},     {"172.15.0.9", false},
        {"172.32.0.9", false},  {"192.169.0.1", false},    {"11.0.0.1", false},
        {"100.64.0.3", false},  {"169.254.3.4", false},    {"10.0.0", false},
        {"10.0.0.256", false},  {"10.0.0.1.5", false},     {"", false},
        {"10.0.0.-1", false},   {"010.000.000.001", true},  // leading zeros still read as decimal
        {"..10.0.0.1..", true},                             // empty pieces are dropped, not counted
    };
    for (const auto& row : rows) EXPECT_EQ(PairingAddress::isRFC1918(row.ip), row.isPrivate) << row.ip;
}

TEST(PairingAddressTest, CandidatesAreUpNonLoopbackIPv4) {
    const std::vector<Candidate> candidates = PairingAddress::interfaceCandidates();
    for (const Candidate& c : candidates) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, c.ip.c_str(), &parsed), 1) << c.name << " " << c.ip;
        EXPECT_FALSE(c.ip.starts_with("127.")) << c.name;
        EXPECT_FALSE(c.name.empty());
    }
    EXPECT_EQ(currentPairingAddress(), PairingAddress::best(candidates));
}

TEST(PairingURLTest, JoinsAddressPortAndIdentifier) {
    EXPECT_EQ(pairingURL("192.168.1.20", 8765, "0123456789abcdef"),
              "vantorel://192.168.1.20:8765?id=0123456789abcdef");
    EXPECT_EQ(pairingURL("10.0.0.7", 40123, "0123456789abcdef"),
              "vantorel://10.0.0.7:40123?id=0123456789abcdef");
    EXPECT_EQ(pairingURL("10.0.0.7", 80, "x"), "vantorel://10.0.0.7:80?id=x");
}

TEST(PairingURLTest, CarriesTheIdentifierOfTheStaticKey) {
    // The RFC 7748 test public key; its id is the first 8 bytes of its SHA-256 digest.
    const X25519PublicKey key(X25519PublicKey::Raw{
        0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d, 0xdc, 0xb4, 0x3e, 0xf7, 0x5a,
        0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38, 0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a});
    EXPECT_EQ(pairingURL("192.168.1.20", 8765, Handshake::macId(key)),
              "vantorel://192.168.1.20:8765?id=300c9c9603b92a4b");
}

}  // namespace
}  // namespace vantorel
