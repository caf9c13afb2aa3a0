// ControlMessage::decode on any bytes (the plaintext of an opened frame): a message or a
// WireError. What it accepts survives the phone's encoder unchanged, except deltas too large for
// a double, which the encoder refuses.
#include <cmath>

#include <optional>

#include "fuzz_support.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

namespace {

bool hasNonFiniteDelta(const ControlMessage& m) {
    if (const auto* move = m.as<ControlMessage::MouseMove>()) {
        return !std::isfinite(move->dx) || !std::isfinite(move->dy);
    }
    if (const auto* scroll = m.as<ControlMessage::Scroll>()) {
        return !std::isfinite(scroll->dx) || !std::isfinite(scroll->dy);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<ControlMessage> decoded;
    try {
        decoded = ControlMessage::decode(bytes);
    } catch (const WireError&) {
        return 0;
    }
    const ControlMessage& message = *decoded;
    FUZZ_CHECK(ControlMessage::decode(fuzz::textOf(bytes)) == message);
    Bytes encoded;
    try {
        encoded = message.encode();
    } catch (const WireEncodingError&) {
        FUZZ_CHECK(hasNonFiniteDelta(message));
        return 0;
    }
    FUZZ_CHECK(!hasNonFiniteDelta(message));
    FUZZ_CHECK(ControlMessage::decode(encoded) == message);
    return 0;
}
