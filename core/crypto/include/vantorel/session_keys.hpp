#pragma once

#include <string>
#include <utility>

#include "vantorel/bytes.hpp"

namespace vantorel {

// The result of a handshake: one key per direction and the six-digit code both screens show.
// The keys are wiped when the value dies.
struct SessionKeys {
    SymmetricKey initiatorToResponder{};  // frames from phone to desktop
    SymmetricKey responderToInitiator{};  // frames from desktop to phone
    std::string sas;                      // six decimal digits

    SessionKeys() = default;
    SessionKeys(const SymmetricKey& i2r, const SymmetricKey& r2i, std::string code)
        : initiatorToResponder(i2r), responderToInitiator(r2i), sas(std::move(code)) {}
    SessionKeys(const SessionKeys&) = default;
    SessionKeys(SessionKeys&&) = default;
    SessionKeys& operator=(const SessionKeys&) = default;
    SessionKeys& operator=(SessionKeys&&) = default;
    ~SessionKeys() {
        secureWipe(initiatorToResponder);
        secureWipe(responderToInitiator);
    }

    // Compares the keys in constant time.
    friend bool operator==(const SessionKeys& a, const SessionKeys& b) noexcept {
        // Both keys are compared whatever the first result, so the time tells nothing.
        const bool first = constantTimeEqual(a.initiatorToResponder, b.initiatorToResponder);
        const bool second = constantTimeEqual(a.responderToInitiator, b.responderToInitiator);
        return first && second && a.sas == b.sas;
    }
};

}  // namespace vantorel
