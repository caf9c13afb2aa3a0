#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "vantorel/keychain_item.hpp"
#include "vantorel/trust_store.hpp"

namespace vantorel {

// The application's trust store: the list persisted in one keychain item, account "devices".
// The in-memory list is the authority while the process runs; the item is read once, here, and
// every mutation rewrites it whole before the list changes, so a failed mutation leaves both as
// they were and a reader never sees a list that was not stored.
class KeychainTrustStore final : public TrustStore {
  public:
    static constexpr std::string_view account = "devices";
    static constexpr std::string_view applicationService = "com.vantorel.mac.trusted";

    // Loads the stored list; no item means an empty list (nothing is written until the first
    // mutation). Throws KeychainError when the item cannot be read and TrustedDeviceCodingError
    // when its data is not a valid stored list; the item is never changed here.
    KeychainTrustStore(const std::string& service, const std::filesystem::path& root);
    KeychainTrustStore(const KeychainTrustStore&) = delete;
    KeychainTrustStore& operator=(const KeychainTrustStore&) = delete;

    [[nodiscard]] std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const override;
    [[nodiscard]] std::vector<TrustedDevice> all() const override;

    // Each writes the changed list, even when nothing changed (an unknown id), and only then
    // adopts it. Throws KeychainError or TrustedDeviceCodingError::unencodable, changing nothing.
    void add(const TrustedDevice& device) override;
    void remove(const std::string& id) override;
    void touch(const std::string& id, double at) override;

  private:
    template <typename Change>
    void mutate(Change&& change);

    const KeychainItem item_;
    mutable std::mutex lock_;
    std::vector<TrustedDevice> devices_;
};

}  // namespace vantorel
