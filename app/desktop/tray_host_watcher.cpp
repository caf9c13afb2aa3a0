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
#include <X11/extensions/Xfixes.h>

namespace vantorel {

namespace {

const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// The X display Qt draws on, when it draws on one.
Display* xDisplay() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// XFixesSelectionNotify as it comes over the wire; Xlib never sees it, as Qt reads the events.
struct SelectionNotifyEvent {
    std::uint8_t responseType;
    std::uint8_t subtype;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t owner;
    std::uint32_t selection;
};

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
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
        xembedSelection_ = static_cast<std::uint32_t>(XInternAtom(display, name.c_str(), False));
        // Told of every change first, then asked once: a tray that comes meanwhile is not missed.
        int errorBase = 0;
        if (XFixesQueryExtension(display, &xfixesEventBase_, &errorBase)) {
            XFixesSelectSelectionInput(display, DefaultRootWindow(display), xembedSelection_,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
            QCoreApplication::instance()->installNativeEventFilter(this);
        } else {
            xfixesEventBase_ = -1;
        }
        // At start the answer is waited for.
        update(statusNotifierHost_, XGetSelectionOwner(display, xembedSelection_) != None);
    }
}

TrayHostWatcher::~TrayHostWatcher() {
    if (xfixesEventBase_ >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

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

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (xfixesEventBase_ < 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const SelectionNotifyEvent*>(message);
    if ((event->responseType & 0x7f) != xfixesEventBase_ + XFixesSelectionNotify ||
        event->selection != xembedSelection_)
        return false;
    // A new owner, or none: released, its window destroyed, its client gone.
    update(statusNotifierHost_, event->subtype == XFixesSetSelectionOwnerNotify && event->owner != None);
    return false;  // Qt may want it too
}

void TrayHostWatcher::update(bool statusNotifierHost, bool xembedTray) {
    const bool before = available();
    statusNotifierHost_ = statusNotifierHost;
    xembedTray_ = xembedTray;
    if (available() != before) emit availabilityChanged(available());
}

}  // namespace vantorel
