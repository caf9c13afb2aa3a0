#include "vantorel/text_chunker.hpp"

#include "graphemes.hpp"

namespace vantorel::TextChunker {

std::vector<std::string> chunks(std::string_view text, std::int64_t maxUTF16) {
    std::vector<std::string> pieces;
    // The current piece is text[begin, end): characters are contiguous, so offsets suffice.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::int64_t length = 0;
    for (std::string_view character : graphemes::characters(text)) {
        const auto units = static_cast<std::int64_t>(graphemes::utf16Length(character));
        if (length + units > maxUTF16 && end > begin) {
            pieces.emplace_back(text.substr(begin, end - begin));
            begin = end;
            length = 0;
        }
        end += character.size();
        length += units;
    }
    if (end > begin) pieces.emplace_back(text.substr(begin, end - begin));
    return pieces;
}

}  // namespace vantorel::TextChunker
