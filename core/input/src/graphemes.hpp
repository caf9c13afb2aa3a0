#pragma once

// Text by user-perceived characters (extended grapheme clusters), through ICU. Private to the
// core library. Every function takes and returns UTF-8; ill-formed bytes count as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::graphemes {

// The characters of `utf8` in order, as views into it: they concatenate back to `utf8` exactly.
std::vector<std::string_view> characters(std::string_view utf8);

// The byte offset where the first character ends; 0 for the empty text.
std::size_t firstCharacterEnd(std::string_view utf8);

// The length in UTF-16 code units.
std::size_t utf16Length(std::string_view utf8) noexcept;

// Full Unicode lower-case mapping, independent of the user's locale.
std::string lowercased(std::string_view utf8);

// Canonical composition (NFC), so that canonically equivalent characters compare equal.
std::string composed(std::string_view utf8);

}  // namespace vantorel::graphemes
