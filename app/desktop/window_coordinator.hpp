#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace vantorel {

// Keeps at most one window per identifier: a second request brings the open window to the front
// instead of making another, and a closed window is forgotten, so the next request builds a fresh
// one with fresh view state. Main thread only.
class WindowCoordinator final : public QObject {
    Q_OBJECT

  public:
    // Builds the content of a new window; the window takes ownership.
    using MakeView = std::function<QWidget*()>;

    explicit WindowCoordinator(QObject* parent = nullptr);
    // Closes every open window.
    ~WindowCoordinator() override;

    // Brings the open window for `id` to the front, or builds one: titled and closable, neither
    // resizable nor minimisable, sized to its content, centred on the screen.
    void show(const std::string& id, const QString& title, const MakeView& makeView);

    // Closes the window for `id`, if one is open.
    void close(const std::string& id);

    // The open window for `id`, or null.
    QWidget* window(const std::string& id) const;

    // How many windows are open.
    std::size_t count() const { return windows_.size(); }

  private:
    void forget(const std::string& id, QWidget* window);

    std::map<std::string, QPointer<QWidget>> windows_;
};

}  // namespace vantorel
