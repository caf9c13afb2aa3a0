#include "vantorel/control_message.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantorel/wire_error.hpp"
#include "wire_json.hpp"

namespace vantorel {
namespace {

using wire::Json;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The decoder reads the message as a stream of parser events, keeping only the members a control
// message can have and only as much of each as decoding needs: no document is built. It must
// answer every input as reading the whole document would: the last of repeated keys wins, any
// other key is skipped whatever it holds, and a member of the wrong JSON type is malformed.

// One top-level member: what decoding needs of its value.
class Member {
  public:
    enum class Kind : unsigned char { absent, string, number, stringList, other };

    void setString(std::string& value) {
        kind_ = Kind::string;
        text_ = std::move(value);
    }
    void setNumber(double value) {
        kind_ = Kind::number;
        number_ = value;
    }
    void startList() {
        kind_ = Kind::stringList;
        list_.clear();
    }
    void setOther() { kind_ = Kind::other; }
    // An element of the array this member holds; anything but a string spoils the list.
    void addElement(std::string* value) {
        if (kind_ != Kind::stringList) return;
        if (value == nullptr) {
            kind_ = Kind::other;
            list_.clear();
        } else {
            list_.push_back(std::move(*value));
        }
    }
    [[nodiscard]] bool isList() const noexcept { return kind_ == Kind::stringList; }

    // The value as decoding wants it; missing or of another JSON type is malformed.
    [[nodiscard]] const std::string& string() const {
        if (kind_ != Kind::string) throw WireError(WireError::malformed);
        return text_;
    }
    [[nodiscard]] std::string takeString() {
        if (kind_ != Kind::string) throw WireError(WireError::malformed);
        return std::move(text_);
    }
    [[nodiscard]] double number() const {
        if (kind_ != Kind::number) throw WireError(WireError::malformed);
        return number_;
    }
    [[nodiscard]] std::vector<std::string> takeStringList() {
        if (kind_ != Kind::stringList) throw WireError(WireError::malformed);
        return std::move(list_);
    }

  private:
    Kind kind_ = Kind::absent;
    double number_ = 0;
    std::string text_;
    std::vector<std::string> list_;
};

struct Members {
    Member type, dx, dy, button, key, keys, text, action;

    Member* named(std::string_view name) noexcept {
        if (name == "type") return &type;
        if (name == "dx") return &dx;
        if (name == "dy") return &dy;
        if (name == "button") return &button;
        if (name == "key") return &key;
        if (name == "keys") return &keys;
        if (name == "text") return &text;
        if (name == "action") return &action;
        return nullptr;
    }
};

// The parser's event handler. Depth 1 is inside the top-level object: its keys choose a member and
// its values set it. Depth 2 matters only inside an array held by a member (a string list).
class MemberReader {
  public:
    explicit MemberReader(Members& members) : members_(members) {}

