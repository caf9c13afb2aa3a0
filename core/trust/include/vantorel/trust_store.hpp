#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantorel/trusted_device.hpp"

namespace vantorel {

// The list of approved phones, in the order they were added. One store is shared by every session
// on the server queue and by the user interface on the main thread: implementations guard their
// state with one mutex, held for the whole of each operation, and call nothing that could call
// back into the store.
class TrustStore {
  public:
    virtual ~TrustStore() = default;

    // The first device whose key has the same length and the same bytes.
    [[nodiscard]] virtual std::optional<TrustedDevice> device(
        std::span<const std::uint8_t> publicKey) const = 0;

    // Removes every device with `device.id`, then appends `device` at the end.
    virtual void add(const TrustedDevice& device) = 0;

    // Removes every device with this id; an unknown id is no error.
    virtual void remove(const std::string& id) = 0;

    // A copy of the whole list, in list order.
    [[nodiscard]] virtual std::vector<TrustedDevice> all() const = 0;

    // Sets lastSeen of the first device with this id; an unknown id changes nothing and is no error.
    virtual void touch(const std::string& id, double at) = 0;

  protected:
    TrustStore() = default;
    TrustStore(const TrustStore&) = default;
    TrustStore& operator=(const TrustStore&) = default;
};

// The list changes shared by the stores: each works on a list the caller owns.
namespace TrustList {
[[nodiscard]] std::optional<TrustedDevice> find(const std::vector<TrustedDevice>& devices,
                                                std::span<const std::uint8_t> publicKey);
void add(std::vector<TrustedDevice>& devices, const TrustedDevice& device);
void remove(std::vector<TrustedDevice>& devices, const std::string& id);
void touch(std::vector<TrustedDevice>& devices, const std::string& id, double at);
}  // namespace TrustList

}  // namespace vantorel
