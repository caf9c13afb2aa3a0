// HelloAck::decode (the phone's side) on any bytes: a hello-ack or a WireError, and what it
// accepts survives the encoder unchanged.
#include "fuzz_support.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/wire_error.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    HelloAck ack;
    try {
        ack = HelloAck::decode(bytes);
    } catch (const WireError&) {
        return 0;
    }
    FUZZ_CHECK(fuzz::isValidUTF8(ack.name) && fuzz::isValidUTF8(ack.os) && fuzz::isValidUTF8(ack.id));
    FUZZ_CHECK(HelloAck::decode(fuzz::textOf(bytes)) == ack);
    FUZZ_CHECK(HelloAck::decode(ack.encode()) == ack);
    return 0;
}
