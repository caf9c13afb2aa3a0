#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/trusted_device.hpp"

namespace vantorel {

// The stored list is not valid (decoding), or a device cannot be stored (encoding).
// Carries no text; description() is what the application shows inside its messages.
class TrustedDeviceCodingError : public std::exception {
  public:
    enum class Kind : unsigned char {
        invalidData,  // not JSON, not an array of objects, a required key missing or mistyped
        unencodable,  // a name or id that is not UTF-8, or a timestamp that is not finite
    };
    static constexpr Kind invalidData = Kind::invalidData;
    static constexpr Kind unencodable = Kind::unencodable;

    TrustedDeviceCodingError(Kind kind) noexcept : kind_(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::string description() const;
    [[nodiscard]] const char* what() const noexcept override { return "TrustedDeviceCodingError"; }

    friend bool operator==(const TrustedDeviceCodingError& a, const TrustedDeviceCodingError& b) noexcept {
        return a.kind_ == b.kind_;
    }

  private:
    Kind kind_;
};

// The persisted form of the trusted-device list: a compact UTF-8 JSON array with one object per
// device, in list order, keys "id", "name", "publicKey" (standard padded base64), "pairedAt" and,
// when set, "lastSeen" (timestamps as JSON numbers). Every "/" in a string is written as "\/".
namespace TrustedDeviceCodec {

// Throws TrustedDeviceCodingError::unencodable.
[[nodiscard]] Bytes encode(std::span<const TrustedDevice> devices);

// How deep arrays and objects may nest in the stored text: the list and its devices take two
// levels, the rest leaves room for members a later version may add.
inline constexpr std::size_t maxNesting = 32;

// Accepts any standard JSON escapes, ignores unknown keys, and takes a "lastSeen" that is absent
// or null as none. Any error fails the whole list, a byte after the list (a NUL included) or
// nesting deeper than maxNesting too: throws TrustedDeviceCodingError::invalidData. Builds no
// document: memory follows the devices read.
[[nodiscard]] std::vector<TrustedDevice> decode(std::span<const std::uint8_t> data);

}  // namespace TrustedDeviceCodec

}  // namespace vantorel
