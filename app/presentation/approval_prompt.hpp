#pragma once

#include <QString>

namespace vantorel {

// What the pairing prompt says, in the dialog and on the terminal alike.
struct ApprovalPrompt {
    // Longer names are cut to this many user-perceived characters and "…".
    static constexpr int maxNameCharacters = 20;

    // The device name cut to maxNameCharacters grapheme clusters followed by "…" when it is
    // longer.
    static QString shortenedName(const QString& deviceName);
    // "Connection from \"<name>\"", with the shortened name.
    static QString messageText(const QString& deviceName);
    // "Allow only if it matches the number on your phone".
    static QString hintText();
    // The code as shown: six characters as "042 917", any other length unchanged.
    static QString sasText(const QString& sas);
};

}  // namespace vantorel
