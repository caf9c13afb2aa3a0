#include "vantorel/control_message.hpp"

#include <cmath>
#include <type_traits>

#include "vantorel/wire_error.hpp"
#include "wire_json.hpp"

namespace vantorel {
namespace {

using wire::Json;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

MouseButton readButton(const Json& object) {
    return wire::readEnumerated(object, "button", mouseButtonFromRawValue);
}

Json delta(const char* type, double dx, double dy) {
    // JSON has no form for NaN or infinity; the serializer would write null.
    if (!std::isfinite(dx) || !std::isfinite(dy)) throw WireEncodingError{};
    return Json{{"type", type}, {"dx", dx}, {"dy", dy}};
}

}  // namespace

ControlMessage ControlMessage::decode(std::string_view text) {
    return decode(asBytes(text));
}

ControlMessage ControlMessage::decode(std::span<const std::uint8_t> bytes) {
    const Json object = wire::parseObject(bytes);
    const std::string& type = wire::readType(object);

    if (type == "mouse_move") {
        const double dx = wire::readFloat(object, "dx");
        return mouseMove(dx, wire::readFloat(object, "dy"));
    }
    if (type == "mouse_click") return mouseClick(readButton(object));
    if (type == "mouse_double_click") return mouseDoubleClick(readButton(object));
    if (type == "mouse_down") return mouseDown(readButton(object));
    if (type == "mouse_up") return mouseUp(readButton(object));
    if (type == "scroll") {
        const double dx = wire::readFloat(object, "dx");
        return scroll(dx, wire::readFloat(object, "dy"));
    }
    if (type == "key_press") return keyPress(wire::readString(object, "key"));
    if (type == "key_combo") return keyCombo(wire::readStringList(object, "keys"));
    if (type == "text_input") return textInput(wire::readString(object, "text"));
    if (type == "media") return media(wire::readEnumerated(object, "action", mediaActionFromRawValue));
    if (type == "clipboard_sync") return clipboardSync(wire::readString(object, "text"));
    if (type == "confirm") return confirm();
    if (type == "takeover") return takeover();
    if (type == "ping") return ping();
    throw WireError(WireError::unknownType);
}

Bytes ControlMessage::encode() const {
    const Json object =
        std::visit(Overloaded{
                       [](const MouseMove& m) { return delta("mouse_move", m.dx, m.dy); },
                       [](const MouseClick& m) {
                           return Json{{"type", "mouse_click"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseDoubleClick& m) {
                           return Json{{"type", "mouse_double_click"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseDown& m) {
                           return Json{{"type", "mouse_down"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseUp& m) {
                           return Json{{"type", "mouse_up"}, {"button", rawValue(m.button)}};
                       },
                       [](const Scroll& m) { return delta("scroll", m.dx, m.dy); },
                       [](const KeyPress& m) {
                           return Json{{"type", "key_press"}, {"key", m.key}};
                       },
                       [](const KeyCombo& m) {
                           return Json{{"type", "key_combo"}, {"keys", m.keys}};
                       },
                       [](const TextInput& m) {
                           return Json{{"type", "text_input"}, {"text", m.text}};
                       },
                       [](const Media& m) {
                           return Json{{"type", "media"}, {"action", rawValue(m.action)}};
                       },
                       [](const ClipboardSync& m) {
                           return Json{{"type", "clipboard_sync"}, {"text", m.text}};
                       },
                       [](const Confirm&) {
                           return Json{{"type", "confirm"}};
                       },
                       [](const Takeover&) {
                           return Json{{"type", "takeover"}};
                       },
                       [](const Ping&) {
                           return Json{{"type", "ping"}};
                       },
                   },
                   value);
    return wire::dump(object);
}

}  // namespace vantorel
