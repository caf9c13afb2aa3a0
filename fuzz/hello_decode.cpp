// Hello::decode on any bytes: a hello or a WireError, and every hello it accepts survives the
// phone's own encoder unchanged.
#include "fuzz_support.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Hello hello;
    try {
        hello = Hello::decode(bytes);
    } catch (const WireError&) {
        return 0;
    }
    FUZZ_CHECK(fuzz::isValidUTF8(hello.name));
    FUZZ_CHECK(Hello::decode(fuzz::textOf(bytes)) == hello);
    FUZZ_CHECK(Hello::decode(hello.encode()) == hello);
    return 0;
}
