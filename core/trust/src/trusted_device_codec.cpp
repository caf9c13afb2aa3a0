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

// The decoder reads the list as a stream of parser events straight into the devices, so that
// memory follows the devices and not a document of the whole text, and so that nesting is bounded
// before it is built: a list of nothing but "[" is refused at the first bracket too many. It answers
// every input as reading the whole document would: the last of repeated keys wins and any other key
// is skipped whatever it holds (up to the nesting limit).

// One member of a device object as far as decoding needs it.
struct Field {
    enum class Kind : unsigned char { absent, string, number, null, other };
    Kind kind = Kind::absent;
    std::string text;
    double number = 0;

    void set(Kind k) {
        kind = k;
        text.clear();
    }
};

struct DeviceFields {
    Field id, name, publicKey, pairedAt, lastSeen;

    Field* named(std::string_view key) noexcept {
        if (key == "id") return &id;
        if (key == "name") return &name;
        if (key == "publicKey") return &publicKey;
        if (key == "pairedAt") return &pairedAt;
        if (key == "lastSeen") return &lastSeen;
        return nullptr;
    }

    // The device these members make, or false when one is missing or of the wrong JSON type.
    bool take(TrustedDevice& device) {
        using Kind = Field::Kind;
        if (id.kind != Kind::string || name.kind != Kind::string || publicKey.kind != Kind::string ||
            pairedAt.kind != Kind::number)
            return false;
        if (lastSeen.kind != Kind::absent && lastSeen.kind != Kind::null && lastSeen.kind != Kind::number)
            return false;
        auto key = base64Decode(publicKey.text);
        if (!key) return false;
        device.id = std::move(id.text);
        device.name = std::move(name.text);
        device.publicKey = std::move(*key);
        device.pairedAt = pairedAt.number;
        if (lastSeen.kind == Kind::number) device.lastSeen = lastSeen.number;
        return true;
    }
};

// The parser's event handler. Depth 1 is inside the list, where only objects may stand; depth 2 is
// inside a device, whose keys choose a field and whose values set it. Returning false stops the
// parse, which then fails.
class DeviceReader {
  public:
    explicit DeviceReader(std::vector<TrustedDevice>& devices) : devices_(devices) {}

    bool null() { return scalar(Field::Kind::null); }
    bool boolean(bool) { return scalar(Field::Kind::other); }
    bool number_integer(std::int64_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(std::uint64_t value) { return number(static_cast<double>(value)); }
    bool number_float(double value, const std::string&) { return number(value); }
    bool string(std::string& value) {
        if (!scalar(Field::Kind::string)) return false;
        if (depth_ == 2 && current_ != nullptr) current_->text = std::move(value);
        return true;
    }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (depth_ == 0) return false;  // not a list
        if (depth_ == 1) fields_ = DeviceFields{};
        return enter();
    }
    bool end_object() {
        if (--depth_ != 1) return true;
        TrustedDevice device;
        if (!fields_.take(device)) return false;
        devices_.push_back(std::move(device));
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 1) return false;  // an element that is not an object
        return enter();
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& name) {
        if (depth_ == 2) current_ = fields_.named(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  private:
    bool enter() {
        if (depth_ == static_cast<int>(maxNesting)) return false;
        // A container as a device's value: that field is of the wrong type, whatever it holds.
        if (depth_ == 2 && current_ != nullptr) current_->set(Field::Kind::other);
        ++depth_;
        return true;
    }
    bool number(double value) {
        if (!scalar(Field::Kind::number)) return false;
        if (depth_ == 2 && current_ != nullptr) current_->number = value;
        return true;
    }
    bool scalar(Field::Kind kind) {
        if (depth_ < 2) return false;  // a bare value, or an element that is not an object
        if (depth_ == 2 && current_ != nullptr) current_->set(kind);
        return true;
    }

    std::vector<TrustedDevice>& devices_;
    DeviceFields fields_;
    Field* current_ = nullptr;
    int depth_ = 0;
};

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
    std::vector<TrustedDevice> devices;
    DeviceReader reader(devices);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(data.begin(), data.end(), &reader);
    } catch (const nlohmann::json::exception&) {
        // Parser errors are only ever "not a list" to us.
    }
    if (!parsed) invalid();
    return devices;
}

}  // namespace TrustedDeviceCodec
}  // namespace vantorel
