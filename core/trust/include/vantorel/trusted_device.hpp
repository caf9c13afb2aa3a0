#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "vantorel/bytes.hpp"

namespace vantorel {

// Timestamps throughout are double seconds since this instant, 2001-01-01 00:00:00 UTC, in memory
// and in stored data.
inline constexpr std::chrono::sys_seconds timestampEpoch{
    std::chrono::sys_days{std::chrono::year{2001} / std::chrono::January / 1}};

[[nodiscard]] double timestampOf(std::chrono::system_clock::time_point time) noexcept;
// For finite timestamps within the clock's range (about 292 years either side).
[[nodiscard]] std::chrono::system_clock::time_point timePointOf(double timestamp) noexcept;

// One phone the user approved, recognised by its long-term X25519 public key. Its identity in
// lists is `id`, the key's fingerprint.
struct TrustedDevice {
    std::string id;
    std::string name;                // as the phone gave it when it was paired
    Bytes publicKey;                 // 32 raw bytes
    double pairedAt = 0;             // timestamp
    std::optional<double> lastSeen;  // timestamp of the last connection; none until then

    TrustedDevice() = default;
    TrustedDevice(std::string deviceId, std::string deviceName, Bytes key, double paired,
                  std::optional<double> seen = std::nullopt)
        : id(std::move(deviceId)),
          name(std::move(deviceName)),
          publicKey(std::move(key)),
          pairedAt(paired),
          lastSeen(seen) {}

    // All five fields: strings exactly, keys byte for byte, timestamps as numbers.
    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

}  // namespace vantorel
