#include "qt/desktop_notifier.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>
#include <QVariantMap>
#include <utility>

namespace vantorel {

namespace {

enum class Urgency : uchar { normal = 1, critical = 2 };

QVariantMap hintsOf(Urgency urgency) {
    return {
        {QStringLiteral("desktop-entry"), QStringLiteral("app.vantorel.Vantorel")},
        {QStringLiteral("category"), QStringLiteral("device")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency))},
    };
}

// Calls `done` with the reply once it is in; never once `context` is gone.
template <typename Reply, typename Done>
void whenAnswered(const QDBusConnection& bus, const QDBusMessage& call, QObject* context, Done done) {
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, DesktopNotifier::replyTimeoutMilliseconds), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         const Reply reply = *finished;
                         finished->deleteLater();
                         done(reply);
                     });
}

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {
    askCapabilities(this, nullptr);
}

bool DesktopNotifier::isAvailable() const {
    if (!bus_.isConnected()) return false;
    const auto* daemon = bus_.interface();
    if (!daemon) return false;
    if (daemon->isServiceRegistered(QString::fromLatin1(service)).value()) return true;
    // A service the bus starts on the first call (dunst, mako, ...) is not registered before it.
    const QDBusReply<QStringList> activatable = bus_.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return activatable.isValid() && activatable.value().contains(QString::fromLatin1(service));
}

QString DesktopNotifier::escapedBody(const QString& body) const {
    return bodyMarkup_ ? body.toHtmlEscaped() : body;
}

bool DesktopNotifier::notify(const QString& summary, const QString& body) {
    if (!bus_.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << QStringLiteral("Vantorel") << uint(0) << QStringLiteral("vantorel") << summary
         << escapedBody(body) << QStringList() << hintsOf(Urgency::normal) << int(-1);
    // The reply (the notification's id) is of no use: each notice stands on its own.
    return bus_.send(call);
}

void DesktopNotifier::askCapabilities(QObject* context,
                                      std::function<void(std::optional<QStringList>)> answered) {
    if (!bus_.isConnected()) {
        if (answered) answered(std::nullopt);
        return;
    }
    const auto call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    whenAnswered<QDBusPendingReply<QStringList>>(
        bus_, call, context,
        [self = QPointer(this), answered = std::move(answered)](const QDBusPendingReply<QStringList>& reply) {
            if (reply.isError()) {
                if (answered) answered(std::nullopt);
                return;
            }
            if (self) self->bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
            if (answered) answered(reply.value());
        });
}

void DesktopNotifier::ask(const Question& question, QObject* context,
                          std::function<void(std::optional<uint>)> shown) {
    if (!bus_.isConnected()) {
        shown(std::nullopt);
        return;
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // No timeout of its own (0): it waits for the answer, and is taken away once it is no question.
    call << QStringLiteral("Vantorel") << uint(0) << QStringLiteral("vantorel") << question.summary
         << escapedBody(question.body) << question.actions << hintsOf(Urgency::critical) << int(0);
    whenAnswered<QDBusPendingReply<uint>>(bus_, call, context,
                                          [shown = std::move(shown)](const QDBusPendingReply<uint>& reply) {
                                              if (reply.isError()) {
                                                  shown(std::nullopt);
                                              } else {
                                                  shown(reply.value());
                                              }
                                          });
}

void DesktopNotifier::close(uint id) {
    if (!bus_.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    bus_.send(call);
}

void DesktopNotifier::setListeners(ActionInvoked actionInvoked, Closed closed) {
    actionInvoked_ = std::move(actionInvoked);
    closed_ = std::move(closed);
    if (listening_ || !bus_.isConnected()) return;
    // Only the owner of the service's name is heard: another program cannot answer for the user.
    listening_ = bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                              SLOT(onActionInvoked(uint, QString)));
    listening_ = bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                              SLOT(onNotificationClosed(uint, uint))) &&
                 listening_;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    if (actionInvoked_) actionInvoked_(id, action);
}

void DesktopNotifier::onNotificationClosed(uint id, uint reason) {
    if (closed_) closed_(id, reason);
}

}  // namespace vantorel
