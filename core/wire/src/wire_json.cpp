#include "wire_json.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace vantorel::wire {
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool hasNul(std::span<const std::uint8_t> bytes) noexcept {
    return !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
}

Json parseObject(std::span<const std::uint8_t> bytes) {
    if (hasNul(bytes)) throw WireError(WireError::malformed);
    try {
        const auto* begin = bytes.data();
        Json value = Json::parse(begin, begin + bytes.size(), nullptr, /*allow_exceptions=*/false);
        if (value.is_object()) return value;
    } catch (const nlohmann::json::exception&) {
        // Parser errors are only ever "not JSON" to us.
    }
    throw WireError(WireError::malformed);
}

const std::string& readType(const Json& object) {
    return readString(object, "type");
}

const std::string& readString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) throw WireError(WireError::malformed);
    return value->get_ref<const std::string&>();
}

std::int64_t readInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) throw WireError(WireError::malformed);
    const auto integer = integerValue(*value);
    if (!integer) throw WireError(WireError::malformed);
    return *integer;
}

double readFloat(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) throw WireError(WireError::malformed);
    return value->get<double>();
}

std::vector<std::string> readStringList(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) throw WireError(WireError::malformed);
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_string()) throw WireError(WireError::malformed);
        list.push_back(element.get<std::string>());
    }
    return list;
}

std::array<std::uint8_t, 32> readBytes32(const Json& object, const char* key) {
    const std::string& text = readString(object, key);
    const auto bytes = base64DecodeCanonical(text);
    if (!bytes || bytes->size() != 32) throw WireError(WireError::invalidValue);
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::optional<std::int64_t> integerValue(const Json& value) noexcept {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            if (std::isnan(d)) return 0;
            // 2^63 is exact as a double; converting anything outside [-2^63, 2^63) is undefined.
            if (d >= 9223372036854775808.0) return kMax;
            if (d < -9223372036854775808.0) return kMin;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

Bytes dump(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

}  // namespace vantorel::wire
