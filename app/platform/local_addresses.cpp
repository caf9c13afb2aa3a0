#include "platform/local_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace vantorel {

namespace LocalAddresses {

namespace {

// Link types whose far side is another network rather than a shared segment.
bool isTunnelType(int type) {
    switch (type) {
        case ARPHRD_NONE:  // tun in IP mode, WireGuard
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case 823:  // ARPHRD_IP6GRE, missing from glibc's header
        case ARPHRD_VOID:
            return true;
        default:
            return false;
    }
}

// Names a VPN gives its interface even where the link type looks like Ethernet (an OpenVPN tap).
bool hasTunnelName(std::string_view name) {
    return name.starts_with("tun") || name.starts_with("tap") || name.starts_with("wg") ||
           name.starts_with("ppp") || name.starts_with("tailscale") || name.starts_with("zt");
}

std::optional<int> linkType(const std::filesystem::path& sysClassNet, const std::string& name) {
    std::ifstream in(sysClassNet / name / "type");
    int type = 0;
    if (in >> type) return type;
    return std::nullopt;
}

}  // namespace

std::vector<PairingAddress::Candidate> interfaces(const std::filesystem::path& sysClassNet) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};

    std::vector<PairingAddress::Candidate> candidates;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;

        std::array<char, NI_MAXHOST> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(),
                        static_cast<socklen_t>(host.size()), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        const auto type = linkType(sysClassNet, name);
        const bool tunnel = (entry->ifa_flags & IFF_POINTOPOINT) != 0 || hasTunnelName(name) ||
                            (type && isTunnelType(*type));
        candidates.push_back(PairingAddress::Candidate{std::move(name), host.data(), tunnel});
    }
    freeifaddrs(list);
    return candidates;
}

std::optional<std::string> defaultRouteSource() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // A documentation address (TEST-NET-1): no specific route ever covers it, so the kernel picks
    // the default one. Nothing is sent to it.
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &far.sin_addr);
    std::optional<std::string> source;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&far), sizeof far) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_addr.s_addr != htonl(INADDR_ANY)) {
        std::array<char, INET_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size())) source = text.data();
    }
    ::close(fd);
    return source;
}

}  // namespace LocalAddresses

std::optional<std::string> currentPairingAddress() {
    return PairingAddress::best(LocalAddresses::interfaces(), LocalAddresses::defaultRouteSource());
}

}  // namespace vantorel
