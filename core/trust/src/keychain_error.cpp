#include "vantorel/keychain_error.hpp"

namespace vantorel {

std::string KeychainError::description() const {
    return "status(" + std::to_string(code_) + ")";
}

}  // namespace vantorel
