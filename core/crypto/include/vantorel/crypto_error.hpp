#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace vantorel {

// A failure of a cryptographic primitive. It carries no text: callers turn it into their
// own error (a refused reveal, a failed identity load, a failed frame).
class CryptoError : public std::exception {
public:
    enum class Kind {
        invalidKey,            // a key of the wrong length or one the library refuses
        authenticationFailed,  // an AEAD tag did not verify
        operationFailed,       // the library reported an internal failure
    };
    // So that callers write CryptoError::invalidKey.
    static constexpr Kind invalidKey = Kind::invalidKey;
    static constexpr Kind authenticationFailed = Kind::authenticationFailed;
    static constexpr Kind operationFailed = Kind::operationFailed;

    explicit CryptoError(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "vantorel::CryptoError"; }

    friend bool operator==(const CryptoError& a, const CryptoError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

}  // namespace vantorel

template <>
struct std::hash<vantorel::CryptoError> {
    std::size_t operator()(const vantorel::CryptoError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
