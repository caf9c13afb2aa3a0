#pragma once

#include <string>
#include <vector>

namespace vantorel::testing {

// The menu's tail below the status lines, one line per item as the menu tests write them, with the
// settings at their defaults unless `settings` says otherwise, then the Command key choice;
// `extra` follows them.
// The Command key choice as the menu tests write it: the item, then its options, the chosen one
// marked.
inline const std::string kCommandKeyCtrl = "choice: Command key: (o) Ctrl (like Linux shortcuts) / ( ) Super";
inline const std::string kCommandKeySuper = "choice: Command key: ( ) Ctrl (like Linux shortcuts) / (o) Super";

inline std::vector<std::string> withTail(std::vector<std::string> head, std::vector<std::string> settings = {},
                                         std::vector<std::string> extra = {},
                                         const std::string& commandKey = kCommandKeyCtrl) {
    head.push_back("---");
    head.push_back("button: Trusted Devices…");
    head.push_back("button: Connect New Device…");
    if (settings.empty())
        settings = {"[ ] Pause Input", "[ ] Launch at Login", "[x] Send clipboard to phone",
                    "[x] Notify when a phone connects"};
    head.insert(head.end(), settings.begin(), settings.end());
    head.push_back(commandKey);
    head.insert(head.end(), extra.begin(), extra.end());
    head.push_back("---");
    head.push_back("button: Quit (Ctrl+Q)");
    return head;
}

}  // namespace vantorel::testing
