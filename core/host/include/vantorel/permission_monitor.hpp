#pragma once

#include <functional>
#include <mutex>

namespace vantorel {

// Watches a permission that the platform can only be asked about, not notified of. The application
// calls poll() every `interval()` seconds on its main thread; sessions read isGranted() from the
// server's queue, hence the lock.
class PermissionMonitor {
  public:
    // Takes the first answer at once, so the first poll() reports only a later change.
    PermissionMonitor(std::function<bool()> check, double interval);
    PermissionMonitor(const PermissionMonitor&) = delete;
    PermissionMonitor& operator=(const PermissionMonitor&) = delete;

    double interval() const { return interval_; }

    // The last answer.
    bool isGranted() const;

    // Asks again; calls onChange with the new answer when it differs from the last one. The check
    // and onChange run outside the lock.
    void poll();

    // Called with the new answer on each change. Set once, before polling starts.
    std::function<void(bool)> onChange;

  private:
    const double interval_;
    const std::function<bool()> check_;
    mutable std::mutex lock_;
    bool granted_;
};

}  // namespace vantorel
