#pragma once

#include <optional>
#include <string_view>

namespace vantorel {

enum class MediaAction : unsigned char { playPause, next, previous, volumeUp, volumeDown, mute };

// The wire string of an action ("play_pause", "next", "previous", "volume_up", "volume_down",
// "mute").
[[nodiscard]] std::string_view rawValue(MediaAction action) noexcept;
// The action whose wire string is exactly `raw` (letter case included), or nothing.
[[nodiscard]] std::optional<MediaAction> mediaActionFromRawValue(std::string_view raw) noexcept;

}  // namespace vantorel
