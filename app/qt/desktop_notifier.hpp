#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vantorel {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. Lives on the main thread; nothing here waits
// for the service.
class DesktopNotifier final : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";
    // How long a question to the service may take before it counts as absent: a service the bus
    // starts on the first call answers within this too.
    static constexpr int replyTimeoutMilliseconds = 5000;

    // What the user did with one of our notifications, and why the service took one away.
    using ActionInvoked = std::function<void(uint id, const QString& action)>;
    using Closed = std::function<void(uint id, uint reason)>;
    // The reasons the service gives for closing a notification.
    enum CloseReason : uint { expired = 1, dismissedByUser = 2, closedByCall = 3 };

    // A notification that asks something: `actions` are key and label, key and label...; the key
    // "default" is a click on the notification itself. It stays until the user answers or it is
    // closed, and is urgent (desktops keep those in view).
    struct Question {
        QString summary;
        QString body;
        QStringList actions;
    };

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

    // Asks the service what it can show ("body", "actions", ...): `answered` gets its list, or
    // nothing when no service answers. Later notifications follow the answer. No answer comes
    // once `context` is gone.
    void askCapabilities(QObject* context, std::function<void(std::optional<QStringList>)> answered);
    // Shows `question` (plain text, as notify); `shown` gets the notification's id, or nothing
    // when the service refused it or did not answer; nothing once `context` is gone.
    void ask(const Question& question, QObject* context, std::function<void(std::optional<uint>)> shown);
    // Takes notification `id` away.
    void close(uint id);

    // Where the service's signals about our notifications go; the service sends them for every
    // application's, so the receiver picks its own ids. Either may be empty.
    void setListeners(ActionInvoked actionInvoked, Closed closed);

  private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

  private:
    QString escapedBody(const QString& body) const;

    QDBusConnection bus_;
    ActionInvoked actionInvoked_;
    Closed closed_;
    bool listening_ = false;
    // Until the service said otherwise: most read markup, and escaping for one that does not only
    // shows an entity, while not escaping for one that does can hide text.
    bool bodyMarkup_ = true;
};

}  // namespace vantorel
