// ControlMessage::decode, which reads parser events, against a decoder that reads the whole JSON
// document first (how messages were decoded before, kept here as the reference). On any bytes the
// two must agree: the same message, its numbers bit for bit, or the same kind of WireError.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/media_action.hpp"
#include "vantorel/mouse_button.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

namespace {

namespace reference {

using Json = nlohmann::json;

Json parseObject(std::span<const std::uint8_t> bytes) {
    // The parser ends the text at a NUL; a message holding one is malformed wherever it stands.
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) throw WireError(WireError::malformed);
    try {
        Json value = Json::parse(bytes.data(), bytes.data() + bytes.size(), nullptr, false);
        if (value.is_object()) return value;
    } catch (const nlohmann::json::exception&) {
    }
    throw WireError(WireError::malformed);
}

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string& readString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) throw WireError(WireError::malformed);
    return value->get_ref<const std::string&>();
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
    for (const Json& element : *value) {
        if (!element.is_string()) throw WireError(WireError::malformed);
        list.push_back(element.get<std::string>());
    }
    return list;
}

template <class Parse>
auto readEnumerated(const Json& object, const char* key, Parse parse) {
    auto value = parse(readString(object, key));
    if (!value) throw WireError(WireError::invalidValue);
    return *value;
}

ControlMessage decode(std::span<const std::uint8_t> bytes) {
    const Json object = parseObject(bytes);
    const std::string& type = readString(object, "type");
    const auto button = [&] { return readEnumerated(object, "button", mouseButtonFromRawValue); };
    if (type == "mouse_move") {
        const double dx = readFloat(object, "dx");
        return ControlMessage::mouseMove(dx, readFloat(object, "dy"));
    }
    if (type == "mouse_click") return ControlMessage::mouseClick(button());
    if (type == "mouse_double_click") return ControlMessage::mouseDoubleClick(button());
    if (type == "mouse_down") return ControlMessage::mouseDown(button());
    if (type == "mouse_up") return ControlMessage::mouseUp(button());
    if (type == "scroll") {
        const double dx = readFloat(object, "dx");
        return ControlMessage::scroll(dx, readFloat(object, "dy"));
    }
    if (type == "key_press") return ControlMessage::keyPress(readString(object, "key"));
    if (type == "key_combo") return ControlMessage::keyCombo(readStringList(object, "keys"));
    if (type == "text_input") return ControlMessage::textInput(readString(object, "text"));
    if (type == "media") return ControlMessage::media(readEnumerated(object, "action", mediaActionFromRawValue));
    if (type == "clipboard_sync") return ControlMessage::clipboardSync(readString(object, "text"));
    if (type == "confirm") return ControlMessage::confirm();
    if (type == "takeover") return ControlMessage::takeover();
    if (type == "ping") return ControlMessage::ping();
    throw WireError(WireError::unknownType);
}

}  // namespace reference

// A message, or the kind of error that refused it.
using Outcome = std::variant<ControlMessage, WireError::Kind>;

template <class Decode>
Outcome outcomeOf(Decode decode) {
    try {
        return decode();
    } catch (const WireError& error) {
        return error.kind();
    }
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Equal as values, and the deltas equal bit for bit (so -0 is not 0, and a NaN would be seen).
bool identical(const ControlMessage& a, const ControlMessage& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* m = a.as<ControlMessage::MouseMove>()) {
        const auto* n = b.as<ControlMessage::MouseMove>();
        return sameBits(m->dx, n->dx) && sameBits(m->dy, n->dy);
    }
    if (const auto* m = a.as<ControlMessage::Scroll>()) {
        const auto* n = b.as<ControlMessage::Scroll>();
        return sameBits(m->dx, n->dx) && sameBits(m->dy, n->dy);
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Outcome expected = outcomeOf([&] { return reference::decode(bytes); });
    const Outcome actual = outcomeOf([&] { return ControlMessage::decode(bytes); });
    const Outcome fromText = outcomeOf([&] { return ControlMessage::decode(fuzz::textOf(bytes)); });
    for (const Outcome* outcome : {&actual, &fromText}) {
        FUZZ_CHECK(outcome->index() == expected.index());
        if (const auto* kind = std::get_if<WireError::Kind>(&expected)) {
            FUZZ_CHECK(std::get<WireError::Kind>(*outcome) == *kind);
        } else {
            FUZZ_CHECK(identical(std::get<ControlMessage>(*outcome), std::get<ControlMessage>(expected)));
        }
    }
    return 0;
}
