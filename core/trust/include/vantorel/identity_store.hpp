#pragma once

#include "vantorel/x25519.hpp"

namespace vantorel {

// Where the computer's long-term X25519 key lives. Its public half identifies the computer to the
// phones, so the same key must come back on every start.
class IdentityStore {
  public:
    virtual ~IdentityStore() = default;

    // The stored key, or a new one that has been stored before it is returned. Throws when the key
    // can neither be loaded nor created; implementations say with what.
    [[nodiscard]] virtual X25519PrivateKey loadOrCreate() = 0;

  protected:
    IdentityStore() = default;
    IdentityStore(const IdentityStore&) = default;
    IdentityStore& operator=(const IdentityStore&) = default;
};

}  // namespace vantorel
