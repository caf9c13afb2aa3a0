#pragma once

#include <QObject>
#include <functional>
#include <mutex>

#include "platform/wake_notifier.hpp"

namespace vantorel {

// Resume from sleep as logind reports it: PrepareForSleep(false) on the system bus. Where there
// is no system bus or no logind, nothing is ever reported. Lives on the main thread.
class LogindWakeNotifier final : public QObject, public WakeNotifier {
    Q_OBJECT
  public:
    explicit LogindWakeNotifier(QObject* parent = nullptr);
    ~LogindWakeNotifier() override;

    void observe(std::function<void()> onWake) override;
    void stopObserving() override;

  private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

  private:
    std::mutex mutex_;
    std::function<void()> onWake_;
    bool connected_ = false;
};

}  // namespace vantorel
