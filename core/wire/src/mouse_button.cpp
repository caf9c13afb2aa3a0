#include "vantorel/mouse_button.hpp"

#include <array>
#include <utility>

namespace vantorel {
namespace {

constexpr std::array<std::pair<MouseButton, std::string_view>, 3> kNames{{
    {MouseButton::left, "left"},
    {MouseButton::right, "right"},
    {MouseButton::middle, "middle"},
}};

}  // namespace

std::string_view rawValue(MouseButton button) noexcept {
    for (const auto& [value, name] : kNames)
        if (value == button) return name;
    return {};
}

std::optional<MouseButton> mouseButtonFromRawValue(std::string_view raw) noexcept {
    for (const auto& [value, name] : kNames)
        if (name == raw) return value;
    return std::nullopt;
}

}  // namespace vantorel
