#pragma once

// One command of the command-line client, as typed: "move 10 -4", "click right", "text Hello".

#include <exception>
#include <optional>
#include <string_view>

#include "vantorel/control_message.hpp"

namespace vantorel {

// Why a command line was refused. Carries no text.
class PhoneCommandError : public std::exception {
  public:
    enum class Kind : unsigned char {
        unknownCommand,
        missingArgument,
        badArgument,    // not a finite number, not a button, not a media action
        extraArgument,  // more arguments than the command takes
    };
    static constexpr Kind unknownCommand = Kind::unknownCommand;
    static constexpr Kind missingArgument = Kind::missingArgument;
    static constexpr Kind badArgument = Kind::badArgument;
    static constexpr Kind extraArgument = Kind::extraArgument;

    explicit PhoneCommandError(Kind kind) noexcept : kind_(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const char* what() const noexcept override { return "vantorel::PhoneCommandError"; }

  private:
    Kind kind_;
};

struct PhoneCommand {
    enum class Kind : unsigned char {
        nothing,  // an empty line or a comment ("# ...")
        send,     // `message` is to be sent
        quit,
    };

    Kind kind = Kind::nothing;
    std::optional<ControlMessage> message;

    // The commands, one a line, as --help shows them.
    static constexpr std::string_view usage =
        "  move DX DY             move the pointer by DX, DY\n"
        "  click [BUTTON]         click left (default), right or middle\n"
        "  double [BUTTON]        double-click\n"
        "  down [BUTTON]          press a button and hold it\n"
        "  up [BUTTON]            release it\n"
        "  scroll DX DY           scroll by DX, DY\n"
        "  key NAME               press one key (return, escape, a, f5, mission_control, ...)\n"
        "  combo KEY...           press keys together (combo cmd shift t)\n"
        "  text TEXT...           type the rest of the line\n"
        "  media ACTION           play_pause, next, previous, volume_up, volume_down or mute\n"
        "  clipboard TEXT...      put the rest of the line on the desktop's clipboard\n"
        "  ping                   ask for a pong\n"
        "  takeover               take the desktop over from the phone that has it\n"
        "  quit                   close the connection\n";

    // Words are separated by spaces or tabs; "text" and "clipboard" take the rest of the line
    // after one separator as it stands. Throws PhoneCommandError.
    [[nodiscard]] static PhoneCommand parse(std::string_view line);
};

}  // namespace vantorel
