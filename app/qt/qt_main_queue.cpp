#include "qt/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace vantorel {

void QtMainQueue::post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace vantorel
