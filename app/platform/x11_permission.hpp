#pragma once

#include <string>

namespace vantorel {

// Whether input can be posted to the X server: its display opens and offers the XTEST extension.
// Opens and closes a connection of its own on each call, so any thread may ask; an empty display
// name means $DISPLAY.
[[nodiscard]] bool x11InputPermitted(const std::string& displayName = {});

}  // namespace vantorel
