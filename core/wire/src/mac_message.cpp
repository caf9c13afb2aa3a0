#include "vantorel/mac_message.hpp"

#include "vantorel/json_string.hpp"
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

}  // namespace

std::string MacMessage::encodeText() const {
    // Fixed pieces, "type" first: the phone may compare these texts byte for byte.
    return std::visit(
        Overloaded{
            [](const Connected& m) {
                return R"({"type":"connected","name":)" + jsonString(m.name) + R"(,"os":)" +
                       jsonString(m.os) + "}";
            },
            [](const PairResult& m) {
                std::string text = R"({"type":"pair_result","approved":)";
                text += m.approved ? "true" : "false";
                text += R"(,"reason":)";
                text += m.reason ? jsonString(*m.reason) : "null";
                return text + "}";
            },
            [](const Busy& m) { return R"({"type":"busy","holder":)" + jsonString(m.holder) + "}"; },
            [](const Error& m) {
                std::string text = R"({"type":"error","code":)" + jsonString(m.code);
                if (m.min) text += R"(,"min":)" + std::to_string(*m.min);
                return text + "}";
            },
            [](const ClipboardSync& m) {
                return R"({"type":"clipboard_sync","text":)" + jsonString(m.text) + "}";
            },
            [](const Pong&) { return std::string(R"({"type":"pong"})"); },
            [](const MacPermissionOk&) { return std::string(R"({"type":"mac_permission_ok"})"); },
        },
        value);
}

Bytes MacMessage::encode() const {
    const std::string text = encodeText();
    return Bytes(text.begin(), text.end());
}

MacMessage MacMessage::decode(std::string_view text) {
    return decode(asBytes(text));
}

MacMessage MacMessage::decode(std::span<const std::uint8_t> bytes) {
    const Json object = wire::parseObject(bytes);
    const std::string& type = wire::readType(object);

    if (type == "connected") {
        std::string name = wire::readString(object, "name");
        return connected(std::move(name), wire::readString(object, "os"));
    }
    if (type == "pair_result") {
        const Json* approved = wire::member(object, "approved");
        if (approved == nullptr || !approved->is_boolean()) throw WireError(WireError::malformed);
        const bool isApproved = approved->get<bool>();
        std::optional<std::string> reason;
        if (const Json* r = wire::member(object, "reason"); r != nullptr && !r->is_null()) {
            if (!r->is_string()) throw WireError(WireError::malformed);
            reason = r->get<std::string>();
        }
        return pairResult(isApproved, std::move(reason));
    }
    if (type == "busy") return busy(wire::readString(object, "holder"));
    if (type == "error") {
        // "min" is advisory: anything but a number just means there is none.
        std::optional<std::int64_t> min;
        if (const Json* m = wire::member(object, "min"); m != nullptr) min = wire::integerValue(*m);
        return error(wire::readString(object, "code"), min);
    }
    if (type == "clipboard_sync") return clipboardSync(wire::readString(object, "text"));
    if (type == "pong") return pong();
    if (type == "mac_permission_ok") return macPermissionOk();
    throw WireError(WireError::unknownType);
}

}  // namespace vantorel
