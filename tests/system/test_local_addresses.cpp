// The pairing address as the real kernel reports it: each row builds its interfaces and routes in a
// network namespace of its own (root only; elsewhere the test skips), with a sysfs mounted for that
// namespace so that the link types are its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/local_addresses.hpp"

namespace vantorel {
namespace {

struct Row {
    const char* name;
    const char* setup;  // shell commands run inside the namespace
    const char* expected;
    const char* expectedRouteSource;  // "" for none
};

// Interface kinds this kernel offers everywhere (veth, bridge, tun) under the names that matter.
const Row kRows[] = {
    {"OnlyVeth0", "ip link add veth0 type veth peer name p0 && ip addr add 192.168.1.40/24 dev veth0 && "
                  "ip link set veth0 up",
     "192.168.1.40", ""},
    {"OnlyBr0", "ip link add br0 type bridge && ip addr add 192.168.1.41/24 dev br0 && ip link set br0 up",
     "192.168.1.41", ""},
    {"Bond0BeforeDocker0",
     "ip link add docker0 type bridge && ip addr add 172.17.0.1/16 dev docker0 && ip link set docker0 up && "
     "ip link add bond0 type veth peer name p0 && ip addr add 10.20.0.4/24 dev bond0 && ip link set bond0 up",
     "10.20.0.4", ""},
    {"OnlyUsb0", "ip link add usb0 type veth peer name p0 && ip addr add 192.168.42.129/24 dev usb0 && "
                 "ip link set usb0 up",
     "192.168.42.129", ""},
    {"DefaultRouteBeatsListOrder",
     "ip link add eth0 type veth peer name p0 && ip addr add 10.0.0.5/24 dev eth0 && ip link set eth0 up && "
     "ip link add wlan0 type veth peer name p1 && ip addr add 192.168.1.30/24 dev wlan0 && "
     "ip link set wlan0 up && ip link set p1 up && ip route add default via 192.168.1.1",
     "192.168.1.30", "192.168.1.30"},
    // An OpenVPN-style full tunnel: two half-default routes through a tun device named vpn0 (so that only its flags and link type tell) override the LAN's.
    {"FullTunnelVpn",
     "ip link add eth0 type veth peer name p0 && ip addr add 192.168.1.30/24 dev eth0 && "
     "ip link set eth0 up && ip link set p0 up && ip route add default via 192.168.1.1 && "
     "ip tuntap add vpn0 mode tun && ip addr add 10.8.0.6/24 dev vpn0 && ip link set vpn0 up && "
     "ip route add 0.0.0.0/1 dev vpn0 && ip route add 128.0.0.0/1 dev vpn0",
     "192.168.1.30", "10.8.0.6"},
};

// Runs in a forked child: a new network and mount namespace, the row's set-up, then the answer.
// The namespace's own sysfs is mounted over /sys once that mount is private to the child, which
// needs /sys to be a mount point but not / (inside a chroot, / is none and cannot be made private).
std::string inNamespace(const Row& row, std::string& routeSource) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/sys", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            out = "skip";
        } else {
            const std::string setup = std::string("ip link set lo up && ") + row.setup + " >/dev/null 2>&1";
            if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 || std::system(setup.c_str()) != 0) {
                out = "setup failed";
            } else {
                const auto chosen =
                    PairingAddress::best(LocalAddresses::interfaces(), LocalAddresses::defaultRouteSource());
                out = chosen.value_or("none") + "\n" + LocalAddresses::defaultRouteSource().value_or("");
            }
        }
        [[maybe_unused]] auto written = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    std::array<char, 256> buffer{};
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;)
        answer.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    const auto newline = answer.find('\n');
    if (newline == std::string::npos) return answer;
    routeSource = answer.substr(newline + 1);
    return answer.substr(0, newline);
}

class LocalAddressesTest : public ::testing::TestWithParam<Row> {};

TEST_P(LocalAddressesTest, FindsTheAddressThePhoneCanReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    std::string routeSource;
    const std::string chosen = inNamespace(GetParam(), routeSource);
    if (chosen == "skip") GTEST_SKIP() << "no network namespace with a private /sys can be made here";
    EXPECT_EQ(chosen, GetParam().expected);
    EXPECT_EQ(routeSource, GetParam().expectedRouteSource);
}

INSTANTIATE_TEST_SUITE_P(Rows, LocalAddressesTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LocalAddresses, ListsNoLoopbackAddress) {
    for (const auto& c : LocalAddresses::interfaces()) {
        EXPECT_FALSE(c.ip.starts_with("127.")) << c.name;
        EXPECT_FALSE(c.name.empty());
    }
}

}  // namespace
}  // namespace vantorel
