#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.hpp"

namespace vantorel {

// The diagnostic lines while the application serves from the terminal: to the system log as
// ever, and on the terminal through the front end, above the line being typed rather than across
// it. Safe to call from any thread.
//
// Lines wait until a front end attaches; once it has detached they go to standard error.
class TerminalLog final : public SystemLog {
  public:
    TerminalLog();
    ~TerminalLog() override;
    TerminalLog(const TerminalLog&) = delete;
    TerminalLog& operator=(const TerminalLog&) = delete;

    void log(std::string_view line) override;

    // Main thread. `wake` is called (from any thread, under this log's lock, so it must only post)
    // when lines are waiting; the front end then take()s them. Called at once when some already are.
    void attach(std::function<void()> wake);
    // The lines waiting, oldest first; the next line wakes the front end again.
    std::vector<std::string> take();
    // No more waking; what is still waiting is returned, and later lines go to standard error.
    std::vector<std::string> detach();

  private:
    enum class State { waiting, attached, detached };

    std::mutex mutex_;
    State state_ = State::waiting;
    std::function<void()> wake_;
    bool wakePending_ = false;
    bool toTerminal_;
    std::vector<std::string> lines_;
};

}  // namespace vantorel
