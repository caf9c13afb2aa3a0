#pragma once

// A stand-in for the desktop's notification service on the test's private session bus. It owns
// the well-known name on a bus connection of its own, so that every call travels through the bus
// daemon, records every call and answers Notify with an id and GetCapabilities with what it was
// given.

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

    std::vector<QDBusMessage> calls;

  private:
    QStringList capabilities_;
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace vantorel::testing
