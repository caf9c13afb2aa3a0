// DeviceName::sanitize on any bytes: well-formed UTF-8 without control characters, invisible
// format characters (the zero-width joiner aside), white space at the ends or runs of white
// space inside; cleaning a clean name changes nothing. isValidLength agrees with a plain count.
#include "fuzz_support.hpp"
#include "vantorel/device_name.hpp"

using namespace vantorel;

namespace {

// The scalars of well-formed UTF-8.
std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < length; ++k) v = v << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(v);
        i += length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name = fuzz::textOf({data, size});
    const std::string clean = DeviceName::sanitize(name);

    FUZZ_CHECK(fuzz::isValidUTF8(clean));
    FUZZ_CHECK(DeviceName::sanitize(clean) == clean);
    const std::vector<char32_t> s = scalars(clean);
    if (!s.empty()) FUZZ_CHECK(s.front() != U' ' && s.back() != U' ');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        FUZZ_CHECK(c >= 0x20 && !(c >= 0x7F && c <= 0x9F));  // no C0 or C1 control, no DEL
        FUZZ_CHECK(c != 0x200B && c != 0x200E && c != 0x200F && c != 0x202E && c != 0xFEFF &&
                   c != 0x2060 && c != 0x00AD);               // a few invisible format characters
        FUZZ_CHECK(c != 0x00A0 && c != 0x2028 && c != 0x2029 && c != 0x3000);  // other white space
        if (i > 0) FUZZ_CHECK(!(c == U' ' && s[i - 1] == U' '));
    }

    const std::size_t units = fuzz::utf16LengthOfValid(clean);
    FUZZ_CHECK(DeviceName::isValidLength(clean) == (units >= 1 && units <= DeviceName::maxUTF16));
    if (fuzz::isValidUTF8(name)) {
        const std::size_t raw = fuzz::utf16LengthOfValid(name);
        FUZZ_CHECK(DeviceName::isValidLength(name) == (raw >= 1 && raw <= DeviceName::maxUTF16));
        FUZZ_CHECK(clean.size() <= name.size());
    }
    return 0;
}
