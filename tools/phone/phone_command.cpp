#include "phone/phone_command.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "vantorel/media_action.hpp"
#include "vantorel/mouse_button.hpp"

namespace vantorel {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view skipSeparators(std::string_view text) {
    while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
    return text;
}

// The next word, removed from `text`.
std::string_view takeWord(std::string_view& text) {
    text = skipSeparators(text);
    std::size_t end = 0;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::string_view word = takeWord(text); !word.empty(); word = takeWord(text)) out.push_back(word);
    return out;
}

void expectCount(const std::vector<std::string_view>& args, std::size_t least, std::size_t most) {
    if (args.size() < least) throw PhoneCommandError(PhoneCommandError::missingArgument);
    if (args.size() > most) throw PhoneCommandError(PhoneCommandError::extraArgument);
}

double number(std::string_view word) {
    double value = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    // JSON has no infinity or NaN, so the message could not be written.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        throw PhoneCommandError(PhoneCommandError::badArgument);
    }
    return value;
}

MouseButton button(const std::vector<std::string_view>& args) {
    expectCount(args, 0, 1);
    if (args.empty()) return MouseButton::left;
    const std::optional<MouseButton> b = mouseButtonFromRawValue(args[0]);
    if (!b) throw PhoneCommandError(PhoneCommandError::badArgument);
    return *b;
}

// The rest of the line after the command word and one separator, kept as it stands.
std::string restOfLine(std::string_view afterCommand) {
    if (afterCommand.empty() || skipSeparators(afterCommand).empty()) {
        throw PhoneCommandError(PhoneCommandError::missingArgument);
    }
    afterCommand.remove_prefix(1);
    while (!afterCommand.empty() && (afterCommand.back() == '\n' || afterCommand.back() == '\r')) {
        afterCommand.remove_suffix(1);
    }
    return std::string(afterCommand);
}

}  // namespace

PhoneCommand PhoneCommand::parse(std::string_view line) {
    std::string_view rest = line;
    const std::string_view command = takeWord(rest);
    if (command.empty() || command.front() == '#') return {};
    const std::vector<std::string_view> args = words(rest);
    const auto send = [](ControlMessage message) { return PhoneCommand{Kind::send, std::move(message)}; };

    if (command == "move" || command == "scroll") {
        expectCount(args, 2, 2);
        const double dx = number(args[0]);
        const double dy = number(args[1]);
        return send(command == "move" ? ControlMessage::mouseMove(dx, dy) : ControlMessage::scroll(dx, dy));
    }
    if (command == "click") return send(ControlMessage::mouseClick(button(args)));
    if (command == "double") return send(ControlMessage::mouseDoubleClick(button(args)));
    if (command == "down") return send(ControlMessage::mouseDown(button(args)));
    if (command == "up") return send(ControlMessage::mouseUp(button(args)));
    if (command == "key") {
        expectCount(args, 1, 1);
        return send(ControlMessage::keyPress(std::string(args[0])));
    }
    if (command == "combo") {
        expectCount(args, 1, args.size());
        return send(ControlMessage::keyCombo(std::vector<std::string>(args.begin(), args.end())));
    }
    if (command == "text") return send(ControlMessage::textInput(restOfLine(rest)));
    if (command == "clipboard") return send(ControlMessage::clipboardSync(restOfLine(rest)));
    if (command == "media") {
        expectCount(args, 1, 1);
        const std::optional<MediaAction> action = mediaActionFromRawValue(args[0]);
        if (!action) throw PhoneCommandError(PhoneCommandError::badArgument);
        return send(ControlMessage::media(*action));
    }
    if (command == "ping" || command == "takeover" || command == "quit") {
        expectCount(args, 0, 0);
        if (command == "quit") return PhoneCommand{Kind::quit, std::nullopt};
        return send(command == "ping" ? ControlMessage::ping() : ControlMessage::takeover());
    }
    throw PhoneCommandError(PhoneCommandError::unknownCommand);
}

}  // namespace vantorel
