#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Where the diagnostic lines go ("Vantorel: device disconnected"). There are no levels. Safe to
// call from any thread.
class SystemLog {
  public:
    virtual ~SystemLog() = default;
    virtual void log(std::string_view line) = 0;
};

// syslog(3) with the ident "vantorel"; the same line on stderr as well when stderr is a terminal,
// so that a developer starting the binary by hand sees it.
class SyslogSystemLog final : public SystemLog {
  public:
    SyslogSystemLog();
    ~SyslogSystemLog() override;
    SyslogSystemLog(const SyslogSystemLog&) = delete;
    SyslogSystemLog& operator=(const SyslogSystemLog&) = delete;

    void log(std::string_view line) override;

  private:
    std::mutex stderrMutex_;
    bool toTerminal_;
};

// Keeps every line, for tests.
class RecordingSystemLog final : public SystemLog {
  public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vantorel
