#include "vantorel/clipboard_sync.hpp"

#include <algorithm>

#include "vantorel/json_string.hpp"

namespace vantorel {
namespace {

// What a clipboard message adds around the quoted text.
constexpr std::string_view kPrefix = R"({"type":"clipboard_sync","text":)";
constexpr std::string_view kSuffix = "}";

}  // namespace

std::optional<std::string> ClipboardSync::localChanged(const std::string& text) {
    if (lastRemote_) {
        const std::optional<std::string> remote = std::move(lastRemote_);
        lastRemote_.reset();
        if (*remote == text) return std::nullopt;
    }
    if (!fits(text)) return std::nullopt;
    return text;
}

std::string ClipboardSync::remoteReceived(std::string text) {
    lastRemote_ = text;
    return text;
}

bool ClipboardSync::fits(std::string_view text) {
    // Quoting never shortens a text, so a long one fails without being quoted.
    const std::size_t frame = kPrefix.size() + 2 + kSuffix.size();
    if (text.size() > maxMessageBytes - frame) return false;
    return kPrefix.size() + jsonString(text).size() + kSuffix.size() <= maxMessageBytes;
}

bool ClipboardSync::shouldSync(const std::vector<std::string>& types) {
    return std::none_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(markerTypes.begin(), markerTypes.end(), type) != markerTypes.end();
    });
}

}  // namespace vantorel