    [[nodiscard]] bool wasObject() const noexcept { return wasObject_; }

    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(std::int64_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(std::uint64_t value) { return number(static_cast<double>(value)); }
    bool number_float(double value, const std::string&) { return number(value); }
    bool string(std::string& value) { return scalar(&value); }
    bool binary(Json::binary_t&) { return scalar(nullptr); }

    bool start_object(std::size_t) {
        if (depth_ == 0) {
            wasObject_ = true;
        } else {
            containerStarts();
        }
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) return false;  // not an object: malformed, whatever follows
        if (depth_ == 1) {
            if (current_ != nullptr) current_->startList();
        } else {
            containerStarts();
        }
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& name) {
        if (depth_ == 1) current_ = members_.named(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  private:
    // A value in the object (depth 1), an element of a member's array (depth 2), or deeper.
    bool scalar(std::string* text) {
        if (depth_ == 0) return false;  // not an object
        if (current_ == nullptr) return true;
        if (depth_ == 1) {
            if (text != nullptr) {
                current_->setString(*text);
            } else {
                current_->setOther();
            }
        } else if (depth_ == 2 && current_->isList()) {
            current_->addElement(text);
        }
        return true;
    }
    bool number(double value) {
        if (depth_ == 0) return false;
        if (current_ == nullptr) return true;
        if (depth_ == 1) {
            current_->setNumber(value);
        } else if (depth_ == 2 && current_->isList()) {
            current_->addElement(nullptr);
        }
        return true;
    }
    // An object or array opens as a member's value or as an element of its array.
    void containerStarts() {
        if (current_ == nullptr) return;
        if (depth_ == 1) {
            current_->setOther();
        } else if (depth_ == 2 && current_->isList()) {
            current_->addElement(nullptr);
        }
    }

    Members& members_;
    Member* current_ = nullptr;
    int depth_ = 0;
    bool wasObject_ = false;
};

// ---- The phone's own form of the messages that come by the hundred

// Exactly what the phone's encoder writes for a pointer move, a scroll, a ping, a confirmation or
// a takeover: compact, keys in order, nothing else. Answers only inputs the library reads the
// same way (valid JSON, the same numbers to the bit) and leaves every other input, even one a
// byte away, to the library: the fast path may decline but never refuses.

// A JSON number at the front of `text`, as the library reads it: integers converted from their
// exact value (so "-0" is +0.0, as the library's integer is), others rounded correctly. Nothing
// when the token is not in the JSON grammar or is left to the library (long integers, numbers
// out of range).
std::optional<double> leadingNumber(std::string_view& text) {
    std::size_t at = 0;
    const auto digitAt = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    const std::size_t digitsStart = at;
    if (!digitAt(at)) return std::nullopt;
    if (text[at] == '0') {
        ++at;
    } else {
        while (digitAt(at)) ++at;
    }
    const std::size_t digitsEnd = at;
    bool integer = true;
    if (at < text.size() && text[at] == '.') {
        integer = false;
        ++at;
        if (!digitAt(at)) return std::nullopt;
        while (digitAt(at)) ++at;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        integer = false;
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digitAt(at)) return std::nullopt;
        while (digitAt(at)) ++at;
    }
    double value = 0;
    if (integer) {
        // Up to 18 digits fit a 64-bit integer whichever its sign.
        if (digitsEnd - digitsStart > 18) return std::nullopt;
        std::int64_t magnitude = 0;
        for (std::size_t i = digitsStart; i < digitsEnd; ++i) magnitude = magnitude * 10 + (text[i] - '0');
        value = static_cast<double>(negative ? -magnitude : magnitude);
    } else {
        const auto [end, error] = std::from_chars(text.data(), text.data() + at, value);
        if (error != std::errc{} || end != text.data() + at || !std::isfinite(value)) return std::nullopt;
    }
    text.remove_prefix(at);
    return value;
}

bool skip(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

std::optional<ControlMessage> decodeFlat(std::string_view text) {
    if (text == R"({"type":"ping"})") return ControlMessage::ping();
    if (text == R"({"type":"confirm"})") return ControlMessage::confirm();
    if (text == R"({"type":"takeover"})") return ControlMessage::takeover();
    if (!skip(text, R"({"dx":)")) return std::nullopt;
    const auto dx = leadingNumber(text);
    if (!dx || !skip(text, R"(,"dy":)")) return std::nullopt;
    const auto dy = leadingNumber(text);
    if (!dy) return std::nullopt;
    if (text == R"(,"type":"mouse_move"})") return ControlMessage::mouseMove(*dx, *dy);
    if (text == R"(,"type":"scroll"})") return ControlMessage::scroll(*dx, *dy);
    return std::nullopt;
}

MouseButton readButton(const Members& members) {
    const auto button = mouseButtonFromRawValue(members.button.string());
    if (!button) throw WireError(WireError::invalidValue);
    return *button;
}

Json delta(const char* type, double dx, double dy) {
    // JSON has no form for NaN or infinity; the serializer would write null.
    if (!std::isfinite(dx) || !std::isfinite(dy)) throw WireEncodingError{};
    return Json{{"type", type}, {"dx", dx}, {"dy", dy}};
}

}  // namespace

ControlMessage ControlMessage::decode(std::string_view text) {
    return decode(asBytes(text));
}

ControlMessage ControlMessage::decode(std::span<const std::uint8_t> bytes) {
    if (wire::hasNul(bytes)) throw WireError(WireError::malformed);
    if (auto flat = decodeFlat(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return *std::move(flat);
    Members members;
    MemberReader reader(members);
    bool parsed = false;
    try {
        const auto* begin = bytes.data();
        parsed = Json::sax_parse(begin, begin + bytes.size(), &reader);
    } catch (const nlohmann::json::exception&) {
        // Parser errors are only ever "not JSON" to us.
    }
    if (!parsed || !reader.wasObject()) throw WireError(WireError::malformed);

    const std::string& type = members.type.string();
    if (type == "mouse_move") return mouseMove(members.dx.number(), members.dy.number());
    if (type == "mouse_click") return mouseClick(readButton(members));
    if (type == "mouse_double_click") return mouseDoubleClick(readButton(members));
    if (type == "mouse_down") return mouseDown(readButton(members));
    if (type == "mouse_up") return mouseUp(readButton(members));
    if (type == "scroll") return scroll(members.dx.number(), members.dy.number());
    if (type == "key_press") return keyPress(members.key.takeString());
    if (type == "key_combo") return keyCombo(members.keys.takeStringList());
    if (type == "text_input") return textInput(members.text.takeString());
    if (type == "media") {
        const auto action = mediaActionFromRawValue(members.action.string());
        if (!action) throw WireError(WireError::invalidValue);
        return media(*action);
    }
    if (type == "clipboard_sync") return clipboardSync(members.text.takeString());
    if (type == "confirm") return confirm();
    if (type == "takeover") return takeover();
    if (type == "ping") return ping();
    throw WireError(WireError::unknownType);
}

Bytes ControlMessage::encode() const {
    const Json object =
        std::visit(Overloaded{
                       [](const MouseMove& m) { return delta("mouse_move", m.dx, m.dy); },
                       [](const MouseClick& m) {
                           return Json{{"type", "mouse_click"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseDoubleClick& m) {
                           return Json{{"type", "mouse_double_click"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseDown& m) {
                           return Json{{"type", "mouse_down"}, {"button", rawValue(m.button)}};
                       },
                       [](const MouseUp& m) {
                           return Json{{"type", "mouse_up"}, {"button", rawValue(m.button)}};
                       },
                       [](const Scroll& m) { return delta("scroll", m.dx, m.dy); },
                       [](const KeyPress& m) {
                           return Json{{"type", "key_press"}, {"key", m.key}};
                       },
                       [](const KeyCombo& m) {
                           return Json{{"type", "key_combo"}, {"keys", m.keys}};
                       },
                       [](const TextInput& m) {
                           return Json{{"type", "text_input"}, {"text", m.text}};
                       },
                       [](const Media& m) {
                           return Json{{"type", "media"}, {"action", rawValue(m.action)}};
                       },
                       [](const ClipboardSync& m) {
                           return Json{{"type", "clipboard_sync"}, {"text", m.text}};
                       },
                       [](const Confirm&) {
                           return Json{{"type", "confirm"}};
                       },
                       [](const Takeover&) {
                           return Json{{"type", "takeover"}};
                       },
                       [](const Ping&) {
                           return Json{{"type", "ping"}};
                       },
                   },
                   value);
    return wire::dump(object);
}

}  // namespace vantorel
