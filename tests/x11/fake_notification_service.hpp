#pragma once

// A stand-in for the desktop's notification service on the test's private session bus. It owns
// the well-known name on a bus connection of its own, so that every call travels through the bus
// daemon, records every call and answers Notify with an id and GetCapabilities with what it was
// given; it sends the signals a user's answer makes the desktop's service send.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <vector>

namespace vantorel::testing {

class FakeNotificationService final : public QDBusVirtualObject {
  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";

    explicit FakeNotificationService(QStringList capabilities = {"body", "body-markup"})
        : capabilities_(std::move(capabilities)),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications")) {
        registered_ =
            bus_.isConnected() && bus_.registerVirtualObject(path, this) && bus_.registerService(service);
    }
    ~FakeNotificationService() override {
        bus_.unregisterService(service);
        bus_.unregisterObject(path);
    }
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    // Whether it owns the name: false without a session bus.
    bool isRegistered() const { return registered_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities_)));
        } else if (message.member() == QLatin1String("Notify")) {
            connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        } else if (message.member() == QLatin1String("CloseNotification")) {
            connection.send(message.createReply());
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    std::vector<QDBusMessage> named(const char* member) const {
        std::vector<QDBusMessage> found;
        for (const auto& call : calls)
            if (call.member() == QLatin1String(member)) found.push_back(call);
        return found;
    }

    // Each Notify's summary and body.
    std::vector<std::pair<QString, QString>> notices() const {
        std::vector<std::pair<QString, QString>> found;
        for (const auto& call : named("Notify"))
            found.emplace_back(call.arguments().value(3).toString(), call.arguments().value(4).toString());
        return found;
    }

    // The id the last Notify was answered with; 0 before any.
    uint lastId() const {
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->member() == QLatin1String("Notify")) return uint(calls.rend() - call);
        return 0;
    }
    // The ids that CloseNotification was called with.
    std::vector<uint> closedIds() const {
        std::vector<uint> ids;
        for (const auto& call : named("CloseNotification")) ids.push_back(call.arguments().value(0).toUInt());
        return ids;
    }

    // The user chose `action` of notification `id`; as the desktop's services do, the
    // notification then goes as dismissed (reason 2).
    void invoke(uint id, const QString& action) {
        signal("ActionInvoked", {id, action});
        close(id, 2);
    }
    // Notification `id` went: dismissed by the user (2), expired (1).
    void close(uint id, uint reason) { signal("NotificationClosed", {id, reason}); }

    std::vector<QDBusMessage> calls;

  private:
    void signal(const char* member, const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(path, service, QString::fromLatin1(member));
        message.setArguments(arguments);
        bus_.send(message);
    }

    QStringList capabilities_;
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace vantorel::testing
