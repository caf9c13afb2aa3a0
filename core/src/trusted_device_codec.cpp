#include "vantorel/trusted_device_codec.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "vantorel/base64.hpp"

namespace vantorel {

std::string TrustedDeviceCodingError::description() const {
    switch (kind_) {
        case Kind::invalidData:
            return "invalid stored data";
        case Kind::unencodable:
            return "unencodable device";
    }
    return "invalid stored data";
}

namespace TrustedDeviceCodec {
namespace {

// Insertion-ordered, so the stored text reads id, name, publicKey, pairedAt, lastSeen.
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

[[noreturn]] void invalid() {
    throw TrustedDeviceCodingError(TrustedDeviceCodingError::invalidData);
}

double finiteOrThrow(double value) {
    // The JSON writer would turn a NaN or an infinity into null, a list no reader accepts.
    if (!std::isfinite(value)) throw TrustedDeviceCodingError(TrustedDeviceCodingError::unencodable);
    return value;
}

const std::string& requiredString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) invalid();
    return it->get_ref<const std::string&>();
}

double requiredNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) invalid();
    return it->get<double>();
}

}  // namespace

Bytes encode(std::span<const TrustedDevice> devices) {
    OrderedJson list = OrderedJson::array();
    for (const TrustedDevice& device : devices) {
        OrderedJson object = OrderedJson::object();
        object["id"] = device.id;
        object["name"] = device.name;
        object["publicKey"] = base64Encode(device.publicKey);
        object["pairedAt"] = finiteOrThrow(device.pairedAt);
        if (device.lastSeen) object["lastSeen"] = finiteOrThrow(*device.lastSeen);
        list.push_back(std::move(object));
    }

    std::string text;
    try {
        text = list.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        throw TrustedDeviceCodingError(TrustedDeviceCodingError::unencodable);  // not UTF-8
    }

    // A "/" can only stand inside a string in JSON text, and no byte of a multi-byte UTF-8
    // sequence equals it, so escaping every one in the text escapes exactly those in strings.
    Bytes out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

std::vector<TrustedDevice> decode(std::span<const std::uint8_t> data) {
    // The parser takes a NUL byte for the end of the text, so a list cut by one would load as its
    // prefix and the next rewrite would drop the rest. JSON text never holds one (a string
    // escapes it), so any NUL is malformed data.
    if (std::find(data.begin(), data.end(), std::uint8_t{0}) != data.end()) invalid();
    Json list;
    try {
        list = Json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception&) {
        invalid();
    }
    if (!list.is_array()) invalid();

    std::vector<TrustedDevice> devices;
    devices.reserve(list.size());
    for (const Json& object : list) {
        if (!object.is_object()) invalid();
        TrustedDevice device;
        device.id = requiredString(object, "id");
        device.name = requiredString(object, "name");
        auto key = base64Decode(requiredString(object, "publicKey"));
        if (!key) invalid();
        device.publicKey = std::move(*key);
        device.pairedAt = requiredNumber(object, "pairedAt");
        if (const auto it = object.find("lastSeen"); it != object.end() && !it->is_null()) {
            if (!it->is_number()) invalid();
            device.lastSeen = it->get<double>();
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace TrustedDeviceCodec
}  // namespace vantorel
