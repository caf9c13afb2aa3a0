#pragma once

#include <QString>

namespace vantorel {

// The translation catalogues built into the program (German, French, Spanish): the one for the
// user's language is installed for Qt's tr() and, through UserText, for the layers without Qt.
// English needs none: it is what the code says. Main thread, after the QCoreApplication exists.
struct Translations {
    // The desktop's languages in their order of preference (LANGUAGE, then LC_ALL, LC_MESSAGES,
    // LANG); the first one that is English or has a catalogue wins. Returns the language
    // asked for ("de_DE" for LANG=de_DE.UTF-8), or empty for English.
    static QString install();
    // Test hook: installs the catalogue in `path` (any .qm file) instead. Returns whether it
    // loaded.
    static bool installFileForTesting(const QString& path);
    // Removes what install() put in place, back to English.
    static void uninstall();
    // Whether Qt names keys in the user's language ("Strg+Q" in German): English, or Qt's own
    // catalogue for the language found (Debian's qt6-translations-l10n) and installed along.
    static bool keyNamesInLanguage();
};

}  // namespace vantorel
