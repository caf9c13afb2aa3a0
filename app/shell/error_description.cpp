#include "shell/error_description.hpp"

#include <cstring>

#include "platform/user_text.hpp"
#include "shell/app_delegate.hpp"
#include "vantorel/crypto_error.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_identity_store.hpp"
#include "vantorel/trusted_device_codec.hpp"

namespace vantorel {

std::string describeError(const std::exception& error) {
    if (const auto* unavailable = dynamic_cast<const ServerUnavailable*>(&error)) return unavailable->description();
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&error)) {
        // On Linux the status is a negated errno.
        if (keychain->code() < 0) return std::strerror(-keychain->code());
        return keychain->description();
    }
    if (const auto* coding = dynamic_cast<const TrustedDeviceCodingError*>(&error)) {
        if (coding->kind() == TrustedDeviceCodingError::unencodable)
            return UserText::translate("ErrorDescription", "unencodable device");
        return UserText::translate("ErrorDescription", "invalid stored data");
    }
    if (dynamic_cast<const KeychainIdentityStore::InvalidStoredKey*>(&error))
        return UserText::translate("ErrorDescription", "invalid stored key");
    if (const auto* crypto = dynamic_cast<const CryptoError*>(&error)) {
        switch (crypto->kind()) {
            case CryptoError::invalidKey:
                return UserText::translate("ErrorDescription", "invalid key");
            case CryptoError::authenticationFailed:
                return UserText::translate("ErrorDescription", "authentication failed");
            case CryptoError::operationFailed:
                return UserText::translate("ErrorDescription", "key generation failed");
        }
    }
    return error.what();
}

}  // namespace vantorel
