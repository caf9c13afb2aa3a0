#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace vantorel {

// A failure of the credential store, other than a missing item. It carries the store's status
// code, on Linux the negated errno of the failing call (-13 for EACCES).
class KeychainError : public std::exception {
  public:
    // So that callers write KeychainError::status(code), the error's one case.
    static KeychainError status(std::int32_t code) noexcept { return KeychainError(code); }

    [[nodiscard]] std::int32_t code() const noexcept { return code_; }

    // "status(-13)": the text the application shows inside its messages.
    [[nodiscard]] std::string description() const;

    [[nodiscard]] const char* what() const noexcept override { return "KeychainError"; }

    friend bool operator==(const KeychainError& a, const KeychainError& b) noexcept {
        return a.code_ == b.code_;
    }

  private:
    explicit KeychainError(std::int32_t code) noexcept : code_(code) {}

    std::int32_t code_;
};

}  // namespace vantorel

template <>
struct std::hash<vantorel::KeychainError> {
    std::size_t operator()(const vantorel::KeychainError& e) const noexcept {
        return std::hash<std::int32_t>{}(e.code());
    }
};
