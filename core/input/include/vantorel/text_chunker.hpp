#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::TextChunker {

// Splits UTF-8 text into pieces of at most `maxUTF16` UTF-16 code units each, walking
// user-perceived characters (extended grapheme clusters) and never splitting one. A single
// character longer than the limit forms a piece of its own. Pieces are never empty and
// concatenate back to `text` byte for byte; the empty text gives no pieces.
[[nodiscard]] std::vector<std::string> chunks(std::string_view text, std::int64_t maxUTF16);

}  // namespace vantorel::TextChunker
