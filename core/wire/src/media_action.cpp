#include "vantorel/media_action.hpp"

#include <array>
#include <utility>

namespace vantorel {
namespace {

constexpr std::array<std::pair<MediaAction, std::string_view>, 6> kNames{{
    {MediaAction::playPause, "play_pause"},
    {MediaAction::next, "next"},
    {MediaAction::previous, "previous"},
    {MediaAction::volumeUp, "volume_up"},
    {MediaAction::volumeDown, "volume_down"},
    {MediaAction::mute, "mute"},
}};

}  // namespace

std::string_view rawValue(MediaAction action) noexcept {
    for (const auto& [value, name] : kNames)
        if (value == action) return name;
    return {};
}

std::optional<MediaAction> mediaActionFromRawValue(std::string_view raw) noexcept {
    for (const auto& [value, name] : kNames)
        if (name == raw) return value;
    return std::nullopt;
}

}  // namespace vantorel
