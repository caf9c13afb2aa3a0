#pragma once

#include <mutex>

#include "vantorel/trust_store.hpp"

namespace vantorel {

// A trust store that keeps its list in memory only (tests and tools). Its operations never throw
// beyond running out of memory.
class InMemoryTrustStore final : public TrustStore {
  public:
    InMemoryTrustStore() = default;
    InMemoryTrustStore(const InMemoryTrustStore&) = delete;
    InMemoryTrustStore& operator=(const InMemoryTrustStore&) = delete;

    [[nodiscard]] std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const override;
    void add(const TrustedDevice& device) override;
    void remove(const std::string& id) override;
    [[nodiscard]] std::vector<TrustedDevice> all() const override;
    void touch(const std::string& id, double at) override;

  private:
    mutable std::mutex lock_;
    std::vector<TrustedDevice> devices_;
};

}  // namespace vantorel
