#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantorel/identity_store.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel {

// The computer's key in one keychain item, account "static-key": its 32 raw private bytes.
// The key is never rotated; holds no mutable state and takes no locks.
class KeychainIdentityStore final : public IdentityStore {
  public:
    static constexpr std::string_view account = "static-key";
    static constexpr std::string_view applicationService = "com.vantorel.mac.identity";

    // The item holds something that is not a 32-byte X25519 private key. Carries no text.
    class InvalidStoredKey : public std::exception {
      public:
        [[nodiscard]] std::string description() const { return "invalid stored key"; }
        [[nodiscard]] const char* what() const noexcept override {
            return "KeychainIdentityStore::InvalidStoredKey";
        }
        friend bool operator==(const InvalidStoredKey&, const InvalidStoredKey&) noexcept { return true; }
    };

    KeychainIdentityStore(const std::string& service, const std::filesystem::path& root);

    // Reads the item; with no item, generates a key and writes it before returning it.
    // Throws KeychainError from the store (a failed write stores nothing, and the next call
    // generates another key), InvalidStoredKey when the item's bytes are not a key (the item is
    // left as it is: replacing it would change the computer's identity), and CryptoError when
    // no key can be generated.
    [[nodiscard]] X25519PrivateKey loadOrCreate() override;

    [[nodiscard]] const KeychainItem& item() const noexcept { return item_; }

  private:
    KeychainItem item_;
};

}  // namespace vantorel
