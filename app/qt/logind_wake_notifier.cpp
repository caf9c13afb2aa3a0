#include "qt/logind_wake_notifier.hpp"

#include <QDBusConnection>

namespace vantorel {

namespace {
constexpr auto kService = "org.freedesktop.login1";
constexpr auto kPath = "/org/freedesktop/login1";
constexpr auto kInterface = "org.freedesktop.login1.Manager";
constexpr auto kSignal = "PrepareForSleep";
}  // namespace

LogindWakeNotifier::LogindWakeNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        connected_ = bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    }
}

LogindWakeNotifier::~LogindWakeNotifier() {
    if (connected_) {
        QDBusConnection::systemBus().disconnect(kService, kPath, kInterface, kSignal, this,
                                                SLOT(prepareForSleep(bool)));
    }
}

void LogindWakeNotifier::observe(std::function<void()> onWake) {
    std::lock_guard lock(mutex_);
    onWake_ = std::move(onWake);
}

void LogindWakeNotifier::stopObserving() {
    std::lock_guard lock(mutex_);
    onWake_ = nullptr;
}

void LogindWakeNotifier::prepareForSleep(bool goingToSleep) {
    if (goingToSleep) return;
    std::function<void()> onWake;
    {
        std::lock_guard lock(mutex_);
        onWake = onWake_;
    }
    if (onWake) onWake();
}

}  // namespace vantorel
