#include "vantorel/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace vantorel {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

}  // namespace

X25519PublicKey X25519PublicKey::fromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != rawBytes) throw CryptoError(CryptoError::invalidKey);
    Raw bytes;
    std::copy(raw.begin(), raw.end(), bytes.begin());
    return X25519PublicKey(bytes);
}

// The EVP key is kept so that each agreement is one scalar multiplication: importing the raw
// private bytes again would recompute the public key every time.
struct X25519PrivateKey::State {
    Raw raw{};
    PkeyPtr pkey;
    X25519PublicKey publicKey{X25519PublicKey::Raw{}};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { OPENSSL_cleanse(raw.data(), raw.size()); }
};

X25519PrivateKey::X25519PrivateKey(std::shared_ptr<const State> state) noexcept
    : state_(std::move(state)) {}

X25519PrivateKey X25519PrivateKey::generate() {
    Raw raw;
    if (RAND_priv_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        OPENSSL_cleanse(raw.data(), raw.size());
        throw CryptoError(CryptoError::operationFailed);
    }
    try {
        auto key = fromRaw(raw);
        OPENSSL_cleanse(raw.data(), raw.size());
        return key;
    } catch (...) {
        OPENSSL_cleanse(raw.data(), raw.size());
        throw;
    }
}

X25519PrivateKey X25519PrivateKey::fromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != rawBytes) throw CryptoError(CryptoError::invalidKey);
    auto state = std::make_shared<State>();
    std::copy(raw.begin(), raw.end(), state->raw.begin());
    state->pkey.reset(
        EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size()));
    if (!state->pkey) throw CryptoError(CryptoError::invalidKey);
    X25519PublicKey::Raw pub;
    std::size_t length = pub.size();
    if (EVP_PKEY_get_raw_public_key(state->pkey.get(), pub.data(), &length) != 1 ||
        length != pub.size()) {
        throw CryptoError(CryptoError::operationFailed);
    }
    state->publicKey = X25519PublicKey(pub);
    return X25519PrivateKey(std::move(state));
}

X25519PrivateKey::Raw X25519PrivateKey::raw() const noexcept { return state_->raw; }

const X25519PublicKey& X25519PrivateKey::publicKey() const noexcept { return state_->publicKey; }

X25519SharedSecret X25519PrivateKey::sharedSecret(const X25519PublicKey& peer) const {
    const auto& peerRaw = peer.raw();
    PkeyPtr peerKey(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerRaw.data(),
                                                   peerRaw.size()));
    if (!peerKey) throw CryptoError(CryptoError::operationFailed);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) {
        throw CryptoError(CryptoError::operationFailed);
    }
    X25519SharedSecret secret;
    std::size_t length = secret.size();
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        OPENSSL_cleanse(secret.data(), secret.size());
        throw CryptoError(CryptoError::operationFailed);
    }
    return secret;
}

}  // namespace vantorel
