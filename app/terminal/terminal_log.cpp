#include "terminal/terminal_log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>

namespace vantorel {

TerminalLog::TerminalLog() : toTerminal_(::isatty(STDERR_FILENO) == 1) {
    ::openlog("vantorel", LOG_PID, LOG_USER);
}

TerminalLog::~TerminalLog() {
    ::closelog();
}

void TerminalLog::log(std::string_view line) {
    // "%s" with a length: the line is data, never a format, and need not end in a NUL.
    const int length = line.size() > INT_MAX ? INT_MAX : static_cast<int>(line.size());
    ::syslog(LOG_NOTICE, "%.*s", length, line.data());

    std::lock_guard lock(mutex_);
    if (state_ == State::detached) {
        if (!toTerminal_) return;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        return;
    }
    lines_.emplace_back(line);
    if (state_ == State::attached && !wakePending_) {
        wakePending_ = true;
        wake_();
    }
}

void TerminalLog::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    state_ = State::attached;
    wake_ = std::move(wake);
    wakePending_ = !lines_.empty();
    if (wakePending_) wake_();
}

std::vector<std::string> TerminalLog::take() {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    return std::exchange(lines_, {});
}

std::vector<std::string> TerminalLog::detach() {
    std::lock_guard lock(mutex_);
    state_ = State::detached;
    wake_ = nullptr;
    return std::exchange(lines_, {});
}

}  // namespace vantorel
