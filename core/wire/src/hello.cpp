#include "vantorel/hello.hpp"

#include <cmath>

#include "wire_json.hpp"

namespace vantorel {

std::string_view rawValue(Hello::Mode mode) noexcept {
    switch (mode) {
        case Hello::Mode::pair:
            return "pair";
        case Hello::Mode::resume:
            return "resume";
    }
    return {};
}

std::optional<Hello::Mode> helloModeFromRawValue(std::string_view raw) noexcept {
    if (raw == "pair") return Hello::Mode::pair;
    if (raw == "resume") return Hello::Mode::resume;
    return std::nullopt;
}

Hello Hello::decode(std::string_view text) {
    return decode(asBytes(text));
}

Hello Hello::decode(std::span<const std::uint8_t> bytes) {
    const wire::Json object = wire::parseObject(bytes);
    if (wire::readType(object) != "hello") throw WireError(WireError::unknownType);
    Hello hello;
    hello.v = wire::readInteger(object, "v");
    hello.mode = wire::readEnumerated(object, "mode", helloModeFromRawValue);
    hello.name = wire::readString(object, "name");
    hello.commit = wire::readBytes32(object, "commit");
    return hello;
}

Hello::Shape Hello::shape(std::span<const std::uint8_t> bytes) {
    if (wire::hasNul(bytes)) return Shape::bad;
    const wire::Json object = wire::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return Shape::bad;

    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "hello") {
        return Shape::bad;
    }
    // is_number() is false for booleans, so true is refused here and not read as 1.
    const auto version = object.find("v");
    if (version == object.end() || !version->is_number()) return Shape::bad;
    bool isOne = false;
    if (version->is_number_float()) {
        const double value = version->get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value) return Shape::bad;
        isOne = value == 1.0;
    } else if (version->is_number_unsigned()) {
        isOne = version->get<std::uint64_t>() == 1;
    } else {
        isOne = version->get<std::int64_t>() == 1;
    }
    for (const char* key : {"mode", "name", "commit"}) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string()) return Shape::bad;
    }
    return isOne ? Shape::good : Shape::wrongVersion;
}

Bytes Hello::encode() const {
    return wire::dump(wire::Json{{"type", "hello"},
                                 {"v", v},
                                 {"mode", rawValue(mode)},
                                 {"name", name},
                                 {"commit", base64Encode(commit)}});
}

}  // namespace vantorel
