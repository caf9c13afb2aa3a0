#pragma once

#include <string_view>

#include "platform/user_text.hpp"

namespace vantorel {

// One command typed on the terminal front end: "h", "p", "d", "x 2", "q".
struct TerminalCommand {
    enum class Kind {
        nothing,       // an empty line
        help,          // h
        pairing,       // p: the pairing URL and its QR code
        devices,       // d: the numbered list of trusted devices
        deleteDevice,  // x N: delete device N of the last list
        setAside,      // s: set unreadable trusted devices aside and start with none
        quit,          // q
        unknown,       // anything else, including x without a number from 1 on
    };

    Kind kind = Kind::nothing;
    int number = 0;  // deleteDevice: from 1

    // The commands as --help and h show them.
    static constexpr std::string_view usage = VANTOREL_TRANSLATE_NOOP(
        "TerminalCommand",
        "  h      show these commands\n"
        "  p      show the pairing URL and its QR code\n"
        "  d      list the trusted devices\n"
        "  x N    delete trusted device N of that list\n"
        "  s      when the trusted devices cannot be read: keep them aside, start with none\n"
        "  q      quit (Ctrl-C and Ctrl-D too)\n");

    // Words are separated by spaces or tabs; the words "help" and "quit" also count.
    static TerminalCommand parse(std::string_view line);

    friend bool operator==(const TerminalCommand&, const TerminalCommand&) = default;
};

}  // namespace vantorel
