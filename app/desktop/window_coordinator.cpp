#include "desktop/window_coordinator.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

namespace vantorel {

namespace {

// A top-level window that says when it has been closed.
class HostWindow final : public QWidget {
  public:
    HostWindow()
        : QWidget(nullptr,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}

    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && onClosed_) onClosed_();
    }

  private:
    std::function<void()> onClosed_;
};

void centre(QWidget* window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

WindowCoordinator::WindowCoordinator(QObject* parent) : QObject(parent) {}

WindowCoordinator::~WindowCoordinator() {
    auto windows = std::exchange(windows_, {});
    for (auto& [id, window] : windows) delete window.data();
}

void WindowCoordinator::show(const std::string& id, const QString& title, const MakeView& makeView) {
    if (const auto it = windows_.find(id); it != windows_.end() && it->second) {
        bringToFront(it->second);
        return;
    }

    auto* window = new HostWindow;
    window->setOnClosed([coordinator = QPointer<WindowCoordinator>(this), id, window] {
        // Held weakly: the coordinator may be gone before its last window closes.
        if (coordinator) coordinator->forget(id, window);
    });
    window->setWindowTitle(title);
    window->setObjectName(QString::fromStdString(id));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows its content's size and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (makeView) {
        if (QWidget* view = makeView()) layout->addWidget(view);
    }
    windows_[id] = window;
    window->adjustSize();
    centre(window);
    bringToFront(window);
}

void WindowCoordinator::close(const std::string& id) {
    if (QWidget* open = window(id)) open->close();
}

QWidget* WindowCoordinator::window(const std::string& id) const {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
}

void WindowCoordinator::forget(const std::string& id, QWidget* window) {
    if (const auto it = windows_.find(id); it != windows_.end() && it->second == window) windows_.erase(it);
    // Later, not now: this runs inside the window's own close handling.
    window->deleteLater();
}

}  // namespace vantorel
