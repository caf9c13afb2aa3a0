#pragma once

// What every fuzz target shares: the entry point's declaration, a check that stops the process
// loudly, a reader for structured inputs and a few independent reference rules (UTF-8 validity,
// UTF-16 length) to hold the library's answers against.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/input_command.hpp"
#include "vantorel/input_translator.hpp"
#include "vantorel/key_map.hpp"
#include "vantorel/text_chunker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken invariant: abort, so that libFuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace vantorel::fuzz {

// Reads a structured input front to back. Past the end every read gives zeros or nothing, so any
// byte string is a valid input.
class Input {
  public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}

    [[nodiscard]] bool empty() const noexcept { return at_ >= data_.size(); }

    std::uint8_t byte() noexcept { return empty() ? 0 : data_[at_++]; }

    // Big-endian.
    std::uint16_t u16() noexcept {
        const auto high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }

    // Up to `n` bytes; fewer at the end.
    std::span<const std::uint8_t> bytes(std::size_t n) noexcept {
        const std::size_t take = n < data_.size() - at_ ? n : data_.size() - at_;
        const auto out = data_.subspan(at_, take);
        at_ += take;
        return out;
    }

    // A u16 length, then that many bytes.
    std::span<const std::uint8_t> sized() noexcept { return bytes(u16()); }
    std::string sizedText() {
        const auto b = sized();
        return {b.begin(), b.end()};
    }

    std::span<const std::uint8_t> rest() noexcept { return bytes(data_.size() - at_); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

inline std::string_view textOf(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Well-formed UTF-8 (RFC 3629), written out from the table of the RFC.
inline bool isValidUTF8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        std::size_t length = 1;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// UTF-16 length of well-formed UTF-8: one unit per scalar, two for the four-byte ones.
inline std::size_t utf16LengthOfValid(std::string_view text) noexcept {
    std::size_t units = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

inline std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// The pieces of TextChunker::chunks(text, limit) for well-formed text: none empty, together the
// text, each within the limit unless it is one character, and each as long as the limit allows
// (the next piece's first character would not have fitted). The characters are the pieces of
// limit 0, where every character stands alone.
inline void checkChunksOfValid(std::string_view text, std::int64_t limit, const std::vector<std::string>& pieces) {
    FUZZ_CHECK(joined(pieces) == text);
    const std::vector<std::string> characters = TextChunker::chunks(text, 0);
    FUZZ_CHECK(joined(characters) == text);
    // The reference packing: greedy over the characters.
    std::vector<std::string> expected;
    std::string current;
    std::int64_t units = 0;
    for (const std::string& c : characters) {
        FUZZ_CHECK(!c.empty());
        const auto u = static_cast<std::int64_t>(utf16LengthOfValid(c));
        if (units + u > limit && !current.empty()) {
            expected.push_back(current);
            current.clear();
            units = 0;
        }
        current += c;
        units += u;
    }
    if (!current.empty()) expected.push_back(current);
    FUZZ_CHECK(pieces == expected);
}

// The commands of a message InputTranslator accepted, against the message itself.
inline void checkTranslation(const ControlMessage& message, const std::vector<InputCommand>& commands) {
    using M = ControlMessage;
    using C = InputCommand;
    FUZZ_CHECK(commands.size() <= 1);
    const auto clampedTo = [](double in, double out) {
        const double m = InputTranslator::maxDelta;
        return out == (in > m ? m : in < -m ? -m : in);
    };
    if (const auto* m = message.as<M::MouseMove>()) {
        FUZZ_CHECK(commands.size() == 1);
        const auto* c = commands[0].as<C::Move>();
        FUZZ_CHECK(c && clampedTo(m->dx, c->dx) && clampedTo(m->dy, c->dy));
    } else if (const auto* s = message.as<M::Scroll>()) {
        FUZZ_CHECK(commands.size() == 1);
        const auto* c = commands[0].as<C::Scroll>();
        FUZZ_CHECK(c && clampedTo(s->dx, c->dx) && clampedTo(s->dy, c->dy));
    } else if (const auto* click = message.as<M::MouseClick>()) {
        FUZZ_CHECK(commands == std::vector{C::click(click->button, 1)});
    } else if (const auto* dbl = message.as<M::MouseDoubleClick>()) {
        FUZZ_CHECK(commands == std::vector{C::click(dbl->button, 2)});
    } else if (const auto* down = message.as<M::MouseDown>()) {
        FUZZ_CHECK(commands == std::vector{C::down(down->button)});
    } else if (const auto* up = message.as<M::MouseUp>()) {
        FUZZ_CHECK(commands == std::vector{C::up(up->button)});
    } else if (const auto* media = message.as<M::Media>()) {
        FUZZ_CHECK(commands == std::vector{C::media(media->action)});
    } else if (const auto* key = message.as<M::KeyPress>()) {
        FUZZ_CHECK(commands.size() == 1);
        FUZZ_CHECK(commands[0].is<C::Key>() || commands[0].is<C::MissionControl>() ||
                   commands[0].is<C::AppSwitch>());
        if (const auto* k = commands[0].as<C::Key>()) {
            FUZZ_CHECK(k->stroke.flags.isEmpty() && KeyMap::keyCode(key->key) == k->stroke.keyCode);
        }
    } else if (const auto* combo = message.as<M::KeyCombo>()) {
        FUZZ_CHECK(commands.size() == 1);
        std::size_t keys = 0;
        for (const auto& name : combo->keys) keys += KeyMap::modifier(name) ? 0 : 1;
        FUZZ_CHECK(keys == 1);
    } else if (const auto* text = message.as<M::TextInput>()) {
        if (text->text.empty()) {
            FUZZ_CHECK(commands.empty());
        } else {
            FUZZ_CHECK(commands.size() == 1);
            const auto* t = commands[0].as<C::Text>();
            FUZZ_CHECK(t != nullptr);
            checkChunksOfValid(text->text, InputTranslator::maxTextPieceUTF16, t->pieces);
        }
    } else {
        // Clipboard, confirm, takeover and ping belong to the session.
        FUZZ_CHECK(commands.empty());
    }
}

}  // namespace vantorel::fuzz
