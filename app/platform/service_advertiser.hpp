#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {

// One DNS-SD service instance as the phones look for it.
struct ServiceRecord {
    std::string name;  // instance name; the advertiser may pick an alternative on a collision
    std::string type;  // for example "_vantorel._tcp"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order

    bool operator==(const ServiceRecord&) const = default;
};

// Publishes one service on the local network. Calls may come from any thread; advertising again
// replaces the earlier record (a new port, for example). Failures never reach the caller: the
// service keeps working without being discoverable.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;
    virtual void advertise(const ServiceRecord& record) = 0;
    virtual void withdraw() = 0;
};

}  // namespace vantorel
