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
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

namespace vantorel {

namespace {

const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

QNativeInterface::QX11Application* x11() {
    return qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// The X display Qt draws on, when it draws on one.
Display* xDisplay() {
    return x11() ? x11()->display() : nullptr;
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
    if (Display* display = xDisplay()) {
        // At start, too, the answer is waited for.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
        xembedSelection_ = static_cast<std::uint32_t>(XInternAtom(display, name.c_str(), False));
        update(statusNotifierHost_, XGetSelectionOwner(display, xembedSelection_) != None);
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
    xcb_connection_t* connection = x11() ? x11()->connection() : nullptr;
    if (!connection) return;
    if (xembedAsked_) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Qt's reader thread takes the answer off the connection; none yet, and the server is slow.
        if (xcb_poll_for_reply(connection, *xembedAsked_, &reply, &error) == 0) return;
        xembedAsked_.reset();
        if (reply != nullptr)
            update(statusNotifierHost_,
                   static_cast<xcb_get_selection_owner_reply_t*>(reply)->owner != XCB_NONE);
        std::free(reply);
        std::free(error);
    }
    xembedAsked_ = xcb_get_selection_owner(connection, xembedSelection_).sequence;
    xcb_flush(connection);
}

void TrayHostWatcher::update(bool statusNotifierHost, bool xembedTray) {
    const bool before = available();
    statusNotifierHost_ = statusNotifierHost;
    xembedTray_ = xembedTray;
    if (available() != before) emit availabilityChanged(available());
}

}  // namespace vantorel
