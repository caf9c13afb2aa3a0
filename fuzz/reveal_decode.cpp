// Reveal::decode on any bytes: a reveal or a WireError; the keys it accepts are exactly the
// canonical base64 of 32 bytes, so encoding them again gives back the same reveal.
#include "fuzz_support.hpp"
#include "vantorel/reveal.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Reveal reveal;
    try {
        reveal = Reveal::decode(bytes);
    } catch (const WireError&) {
        return 0;
    }
    FUZZ_CHECK(Reveal::decode(fuzz::textOf(bytes)) == reveal);
    FUZZ_CHECK(Reveal::decode(reveal.encode()) == reveal);
    return 0;
}
