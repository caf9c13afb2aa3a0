#pragma once

#include <string>
#include <string_view>

// Marks a text for the translation catalogues where it is defined (lupdate reads it as
// QT_TRANSLATE_NOOP); UserText::translate looks it up when it is shown.
#define VANTOREL_TRANSLATE_NOOP(context, text) text

namespace vantorel {

// The texts the user reads, in the desktop's language. The layers without Qt ask here; the
// application installs a translator backed by its catalogues at start-up. Without one (tests,
// tools) every text stays as written, in English. Safe from any thread.
struct UserText {
    // Returns the translation of `source` in `context`, or `source` itself when there is none.
    using Translator = std::string (*)(const char* context, const char* source);

    // Installs `translator` (nullptr: none). Call before other threads ask.
    static void install(Translator translator);

    // `source` in the user's language; as written when no translation exists.
    static std::string translate(const char* context, const char* source);

    // `text` with its first "%@" replaced by `value`.
    static std::string fillIn(std::string_view text, std::string_view value);
};

}  // namespace vantorel
