#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Which local IPv4 address the pairing QR code advertises: the one a phone on the same local
// network can reach. A pure choice over what the system reports (app/platform reads it).
namespace PairingAddress {

// One IPv4 address of an interface that is up and not loopback, in the order the system
// enumerates them.
struct Candidate {
    std::string name;  // interface name, e.g. eth0, enp3s0, wlp2s0, br0, tun0
    std::string ip;    // numeric address text, e.g. 192.168.1.20
    // A point-to-point or tunnel interface (tun, WireGuard, PPP, IP-in-IP, GRE...): what lies
    // behind it is another network, never the phone's.
    bool tunnel = false;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Whether an interface name is of the Ethernet or Wi-Fi kind: "en" (systemd's predictable names
// such as enp3s0), "eth" or "wl" (wlan0, wlp2s0). Only a tie-break between equal candidates.
bool isEthernetLike(std::string_view name);

// Whether an interface name is one that container and virtual machine managers create for their
// guests (docker0, br-1a2b..., virbr0, veth1234, lxcbr0, vboxnet0, ...): the host's address on
// them is reachable from the guests only, so they come after every other interface.
bool isVirtualBridge(std::string_view name);

// Picks the address to advertise. `defaultRouteSource` is the address the system would send from
// towards the wider network (the default route's source), if it has one.
//   1. The default route's source, when it is private (RFC 1918) and belongs to a candidate that is
//      not a tunnel: the interface this computer reaches its network through.
//   2. Otherwise, the best of the candidates that are not tunnels and not link-local (169.254/16):
//      private before public, and within each of those other interfaces before virtual bridges;
//      among equals an Ethernet-like name first, then the earliest listed.
// nullopt when nothing qualifies.
std::optional<std::string> best(const std::vector<Candidate>& candidates,
                                const std::optional<std::string>& defaultRouteSource = std::nullopt);

// A private (RFC 1918) dotted-decimal IPv4 address: 10/8, 172.16/12 or 192.168/16.
bool isRFC1918(std::string_view ip);

}  // namespace PairingAddress

// "vantorel://ADDRESS:PORT?id=MACID", joined as is: none of the pieces needs percent-encoding.
std::string pairingURL(std::string_view address, std::uint16_t port, std::string_view macId);

}  // namespace vantorel
