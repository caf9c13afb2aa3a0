#include "vantorel/reveal.hpp"

#include "wire_json.hpp"

namespace vantorel {

Reveal Reveal::decode(std::string_view text) {
    return decode(asBytes(text));
}

Reveal Reveal::decode(std::span<const std::uint8_t> bytes) {
    const wire::Json object = wire::parseObject(bytes);
    if (wire::readType(object) != "reveal") throw WireError(WireError::unknownType);
    Reveal reveal;
    reveal.s = wire::readBytes32(object, "s");
    reveal.e = wire::readBytes32(object, "e");
    return reveal;
}

Bytes Reveal::encode() const {
    return wire::dump(wire::Json{{"type", "reveal"}, {"s", base64Encode(s)}, {"e", base64Encode(e)}});
}

}  // namespace vantorel
