#include "vantorel/pairing_address.hpp"

#include <cstddef>

namespace vantorel {

namespace PairingAddress {

bool isEthernetLike(std::string_view name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

bool isVirtualBridge(std::string_view name) {
    // docker0 and br-<id> (Docker, Podman's netavark), cni0/cni-podman0, virbr0 (libvirt),
    // lxcbr0/lxdbr0/incusbr0, vboxnet0 (VirtualBox host-only), vmnet1 (VMware), vnet0 (a guest's
    // tap under libvirt), veth<id> (a container's link).
    static constexpr std::string_view prefixes[] = {"docker", "br-",    "cni",    "podman",  "virbr",
                                                    "lxcbr",  "lxdbr",  "incusbr", "vboxnet", "vmnet",
                                                    "vnet",   "veth"};
    for (std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

std::optional<std::string> best(const std::vector<Candidate>& candidates,
                                const std::optional<std::string>& defaultRouteSource) {
    if (defaultRouteSource && isRFC1918(*defaultRouteSource)) {
        for (const Candidate& c : candidates) {
            if (c.ip == *defaultRouteSource && !c.tunnel) return c.ip;
        }
    }

    const Candidate* chosen = nullptr;
    int chosenRank = 0;
    for (const Candidate& c : candidates) {
        if (c.tunnel || c.ip.starts_with("169.254.")) continue;
        // Lower is better: public after private, virtual bridges after the rest, then other names
        // after Ethernet-like ones.
        const int rank = (isRFC1918(c.ip) ? 0 : 4) + (isVirtualBridge(c.name) ? 2 : 0) +
                         (isEthernetLike(c.name) ? 0 : 1);
        // Strictly smaller only: on a tie the earlier candidate stays.
        if (chosen == nullptr || rank < chosenRank) {
            chosen = &c;
            chosenRank = rank;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return chosen->ip;
}

bool isRFC1918(std::string_view ip) {
    std::vector<int> numbers;
    while (!ip.empty()) {
        const std::size_t dot = ip.find('.');
        const std::string_view piece = ip.substr(0, dot);
        ip = dot == std::string_view::npos ? std::string_view() : ip.substr(dot + 1);
        if (piece.empty()) continue;

        // A decimal number from 0 to 255; anything else is dropped, not counted.
        int value = 0;
        bool valid = true;
        for (char ch : piece) {
            if (ch < '0' || ch > '9' || value > 255) {
                valid = false;
                break;
            }
            value = value * 10 + (ch - '0');
        }
        if (valid && value <= 255) numbers.push_back(value);
    }
    if (numbers.size() != 4) return false;
    const int a = numbers[0];
    const int b = numbers[1];
    return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

}  // namespace PairingAddress

std::string pairingURL(std::string_view address, std::uint16_t port, std::string_view macId) {
    std::string url = "vantorel://";
    url.append(address);
    url.push_back(':');
    url.append(std::to_string(port));
    url.append("?id=");
    url.append(macId);
    return url;
}

}  // namespace vantorel
