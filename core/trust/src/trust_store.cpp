#include "vantorel/trust_store.hpp"

#include <algorithm>

namespace vantorel::TrustList {

std::optional<TrustedDevice> find(const std::vector<TrustedDevice>& devices,
                                  std::span<const std::uint8_t> publicKey) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const TrustedDevice& d) {
        return std::equal(d.publicKey.begin(), d.publicKey.end(), publicKey.begin(), publicKey.end());
    });
    if (it == devices.end()) return std::nullopt;
    return *it;
}

void add(std::vector<TrustedDevice>& devices, const TrustedDevice& device) {
    TrustedDevice copy = device;  // `device` may be an element of `devices`
    remove(devices, copy.id);
    devices.push_back(std::move(copy));
}

void remove(std::vector<TrustedDevice>& devices, const std::string& id) {
    std::erase_if(devices, [&](const TrustedDevice& d) { return d.id == id; });
}

void touch(std::vector<TrustedDevice>& devices, const std::string& id, double at) {
    const auto it =
        std::find_if(devices.begin(), devices.end(), [&](const TrustedDevice& d) { return d.id == id; });
    if (it != devices.end()) it->lastSeen = at;
}

}  // namespace vantorel::TrustList
