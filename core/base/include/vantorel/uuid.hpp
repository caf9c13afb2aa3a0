#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// A 128-bit universally unique identifier: session, connection and pairing-token ids.
// Compares and hashes by its bytes. The default value is the nil UUID (all zero bytes).
class UUID {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A fresh random (version 4, RFC 4122 variant) UUID from the system's CSPRNG.
    // Aborts the process if the CSPRNG cannot deliver: a predictable id is never handed out.
    static UUID random();

    // Reads the 8-4-4-4-12 hexadecimal form, in either case. Anything else is nullopt.
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    bool isNil() const { return *this == UUID(); }

    // The 8-4-4-4-12 form in upper case, as log lines show it.
    std::string uuidString() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;

  private:
    Bytes bytes_{};
};

std::ostream& operator<<(std::ostream& out, const UUID& id);

}  // namespace vantorel

template <>
struct std::hash<vantorel::UUID> {
    std::size_t operator()(const vantorel::UUID& id) const noexcept {
        // The bytes are random already; folding them is enough for a hash table.
        std::uint64_t h = 0;
        for (std::uint8_t b : id.bytes()) h = h * 131 + b;
        return static_cast<std::size_t>(h);
    }
};
