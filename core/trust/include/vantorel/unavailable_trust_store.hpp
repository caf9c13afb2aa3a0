#pragma once

#include <exception>

#include "vantorel/trust_store.hpp"

namespace vantorel {

// Stands in for the application's store when the stored list could not be loaded: it knows no
// device and refuses every change, so nothing can overwrite the stored list that failed to load.
class UnavailableTrustStore final : public TrustStore {
  public:
    class Unavailable : public std::exception {
      public:
        [[nodiscard]] const char* what() const noexcept override {
            return "UnavailableTrustStore::Unavailable";
        }
        friend bool operator==(const Unavailable&, const Unavailable&) noexcept { return true; }
    };

    UnavailableTrustStore() = default;

    [[nodiscard]] std::optional<TrustedDevice> device(std::span<const std::uint8_t>) const override {
        return std::nullopt;
    }
    [[nodiscard]] std::vector<TrustedDevice> all() const override { return {}; }

    // Each throws Unavailable.
    void add(const TrustedDevice& device) override;
    void remove(const std::string& id) override;
    void touch(const std::string& id, double at) override;
};

}  // namespace vantorel
