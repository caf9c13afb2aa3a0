#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The pure rules of the update check: reading the published manifest and comparing versions.
namespace UpdateCheck {

// Thrown for every structural problem of a manifest that is valid JSON.
struct ParseError : std::exception {};

// The "mac" entry of the manifest.
struct Manifest {
    std::string version;  // exactly as written, e.g. "2.0.1"
    std::string url;      // an https URL with a host
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The numbers of a dotted-decimal version ("1.02.3" is {1, 2, 3}). nullopt unless every piece is
// a non-empty run of ASCII digits that fits in a signed 64-bit integer ("", "1..2", "1.", "v1",
// " 1", "1.2-beta" are all nullopt).
std::optional<std::vector<std::int64_t>> versionComponents(std::string_view version);

// Reads a manifest body: {"mac": {"version": "1.4", "url": "https://..."}}, other keys ignored.
// Throws nlohmann::json::parse_error for text that is not JSON, ParseError for anything else wrong:
// no "mac" object, a version that is not dotted decimal, a URL that is not https or has no host.
Manifest parse(std::string_view body);
Manifest parse(std::span<const std::uint8_t> body);

// True when `remote` is strictly higher than `current`; missing trailing numbers count as 0, so
// 1.2 equals 1.2.0. False when either is not a dotted-decimal version.
bool isNewer(std::string_view remote, std::string_view current);

}  // namespace UpdateCheck

}  // namespace vantorel
