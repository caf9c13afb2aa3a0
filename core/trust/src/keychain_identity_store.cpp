#include "vantorel/keychain_identity_store.hpp"

#include "vantorel/crypto_error.hpp"

namespace vantorel {
namespace {

// Wipes a copy of private key bytes however the scope is left.
template <typename Container>
class WipeOnExit {
  public:
    explicit WipeOnExit(Container& bytes) noexcept : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { secureWipe(bytes_); }

  private:
    Container& bytes_;
};

}  // namespace

KeychainIdentityStore::KeychainIdentityStore(const std::string& service, const std::filesystem::path& root)
    : item_(service, std::string(account), root) {}

X25519PrivateKey KeychainIdentityStore::loadOrCreate() {
    if (auto stored = item_.read()) {
        const WipeOnExit wipe(*stored);
        // Only the length can be wrong: any 32 bytes are a valid X25519 scalar (RFC 7748 clamps).
        if (stored->size() != X25519PrivateKey::rawBytes) throw InvalidStoredKey();
        try {
            return X25519PrivateKey::fromRaw(*stored);
        } catch (const CryptoError& error) {
            if (error.kind() == CryptoError::invalidKey) throw InvalidStoredKey();
            throw;
        }
    }

    X25519PrivateKey key = X25519PrivateKey::generate();
    X25519PrivateKey::Raw raw = key.raw();
    const WipeOnExit wipe(raw);
    item_.write(raw);
    return key;
}

}  // namespace vantorel
