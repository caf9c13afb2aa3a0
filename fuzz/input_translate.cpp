// The road of a control message after its frame opened: decode, then InputTranslator::translate
// (and through it TextChunker) for any bytes. A decoded message is either refused with a
// WireError or becomes the commands it stands for.
#include <optional>

#include "fuzz_support.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/input_translator.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<ControlMessage> decoded;
    try {
        decoded = ControlMessage::decode(std::span<const std::uint8_t>(data, size));
    } catch (const WireError&) {
        return 0;
    }
    const ControlMessage& message = *decoded;
    std::vector<InputCommand> commands;
    try {
        commands = InputTranslator::translate(message);
    } catch (const WireError& e) {
        FUZZ_CHECK(e == WireError::invalidValue);
        return 0;
    }
    fuzz::checkTranslation(message, commands);
    return 0;
}
