#include "vantorel/in_memory_trust_store.hpp"

namespace vantorel {

std::optional<TrustedDevice> InMemoryTrustStore::device(std::span<const std::uint8_t> publicKey) const {
    const std::lock_guard guard(lock_);
    return TrustList::find(devices_, publicKey);
}

void InMemoryTrustStore::add(const TrustedDevice& device) {
    const std::lock_guard guard(lock_);
    TrustList::add(devices_, device);
}

void InMemoryTrustStore::remove(const std::string& id) {
    const std::lock_guard guard(lock_);
    TrustList::remove(devices_, id);
}

std::vector<TrustedDevice> InMemoryTrustStore::all() const {
    const std::lock_guard guard(lock_);
    return devices_;
}

void InMemoryTrustStore::touch(const std::string& id, double at) {
    const std::lock_guard guard(lock_);
    TrustList::touch(devices_, id, at);
}

}  // namespace vantorel
