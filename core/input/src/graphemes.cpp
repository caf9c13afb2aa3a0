#include "graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vantorel::graphemes {
namespace {

// One iterator per thread: creating one costs far more than a short walk, and an ICU iterator
// must not be shared between threads.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character breaks unavailable");
        return made;
    }();
    return *iterator;
}

// Runs `visit(end)` for the end offset of each character, in order, until it returns false.
template <class Visit>
void walk(std::string_view utf8, Visit visit) {
    if (utf8.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text.getAlias(), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text");
    // Native indices of a UTF-8 UText are byte offsets.
    for (std::int32_t end = breaks.following(0); end != icu::BreakIterator::DONE; end = breaks.next()) {
        if (!visit(static_cast<std::size_t>(end))) break;
    }
    // Point the iterator at static empty text: it must not keep a reference to `utf8`.
    UErrorCode ignored = U_ZERO_ERROR;
    icu::LocalUTextPointer empty(utext_openUTF8(nullptr, "", 0, &ignored));
    breaks.setText(empty.getAlias(), ignored);
}

}  // namespace

std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    walk(utf8, [&](std::size_t end) {
        result.push_back(utf8.substr(begin, end - begin));
        begin = end;
        return true;
    });
    return result;
}

std::size_t firstCharacterEnd(std::string_view utf8) {
    std::size_t first = 0;
    walk(utf8, [&](std::size_t end) {
        first = end;
        return false;
    });
    return first;
}

std::size_t utf16Length(std::string_view utf8) noexcept {
    std::size_t units = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int64_t>(utf8.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        units += U16_LENGTH(c < 0 ? 0xFFFD : c);
    }
    return units;
}

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string composed(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer unavailable");
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    const icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not normalize the text");
    std::string result;
    normal.toUTF8String(result);
    return result;
}

}  // namespace vantorel::graphemes
