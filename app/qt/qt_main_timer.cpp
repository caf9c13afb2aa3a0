#include "qt/qt_main_timer.hpp"

#include <QTimer>
#include <utility>

namespace vantorel {

namespace {

class QtMainTimer final : public MainTimer {
  public:
    QtMainTimer(std::chrono::milliseconds period, std::function<void()> tick) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] {
            if (tick) tick();
        });
        timer_.start(period);
    }

  private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<MainTimer> startQtMainTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    return std::make_unique<QtMainTimer>(period, std::move(tick));
}

}  // namespace vantorel
