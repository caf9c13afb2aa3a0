#pragma once

// A StatusNotifier watcher with a host registered, as a panel runs it, for tests on the private
// session bus of scripts/with-xvfb: items (tray icons) register with it and are listed in `items`.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

namespace vantorel::testing {

// The watcher a panel runs: a host is registered, and items register themselves.
class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
  public:
    static inline const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString path = QStringLiteral("/StatusNotifierWatcher");

    QStringList items;

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            items << message.arguments().value(0).toString();
        } else if (member == QLatin1String("RegisterStatusNotifierHost")) {
        } else if (member == QLatin1String("Get")) {
            reply << QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())));
        } else if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
            reply << all;
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }

  private:
    QVariant property(const QString& name) const {
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
        if (name == QLatin1String("ProtocolVersion")) return 0;
        return items;
    }
};

}  // namespace vantorel::testing
