#include "vantorel/hello.hpp"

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

Bytes Hello::encode() const {
    return wire::dump(wire::Json{{"type", "hello"},
                                 {"v", v},
                                 {"mode", rawValue(mode)},
                                 {"name", name},
                                 {"commit", base64Encode(commit)}});
}

}  // namespace vantorel
