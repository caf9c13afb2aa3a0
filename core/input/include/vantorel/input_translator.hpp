#pragma once

// Turns one decoded control message into the input commands the injector posts. Pure: no state,
// safe on any thread.

#include <cstdint>
#include <vector>

#include "vantorel/control_message.hpp"
#include "vantorel/input_command.hpp"
#include "vantorel/wire_error.hpp"

namespace vantorel::InputTranslator {

// The largest magnitude of a pointer or scroll delta; larger ones are clamped to it.
inline constexpr double maxDelta = 1000.0;
// The UTF-16 length of one piece of typed text, short enough for one key event.
inline constexpr std::int64_t maxTextPieceUTF16 = 20;

// At most one command. Messages the session handles itself (clipboard, confirm, takeover, ping)
// and empty text give none. Throws WireError::invalidValue, with nothing emitted, for a
// non-finite delta, an unknown key name, a combination without exactly one non-modifier name,
// or the overview or switcher combined with modifiers.
[[nodiscard]] std::vector<InputCommand> translate(const ControlMessage& message);

}  // namespace vantorel::InputTranslator
