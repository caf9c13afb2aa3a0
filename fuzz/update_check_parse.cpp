// The update manifest, which comes from the network: UpdateCheck::parse on any bytes gives a
// manifest, nlohmann::json::parse_error (not JSON) or ParseError (also for a number no double
// holds), nothing else. An accepted manifest has a dotted-decimal version and an https URL.
// The version rules are held against a plain reference on the two halves of the input.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "vantorel/update_check.hpp"

using namespace vantorel;

namespace {

// Dotted decimal, each piece a non-empty run of ASCII digits within a signed 64-bit integer.
std::optional<std::vector<std::int64_t>> referenceComponents(std::string_view v) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = v.find('.', start);
        const std::string_view piece = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
        if (piece.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (9223372036854775807ull - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        out.push_back(static_cast<std::int64_t>(value));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

int compare(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> body(data, size);
    try {
        const UpdateCheck::Manifest manifest = UpdateCheck::parse(body);
        FUZZ_CHECK(UpdateCheck::versionComponents(manifest.version).has_value());
        FUZZ_CHECK(manifest.url.size() > 8);
        std::string scheme = manifest.url.substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        FUZZ_CHECK(scheme == "https://");
        FUZZ_CHECK(!UpdateCheck::isNewer(manifest.version, manifest.version));
        FUZZ_CHECK(UpdateCheck::parse(fuzz::textOf(body)) == manifest);
    } catch (const nlohmann::json::parse_error&) {
    } catch (const UpdateCheck::ParseError&) {
        // Also a number no double holds ("1e309"): valid JSON, but not a manifest.
    }

    const std::string_view text = fuzz::textOf(body);
    const std::string_view a = text.substr(0, text.size() / 2);
    const std::string_view b = text.substr(text.size() / 2);
    const auto ca = UpdateCheck::versionComponents(a);
    const auto cb = UpdateCheck::versionComponents(b);
    FUZZ_CHECK(ca == referenceComponents(a));
    FUZZ_CHECK(cb == referenceComponents(b));
    const bool newer = UpdateCheck::isNewer(a, b);
    FUZZ_CHECK(newer == (ca && cb && compare(*ca, *cb) > 0));
    FUZZ_CHECK(!(newer && UpdateCheck::isNewer(b, a)));
    return 0;
}
