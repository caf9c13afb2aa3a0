#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/pairing_address.hpp"

namespace vantorel {

// What the system says about this computer's IPv4 addresses, for PairingAddress::best.
namespace LocalAddresses {

// The IPv4 addresses of the interfaces that are up and not loopback, in enumeration order
// (getifaddrs), each marked as a tunnel when its interface is point-to-point (IFF_POINTOPOINT) or
// its link type under `sysClassNet` (/sys/class/net/<name>/type) is not an Ethernet-like one: tun
// and WireGuard (none), PPP, IP-in-IP, SIT, GRE. Empty when the enumeration fails.
std::vector<PairingAddress::Candidate> interfaces(
    const std::filesystem::path& sysClassNet = "/sys/class/net");

// The source address of the route towards the wider network, found by connecting an unbound UDP
// socket to a public address: connect() on UDP only asks the kernel to pick the route and source
// (policy rules and a VPN's routes included) and sends no packet. nullopt without such a route.
std::optional<std::string> defaultRouteSource();

}  // namespace LocalAddresses

// PairingAddress::best over the current interfaces and default route; nullopt when there is no
// usable address. Reads the system each call (cheap: two system calls and a few small files).
std::optional<std::string> currentPairingAddress();

}  // namespace vantorel
