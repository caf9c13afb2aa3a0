#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace vantorel {

// Why a received message was refused. It carries no text: the caller decides what the peer hears.
class WireError : public std::exception {
  public:
    enum class Kind : unsigned char {
        malformed,     // not JSON, not an object, a required key missing, or a wrong JSON type
        unknownType,   // "type" is a string this decoder does not know
        invalidValue,  // right JSON type, unacceptable value (enumerated string, byte string)
    };
    static constexpr Kind malformed = Kind::malformed;
    static constexpr Kind unknownType = Kind::unknownType;
    static constexpr Kind invalidValue = Kind::invalidValue;

    // Implicit, so that an error compares directly with a kind: `e == WireError::malformed`.
    WireError(Kind kind) noexcept : kind_(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const char* what() const noexcept override { return "WireError"; }

    friend bool operator==(const WireError& a, const WireError& b) noexcept { return a.kind_ == b.kind_; }

  private:
    Kind kind_;
};

// An encoder could not write its message as JSON (a non-finite number). Carries no text.
class WireEncodingError : public std::exception {
  public:
    [[nodiscard]] const char* what() const noexcept override { return "WireEncodingError"; }
};

}  // namespace vantorel

template <>
struct std::hash<vantorel::WireError> {
    std::size_t operator()(const vantorel::WireError& e) const noexcept {
        return std::hash<unsigned char>{}(static_cast<unsigned char>(e.kind()));
    }
};
