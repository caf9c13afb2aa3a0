// The stored trusted-device list read from any bytes (the file may have been damaged or written
// by someone else): a list or TrustedDeviceCodingError::invalidData, nothing else. A list that
// was read is written back as valid JSON with every "/" escaped and reads back unchanged.
#include <cmath>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "vantorel/trusted_device_codec.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<TrustedDevice> devices;
    try {
        devices = TrustedDeviceCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const TrustedDeviceCodingError& e) {
        FUZZ_CHECK(e == TrustedDeviceCodingError::invalidData);
        return 0;
    }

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
