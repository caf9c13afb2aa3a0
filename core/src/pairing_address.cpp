#include "vantorel/pairing_address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>

namespace vantorel {

namespace PairingAddress {

bool isEthernetLike(std::string_view name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

std::optional<std::string> best(const std::vector<Candidate>& candidates) {
    const Candidate* chosen = nullptr;
    int chosenRank = 0;
    std::ptrdiff_t chosenOrder = 0;

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        if (!isEthernetLike(c.name) || c.ip.starts_with("169.254.")) continue;

        const bool primary = c.name == "en0" || c.name == "en1";
        const int rank = isRFC1918(c.ip) ? (primary ? 0 : 1) : 2;
        // en0 ahead of everything of its rank, wherever the system lists it.
        const std::ptrdiff_t order = c.name == "en0" ? -1 : static_cast<std::ptrdiff_t>(i);

        // Strictly smaller only: on a tie the earlier candidate stays.
        if (chosen == nullptr || rank < chosenRank || (rank == chosenRank && order < chosenOrder)) {
            chosen = &c;
            chosenRank = rank;
            chosenOrder = order;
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

std::vector<Candidate> interfaceCandidates() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};

    std::vector<Candidate> candidates;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;

        std::array<char, NI_MAXHOST> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(),
                        static_cast<socklen_t>(host.size()), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        candidates.push_back(Candidate{entry->ifa_name != nullptr ? entry->ifa_name : "", host.data()});
    }
    freeifaddrs(list);
    return candidates;
}

}  // namespace PairingAddress

std::optional<std::string> currentPairingAddress() {
    return PairingAddress::best(PairingAddress::interfaceCandidates());
}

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
