// MacMessage::decode (the phone's side) on any bytes: a message or a WireError. The desktop's
// fixed-piece encoder must write valid JSON for whatever was decoded, and reading that back
// gives the same message.
#include <nlohmann/json.hpp>

#include <optional>

#include "fuzz_support.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<MacMessage> decoded;
    try {
        decoded = MacMessage::decode(bytes);
    } catch (const WireError&) {
        return 0;
    }
    const MacMessage& message = *decoded;
    FUZZ_CHECK(MacMessage::decode(fuzz::textOf(bytes)) == message);
    const std::string text = message.encodeText();
    FUZZ_CHECK(nlohmann::json::accept(text));
    FUZZ_CHECK(MacMessage::decode(text) == message);
    const Bytes encoded = message.encode();
    FUZZ_CHECK(std::string(encoded.begin(), encoded.end()) == text);
    return 0;
}
