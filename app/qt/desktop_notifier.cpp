#include "qt/desktop_notifier.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace vantorel {

DesktopNotifier::DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    const auto call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<QStringList> reply = *done;
                         if (!reply.isError())
                             bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                         done->deleteLater();
                     });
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

bool DesktopNotifier::notify(const QString& summary, const QString& body) {
    if (!bus_.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("app.vantorel.Vantorel")},
        {QStringLiteral("category"), QStringLiteral("device")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},  // normal
    };
    call << QStringLiteral("Vantorel") << uint(0) << QStringLiteral("vantorel") << summary
         << (bodyMarkup_ ? body.toHtmlEscaped() : body) << QStringList() << hints << int(-1);
    // The reply (the notification's id) is of no use: each notice stands on its own.
    return bus_.send(call);
}

}  // namespace vantorel
