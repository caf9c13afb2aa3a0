#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace vantorel {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. Lives on the main thread; nothing here waits
// for the service.
class DesktopNotifier final {
  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

    // Asks the service, without waiting, whether it reads markup in the body.
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Whether a notification service runs or the bus can start one.
    bool isAvailable() const;

    // Shows `summary` and `body`, both plain text (a body is escaped for a service that reads
    // markup, so that a phone's name never turns into markup). Returns at once; false when the
    // message could not be sent.
    bool notify(const QString& summary, const QString& body);

  private:
    QDBusConnection bus_;
    QObject context_;
    // Until the service said otherwise: most read markup, and escaping for one that does not only
    // shows an entity, while not escaping for one that does can hide text.
    bool bodyMarkup_ = true;
};

}  // namespace vantorel
