#include "vantorel/keychain_trust_store.hpp"

#include "vantorel/trusted_device_codec.hpp"

namespace vantorel {

KeychainTrustStore::KeychainTrustStore(const std::string& service, const std::filesystem::path& root)
    : item_(service, std::string(account), root) {
    if (const auto data = item_.read()) devices_ = TrustedDeviceCodec::decode(*data);
}

std::optional<TrustedDevice> KeychainTrustStore::device(std::span<const std::uint8_t> publicKey) const {
    const std::lock_guard guard(lock_);
    return TrustList::find(devices_, publicKey);
}

std::vector<TrustedDevice> KeychainTrustStore::all() const {
    const std::lock_guard guard(lock_);
    return devices_;
}

// Change a copy, store it, adopt it: the lock spans the write, so mutations are serialised and the
// list in memory is always the one last stored.
template <typename Change>
void KeychainTrustStore::mutate(Change&& change) {
    const std::lock_guard guard(lock_);
    std::vector<TrustedDevice> changed = devices_;
    change(changed);
    item_.write(TrustedDeviceCodec::encode(changed));
    devices_ = std::move(changed);
}

void KeychainTrustStore::add(const TrustedDevice& device) {
    mutate([&](std::vector<TrustedDevice>& devices) { TrustList::add(devices, device); });
}

void KeychainTrustStore::remove(const std::string& id) {
    mutate([&](std::vector<TrustedDevice>& devices) { TrustList::remove(devices, id); });
}

void KeychainTrustStore::touch(const std::string& id, double at) {
    mutate([&](std::vector<TrustedDevice>& devices) { TrustList::touch(devices, id, at); });
}

}  // namespace vantorel
