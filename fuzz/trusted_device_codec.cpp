// The stored trusted-device list read from any bytes (the file may have been damaged or written
// by someone else): a list or TrustedDeviceCodingError::invalidData, nothing else, and the same
// answer as reading the whole document first (how the list was read before, kept here as the
// reference). A list that was read is written back as valid JSON with every "/" escaped and reads
// back unchanged.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "vantorel/base64.hpp"
#include "vantorel/trusted_device_codec.hpp"

using namespace vantorel;

namespace {
namespace reference {

using Json = nlohmann::json;

std::optional<std::vector<TrustedDevice>> decode(std::span<const std::uint8_t> data) {
    if (std::find(data.begin(), data.end(), std::uint8_t{0}) != data.end()) return std::nullopt;
    Json list;
    try {
        // The depth a container starts at is the number of those open around it.
        list = Json::parse(data.begin(), data.end(), [](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && depth >= static_cast<int>(TrustedDeviceCodec::maxNesting)) throw std::length_error("deep");
            return true;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!list.is_array()) return std::nullopt;
    std::vector<TrustedDevice> devices;
    for (const Json& object : list) {
        if (!object.is_object()) return std::nullopt;
        const auto text = [&](const char* key) -> const std::string* {
            const auto it = object.find(key);
            return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
        };
        const auto paired = object.find("pairedAt");
        const auto seen = object.find("lastSeen");
        if (!text("id") || !text("name") || !text("publicKey") || paired == object.end() || !paired->is_number())
            return std::nullopt;
        if (seen != object.end() && !seen->is_null() && !seen->is_number()) return std::nullopt;
        auto key = base64Decode(*text("publicKey"));
        if (!key) return std::nullopt;
        TrustedDevice device{*text("id"), *text("name"), std::move(*key), paired->get<double>()};
        if (seen != object.end() && seen->is_number()) device.lastSeen = seen->get<double>();
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace reference
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto expected = reference::decode(std::span<const std::uint8_t>(data, size));
    std::vector<TrustedDevice> devices;
    try {
        devices = TrustedDeviceCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const TrustedDeviceCodingError& e) {
        FUZZ_CHECK(e == TrustedDeviceCodingError::invalidData);
        FUZZ_CHECK(!expected);
        return 0;
    }
    FUZZ_CHECK(expected && *expected == devices);

    bool finite = true;
    for (const auto& d : devices) {
        FUZZ_CHECK(fuzz::isValidUTF8(d.id) && fuzz::isValidUTF8(d.name));
        finite = finite && std::isfinite(d.pairedAt) && (!d.lastSeen || std::isfinite(*d.lastSeen));
    }
    Bytes stored;
    try {
        stored = TrustedDeviceCodec::encode(devices);
    } catch (const TrustedDeviceCodingError& e) {
        // Only a number too large for a double (read as infinity) cannot be written back.
        FUZZ_CHECK(e == TrustedDeviceCodingError::unencodable && !finite);
        return 0;
    }
    FUZZ_CHECK(finite);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '/') FUZZ_CHECK(i > 0 && stored[i - 1] == '\\');
    }
    const auto parsed = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
    FUZZ_CHECK(parsed.is_array() && parsed.size() == devices.size());
    FUZZ_CHECK(TrustedDeviceCodec::decode(stored) == devices);
    return 0;
}
