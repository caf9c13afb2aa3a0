// TextChunker::chunks on any bytes with a limit chosen by the first byte: the pieces are never
// empty and give back the text byte for byte, also when the text is not well-formed UTF-8. For
// well-formed text they are the greedy packing of the characters into the limit.
#include "fuzz_support.hpp"
#include "vantorel/text_chunker.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in({data, size});
    // Mostly small limits, where splitting happens; now and then zero or a negative one.
    const std::int64_t limit = static_cast<std::int8_t>(in.byte());
    const std::string_view text = fuzz::textOf(in.rest());

    const std::vector<std::string> pieces = TextChunker::chunks(text, limit);
    FUZZ_CHECK(fuzz::joined(pieces) == text);
    for (const auto& p : pieces) FUZZ_CHECK(!p.empty());
    FUZZ_CHECK(pieces.empty() == text.empty());
    if (fuzz::isValidUTF8(text)) fuzz::checkChunksOfValid(text, limit, pieces);
    return 0;
}
