#pragma once

// Shared reading and writing rules of the message codecs. Private to the core library.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/base64.hpp"
#include "vantorel/bytes.hpp"
#include "vantorel/wire_error.hpp"

namespace vantorel::wire {

using Json = nlohmann::json;

// The bytes as a JSON object; anything else (including invalid UTF-8) is malformed.
Json parseObject(std::span<const std::uint8_t> bytes);

// Whether `bytes` hold a NUL, which makes any message malformed: the parser takes one for the end
// of the text and would read what stands before it as the whole message, and JSON text never
// holds one (a string escapes it).
bool hasNul(std::span<const std::uint8_t> bytes) noexcept;

// The member named `key`, or nullptr.
const Json* member(const Json& object, const char* key);

// The "type" string; missing or not a string is malformed.
const std::string& readType(const Json& object);

const std::string& readString(const Json& object, const char* key);
std::int64_t readInteger(const Json& object, const char* key);
double readFloat(const Json& object, const char* key);
std::vector<std::string> readStringList(const Json& object, const char* key);
std::array<std::uint8_t, 32> readBytes32(const Json& object, const char* key);

// A string that must be one of an enumeration's wire strings.
template <class Parse>
auto readEnumerated(const Json& object, const char* key, Parse parse) {
    auto value = parse(readString(object, key));
    if (!value) throw WireError(WireError::invalidValue);
    return *value;
}

// A JSON number (not a boolean) as a signed 64-bit integer: fraction dropped, saturated at the
// ends of the range. Nothing for any other value.
std::optional<std::int64_t> integerValue(const Json& value) noexcept;

// Compact JSON, "/" not escaped, ill-formed UTF-8 written as U+FFFD.
Bytes dump(const Json& value);

}  // namespace vantorel::wire
