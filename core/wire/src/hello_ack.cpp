#include "vantorel/hello_ack.hpp"

#include "wire_json.hpp"

namespace vantorel {

Bytes HelloAck::encode() const {
    return wire::dump(wire::Json{{"type", "hello_ack"},
                                 {"v", v},
                                 {"name", name},
                                 {"os", os},
                                 {"id", id},
                                 {"s", base64Encode(s)},
                                 {"e", base64Encode(e)}});
}

HelloAck HelloAck::decode(std::string_view text) {
    return decode(asBytes(text));
}

HelloAck HelloAck::decode(std::span<const std::uint8_t> bytes) {
    const wire::Json object = wire::parseObject(bytes);
    if (wire::readType(object) != "hello_ack") throw WireError(WireError::unknownType);
    HelloAck ack;
    ack.v = wire::readInteger(object, "v");
    ack.name = wire::readString(object, "name");
    ack.os = wire::readString(object, "os");
    ack.id = wire::readString(object, "id");
    ack.s = wire::readBytes32(object, "s");
    ack.e = wire::readBytes32(object, "e");
    return ack;
}

}  // namespace vantorel
