#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The terminal's output: lines printed one below the other, and, on an interactive terminal, the
// input line at the bottom (a question or "> " and what has been typed), redrawn below each
// printed line. On anything else (a pipe, a file) only the lines are written, and a question is
// written as a line of its own. Main thread only.
class TerminalScreen {
  public:
    using Write = std::function<void(std::string_view bytes)>;

    static constexpr std::string_view commandPrompt = "> ";

    // `write` empty: standard output.
    TerminalScreen(bool interactive, Write write = {});

    bool interactive() const { return interactive_; }

    // `text` with every control character (C0, DEL, C1) and ill-formed UTF-8 as U+FFFD, so that no
    // text from outside (a phone's name, an error) can steer the terminal.
    static std::string printable(std::string_view text);

    // Each line, made printable, followed by a line break, above the input line.
    void print(const std::vector<std::string>& lines);
    void print(const std::string& line) { print(std::vector<std::string>{line}); }
    // Lines of a QR code: dark on light whatever the terminal's colours, where it has colours.
    void printCode(const std::vector<std::string>& lines);

    // What has been typed of the current command, shown after the prompt.
    void setTyped(std::string typed);
    // Puts a question in place of the command prompt until endQuestion(); rings the bell.
    void ask(std::string question);
    void endQuestion();
    // Clears the input line for good (at exit), so the shell's prompt starts on a fresh line.
    void close();

  private:
    void writeInputLine();
    void eraseInputLine();

    bool interactive_;
    Write write_;
    std::string typed_;
    std::string question_;
    bool closed_ = false;
};

}  // namespace vantorel
