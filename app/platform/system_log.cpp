#include "platform/system_log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace vantorel {

SyslogSystemLog::SyslogSystemLog() : toTerminal_(::isatty(STDERR_FILENO) == 1) {
    ::openlog("vantorel", LOG_PID, LOG_USER);
}

SyslogSystemLog::~SyslogSystemLog() {
    ::closelog();
}

void SyslogSystemLog::log(std::string_view line) {
    // "%s" with a length: the line is data, never a format, and need not end in a NUL.
    const int length = line.size() > INT_MAX ? INT_MAX : static_cast<int>(line.size());
    ::syslog(LOG_NOTICE, "%.*s", length, line.data());
    if (toTerminal_) {
        std::lock_guard lock(stderrMutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
}

}  // namespace vantorel
