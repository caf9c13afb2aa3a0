#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Which local IPv4 address the pairing QR code advertises.
namespace PairingAddress {

// One IPv4 address of an interface, in the order the system enumerates them.
struct Candidate {
    std::string name;  // interface name, e.g. en0, eth0, wlp2s0
    std::string ip;    // numeric address text, e.g. 192.168.1.20
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Whether an interface name is one of the Ethernet or Wi-Fi kind worth advertising: "en" (macOS and
// systemd's predictable names such as enp3s0), "eth" and "wl" (wlan0, wlp2s0). VPN tunnels, bridges
// and virtual interfaces (tun0, docker0, virbr0, utun3) are not.
bool isEthernetLike(std::string_view name);

// Picks the address to advertise: a private address on en0, then on en1, then on any other
// Ethernet-like interface (earliest first), then any non-private address on such an interface.
// IPv4 link-local (169.254.x.x) is never chosen. nullopt when nothing qualifies.
std::optional<std::string> best(const std::vector<Candidate>& candidates);

// A private (RFC 1918) dotted-decimal IPv4 address: 10/8, 172.16/12 or 192.168/16.
bool isRFC1918(std::string_view ip);

// The IPv4 addresses of the interfaces that are up and not loopback, in enumeration order.
// Empty when the enumeration fails.
std::vector<Candidate> interfaceCandidates();

}  // namespace PairingAddress

// best(_:) over the current interface list; nullopt when there is no usable address.
std::optional<std::string> currentPairingAddress();

// "vantorel://ADDRESS:PORT?id=MACID", joined as is: none of the pieces needs percent-encoding.
std::string pairingURL(std::string_view address, std::uint16_t port, std::string_view macId);

}  // namespace vantorel
