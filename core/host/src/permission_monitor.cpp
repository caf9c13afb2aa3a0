#include "vantorel/permission_monitor.hpp"

#include <utility>

namespace vantorel {

PermissionMonitor::PermissionMonitor(std::function<bool()> check, double interval)
    : interval_(interval), check_(std::move(check)), granted_(check_()) {}

bool PermissionMonitor::isGranted() const {
    std::lock_guard guard(lock_);
    return granted_;
}

void PermissionMonitor::poll() {
    const bool now = check_();
    bool previous = false;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(granted_, now);
    }
    if (now != previous && onChange) onChange(now);
}

}  // namespace vantorel
