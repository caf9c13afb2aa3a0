// The strict base64 decoder against a plain reference decoder, and jsonString against the JSON
// parser, on any bytes.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "fuzz_support.hpp"
#include "vantorel/base64.hpp"
#include "vantorel/json_string.hpp"

using namespace vantorel;

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard padded base64, one character at a time; spare bits of the last character ignored.
std::optional<Bytes> referenceDecode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with("=")) {
        padding = 1;
    }
    Bytes out;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = sextet(text[i]);
        if (v < 0) return std::nullopt;
        bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf({data, size});

    const std::optional<Bytes> decoded = base64Decode(text);
    FUZZ_CHECK(decoded == referenceDecode(text));
    const std::optional<Bytes> canonical = base64DecodeCanonical(text);
    if (decoded) {
        const std::string again = base64Encode(*decoded);
        FUZZ_CHECK(base64DecodeCanonical(again) == decoded);
        FUZZ_CHECK(canonical.has_value() == (again == text));
    }
    FUZZ_CHECK(!canonical || canonical == decoded);
    FUZZ_CHECK(base64Decode(base64Encode({data, size})) == Bytes(data, data + size));

    const std::string quoted = jsonString(text);
    FUZZ_CHECK(std::none_of(quoted.begin(), quoted.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
    const nlohmann::json parsed = nlohmann::json::parse(quoted, nullptr, false);
    FUZZ_CHECK(parsed.is_string());
    const auto& read = parsed.get_ref<const std::string&>();
    FUZZ_CHECK(fuzz::isValidUTF8(read));
    FUZZ_CHECK(!fuzz::isValidUTF8(text) || read == text);
    FUZZ_CHECK(jsonString(read) == quoted);
    FUZZ_CHECK(std::count(quoted.begin(), quoted.end(), '/') == std::count(read.begin(), read.end(), '/'));
    return 0;
}
