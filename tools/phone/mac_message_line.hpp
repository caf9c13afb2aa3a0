#pragma once

// A message of the desktop as one line of terminal text, for the command-line client:
//   connected "Desk" macos | pair_result approved | pair_result refused denied | busy "Pixel"
//   error busy_pairing | error version_mismatch min 1 | clipboard "text" | pong | mac_permission_ok
// Names and texts are quoted as JSON strings, and any other string that is not a plain word is
// quoted too, so that what the desktop sends can neither break the line nor steer the terminal.

#include <string>

#include "vantorel/mac_message.hpp"

namespace vantorel {

[[nodiscard]] std::string macMessageLine(const MacMessage& message);

}  // namespace vantorel
