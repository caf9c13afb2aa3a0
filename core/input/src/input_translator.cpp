#include "vantorel/input_translator.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "vantorel/key_map.hpp"
#include "vantorel/text_chunker.hpp"

namespace vantorel::InputTranslator {
namespace {

constexpr std::string_view kMissionControl = "mission_control";
constexpr std::string_view kAppSwitch = "app_switch";

// Both components are checked before either is used.
std::pair<double, double> clampedDelta(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) throw WireError(WireError::invalidValue);
    return {std::clamp(dx, -maxDelta, maxDelta), std::clamp(dy, -maxDelta, maxDelta)};
}

InputCommand keyStroke(std::string_view name, ModifierFlags flags) {
    const auto code = KeyMap::keyCode(name);
    if (!code) throw WireError(WireError::invalidValue);
    return InputCommand::key(KeyStroke{*code, flags});
}

InputCommand keyPress(const std::string& name) {
    if (name == kMissionControl) return InputCommand::missionControl();
    if (name == kAppSwitch) return InputCommand::appSwitch();
    return keyStroke(name, {});
}

InputCommand keyCombo(const std::vector<std::string>& names) {
    ModifierFlags flags;
    const std::string* key = nullptr;
    for (const std::string& name : names) {
        if (const auto flag = KeyMap::modifier(name)) {
            flags.insert(*flag);
        } else if (key) {
            throw WireError(WireError::invalidValue);  // a second non-modifier
        } else {
            key = &name;
        }
    }
    if (!key) throw WireError(WireError::invalidValue);
    if (*key == kMissionControl || *key == kAppSwitch) {
        if (!flags.isEmpty()) throw WireError(WireError::invalidValue);
        return *key == kMissionControl ? InputCommand::missionControl() : InputCommand::appSwitch();
    }
    return keyStroke(*key, flags);
}

}  // namespace

std::vector<InputCommand> translate(const ControlMessage& message) {
    using M = ControlMessage;
    if (const auto* m = message.as<M::MouseMove>()) {
        const auto [dx, dy] = clampedDelta(m->dx, m->dy);
        return {InputCommand::move(dx, dy)};
    }
    if (const auto* m = message.as<M::MouseClick>()) return {InputCommand::click(m->button, 1)};
    if (const auto* m = message.as<M::MouseDoubleClick>()) return {InputCommand::click(m->button, 2)};
    if (const auto* m = message.as<M::MouseDown>()) return {InputCommand::down(m->button)};
    if (const auto* m = message.as<M::MouseUp>()) return {InputCommand::up(m->button)};
    if (const auto* m = message.as<M::Scroll>()) {
        const auto [dx, dy] = clampedDelta(m->dx, m->dy);
        return {InputCommand::scroll(dx, dy)};
    }
    if (const auto* m = message.as<M::KeyPress>()) return {keyPress(m->key)};
    if (const auto* m = message.as<M::KeyCombo>()) return {keyCombo(m->keys)};
    if (const auto* m = message.as<M::TextInput>()) {
        if (m->text.empty()) return {};
        return {InputCommand::text(TextChunker::chunks(m->text, maxTextPieceUTF16))};
    }
    if (const auto* m = message.as<M::Media>()) return {InputCommand::media(m->action)};
    // ClipboardSync, Confirm, Takeover, Ping: the session's own business.
    return {};
}

}  // namespace vantorel::InputTranslator
