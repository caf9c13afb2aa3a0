#include "terminal/terminal_screen.hpp"

#include <unistd.h>

#include <QString>
#include <cerrno>
#include <utility>

namespace vantorel {

namespace {

void writeToStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to write to: the output is lost, not the application
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Carriage return and erase to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";
// Black on bright white, then back to the terminal's own colours.
constexpr std::string_view kDarkOnLight = "\x1b[30;107m";
constexpr std::string_view kPlain = "\x1b[0m";

}  // namespace

std::string TerminalScreen::printable(std::string_view text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& character : shown)
        if (character.category() == QChar::Other_Control) character = QChar::ReplacementCharacter;
    return shown.toStdString();
}

TerminalScreen::TerminalScreen(bool interactive, Write write)
    : interactive_(interactive), write_(write ? std::move(write) : Write(writeToStandardOutput)) {
    writeInputLine();
}

void TerminalScreen::print(const std::vector<std::string>& lines) {
    eraseInputLine();
    std::string out;
    for (const std::string& line : lines) out += printable(line) + "\n";
    write_(out);
    writeInputLine();
}

void TerminalScreen::printCode(const std::vector<std::string>& lines) {
    if (!interactive_) {
        print(lines);
        return;
    }
    eraseInputLine();
    std::string out;
    for (const std::string& line : lines)
        out += std::string(kDarkOnLight) + printable(line) + std::string(kPlain) + "\n";
    write_(out);
    writeInputLine();
}

void TerminalScreen::setTyped(std::string typed) {
    eraseInputLine();
    typed_ = std::move(typed);
    writeInputLine();
}

void TerminalScreen::ask(std::string question) {
    eraseInputLine();
    question_ = std::move(question);
    if (interactive_) {
        write_("\a");
    } else {
        write_(question_ + "\n");
    }
    writeInputLine();
}

void TerminalScreen::endQuestion() {
    eraseInputLine();
    question_.clear();
    writeInputLine();
}

void TerminalScreen::close() {
    eraseInputLine();
    closed_ = true;
}

void TerminalScreen::writeInputLine() {
    if (!interactive_ || closed_) return;
    if (!question_.empty()) {
        write_(question_ + " ");
    } else {
        write_(std::string(commandPrompt) + typed_);
    }
}

void TerminalScreen::eraseInputLine() {
    if (!interactive_ || closed_) return;
    write_(kEraseLine);
}

}  // namespace vantorel
