#include "desktop/tray_host_watcher.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <string>

// Last: Xlib's macros (Status, Bool, None) would break the Qt headers.
#include <X11/Xlib.h>

namespace vantorel {

namespace {

const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// The X display Qt draws on, when it draws on one.
Display* xDisplay() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

TrayHostWatcher::TrayHostWatcher(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        serviceWatcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus,
                                                  QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (newOwner.isEmpty()) {
                        update(false, xembedTray_);
                    } else {
                        askWatcher();
                    }
                });
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            bus.connect(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath), kInterface,
                        QString::fromLatin1(signal), this, SLOT(askWatcher()));
        }
        // At start the answer is needed before anything is shown: asked and waited for.
        QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService),
                                                          QString::fromLatin1(watcherPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
        if (bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService))) {
            const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                statusNotifierHost_ = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
        }
    }
    if (xDisplay()) {
        lookAtXembed();
        connect(&xembedPoll_, &QTimer::timeout, this, [this] { lookAtXembed(); });
        xembedPoll_.start(2000);
    }
}

TrayHostWatcher::~TrayHostWatcher() = default;

void TrayHostWatcher::askWatcher() {
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService),
                                                      QString::fromLatin1(watcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 2000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        update(!reply.isError() && reply.value().variant().toBool(), xembedTray_);
        call->deleteLater();
    });
}

void TrayHostWatcher::lookAtXembed() {
    Display* display = xDisplay();
    if (!display) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    update(statusNotifierHost_, XGetSelectionOwner(display, selection) != None);
}

void TrayHostWatcher::update(bool statusNotifierHost, bool xembedTray) {
    const bool before = available();
    statusNotifierHost_ = statusNotifierHost;
    xembedTray_ = xembedTray;
    if (available() != before) emit availabilityChanged(available());
}

}  // namespace vantorel
