#include "qt/qt_repeating_timer.hpp"

#include <QTimer>
#include <utility>

namespace vantorel {

namespace {

class QtRepeatingTimer final : public UpdateChecker::Timer {
  public:
    QtRepeatingTimer(std::chrono::seconds interval, std::function<void()> tick) {
        // Whole seconds are precise enough for a daily check and let the system batch wake-ups.
        timer_.setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] {
            if (tick) tick();
        });
        timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    }

  private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<UpdateChecker::Timer> startQtRepeatingTimer(std::chrono::seconds interval,
                                                            std::function<void()> tick) {
    return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
}

}  // namespace vantorel
