#pragma once

// What the tray and window tests share: a model over fakes, driven by the Qt event loop.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults.hpp"
#include "platform/login_items.hpp"
#include "platform/system_log.hpp"
#include "qt/qt_main_queue.hpp"
#include "shell/app_model.hpp"
#include "vantorel/in_memory_trust_store.hpp"

namespace vantorel::testing {

class FakeLoginItems final : public LoginItems {
  public:
    bool isEnabled() const override { return enabled; }
    void registerItem() override {
        if (failWith) throw LoginItemError(failWith);
        enabled = true;
    }
    void unregisterItem() override {
        if (failWith) throw LoginItemError(failWith);
        enabled = false;
    }
    bool enabled = false;
    int failWith = 0;
};

// Runs the event loop until `done` holds or `milliseconds` pass.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Lets queued work (model notifications, deferred deletes) run.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With VANTOREL_SCREENSHOT_DIR set, keeps a grab of `widget` there as NAME.png, to look at.
inline void keepScreenshot(QWidget& widget, const char* name) {
    const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    widget.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

class ModelFixture {
  public:
    ModelFixture() { reset(); }

    void reset(bool accessibilityGranted = true) {
        model.reset();
        trust = std::make_shared<InMemoryTrustStore>();
        model = std::make_unique<AppModel>(
            AppModel::Platform{.mainQueue = mainQueue,
                               .defaults = defaults,
                               .loginItems = loginItems,
                               .log = log,
                               .openUrl = [this](const std::string& url) { opened.push_back(url); },
                               .keychainRoot = {}},
            accessibilityGranted, trust);
    }

    QtMainQueue mainQueue;
    InMemoryDefaults defaults;
    FakeLoginItems loginItems;
    RecordingSystemLog log;
    std::vector<std::string> opened;
    std::shared_ptr<InMemoryTrustStore> trust;
    std::unique_ptr<AppModel> model;
};

}  // namespace vantorel::testing
