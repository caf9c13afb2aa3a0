#pragma once

#include <optional>
#include <string_view>

namespace vantorel {

enum class MouseButton : unsigned char { left, right, middle };

// The wire string of a button ("left", "right", "middle").
[[nodiscard]] std::string_view rawValue(MouseButton button) noexcept;
// The button whose wire string is exactly `raw` (letter case included), or nothing.
[[nodiscard]] std::optional<MouseButton> mouseButtonFromRawValue(std::string_view raw) noexcept;

}  // namespace vantorel
