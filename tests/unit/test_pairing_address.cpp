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
    std::optional<std::string> defaultRouteSource;
    std::optional<std::string> expected;
};

Candidate tunnel(const char* name, const char* ip) {
    return Candidate{name, ip, true};
}

const BestCase kBestCases[] = {
    // The default route's source wins when it is private and not a tunnel's.
    {"DefaultRouteSourceWins",
     {{"eth0", "10.0.0.5"}, {"wlp2s0", "192.168.1.30"}}, "192.168.1.30", "192.168.1.30"},
    {"DefaultRouteOnABridgeWins", {{"eth0", "10.0.0.5"}, {"br0", "192.168.1.2"}}, "192.168.1.2",
     "192.168.1.2"},
    // A full-tunnel VPN takes the default route: its address is another network's.
    {"FullTunnelVpnIsSkipped",
     {{"wlp2s0", "192.168.1.30"}, tunnel("wg0", "10.64.0.2")}, "10.64.0.2", "192.168.1.30"},
    {"OpenVpnTunIsSkipped", {tunnel("tun0", "10.8.0.6"), {"enp3s0", "172.16.4.9"}}, "10.8.0.6",
     "172.16.4.9"},
    {"PppIsSkipped", {tunnel("ppp0", "10.112.0.1"), {"usb0", "192.168.42.10"}}, "10.112.0.1",
     "192.168.42.10"},
    {"OnlyATunnelGivesNothing", {tunnel("tun0", "10.8.0.6")}, "10.8.0.6", std::nullopt},
    {"PublicDefaultRouteSourceFallsBack", {{"eth0", "198.51.100.4"}, {"eth1", "10.1.1.1"}},
     "198.51.100.4", "10.1.1.1"},
    {"SourceOfNoListedInterfaceFallsBack", {{"eth0", "10.1.1.1"}}, "10.9.9.9", "10.1.1.1"},
    // Without a usable default route: any private address, virtual bridges last.
    {"OnlyVeth", {{"veth0", "192.168.1.40"}}, std::nullopt, "192.168.1.40"},
    {"OnlyBr0", {{"br0", "192.168.1.41"}}, std::nullopt, "192.168.1.41"},
    {"OnlyBond0", {{"bond0", "10.20.0.4"}}, std::nullopt, "10.20.0.4"},
    {"OnlyUsb0", {{"usb0", "192.168.42.129"}}, std::nullopt, "192.168.42.129"},
    {"ContainerBridgesLast",
     {{"docker0", "172.17.0.1"}, {"virbr0", "192.168.122.1"}, {"br-1a2b3c", "172.18.0.1"},
      {"bond0", "10.20.0.4"}},
     std::nullopt, "10.20.0.4"},
    {"OnlyContainerBridges", {{"docker0", "172.17.0.1"}, {"lxcbr0", "10.0.3.1"}}, std::nullopt,
     "172.17.0.1"},
    {"EthernetNamesBreakTies", {{"br0", "192.168.1.41"}, {"enp3s0", "192.168.1.42"}}, std::nullopt,
     "192.168.1.42"},
    {"FirstListedAmongEquals", {{"eth0", "10.0.0.1"}, {"wlan0", "10.0.0.2"}}, std::nullopt, "10.0.0.1"},
    {"PrivateOnABridgeBeatsPublicOnEthernet", {{"eth0", "198.51.100.2"}, {"virbr0", "192.168.122.1"}},
     std::nullopt, "192.168.122.1"},
    {"PublicIsTheLastResort", {tunnel("tun0", "10.8.0.2"), {"eth3", "198.51.100.7"}}, std::nullopt,
     "198.51.100.7"},
    {"LinkLocalIsSkipped", {{"eth0", "169.254.3.4"}}, "169.254.3.4", std::nullopt},
    {"LinkLocalLosesEvenToPublic", {{"eth0", "169.254.3.4"}, {"eth2", "198.51.100.7"}}, std::nullopt,
     "198.51.100.7"},
    {"NothingToChooseFrom", {}, std::nullopt, std::nullopt},
};

class PairingAddressBestTest : public ::testing::TestWithParam<BestCase> {};

TEST_P(PairingAddressBestTest, ChoosesTheAdvertisedAddress) {
    EXPECT_EQ(PairingAddress::best(GetParam().candidates, GetParam().defaultRouteSource),
              GetParam().expected);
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
