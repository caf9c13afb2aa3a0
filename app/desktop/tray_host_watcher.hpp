#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

class QDBusServiceWatcher;

namespace vantorel {

// Whether the desktop shows tray icons now, and when that changes. Qt answers this once per
// process, so the application watches for itself and switches between its tray icon and its
// window as trays come and go (a panel restarted, an extension switched on).
//
// A tray is there when a StatusNotifier host is registered with org.kde.StatusNotifierWatcher on
// the session bus (KDE Plasma, GNOME's AppIndicator extension, most panels), or, on X11, when a
// client owns the XEmbed tray selection _NET_SYSTEM_TRAY_S<screen> (older panels). The watcher's
// signals and its name on the bus are followed as they come, and so is the X selection: the X
// server reports each new owner, and the owner's window or connection going (XFixes selection
// events, read from Qt's own connection), so nothing is asked of a server that may stall once the
// start is over. Main thread only.
class TrayHostWatcher final : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* watcherPath = "/StatusNotifierWatcher";

    explicit TrayHostWatcher(QObject* parent = nullptr);
    ~TrayHostWatcher() override;

    bool available() const { return statusNotifierHost_ || xembedTray_; }

  signals:
    void availabilityChanged(bool available);

  private slots:
    // Reads the watcher's IsStatusNotifierHostRegistered, without waiting for the answer.
    void askWatcher();

  private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void update(bool statusNotifierHost, bool xembedTray);

    QDBusServiceWatcher* serviceWatcher_ = nullptr;
    std::uint32_t xembedSelection_ = 0;  // the atom _NET_SYSTEM_TRAY_S<screen>
    int xfixesEventBase_ = -1;           // -1: the server has no XFixes, and the tray is not followed
    bool statusNotifierHost_ = false;
    bool xembedTray_ = false;
};

}  // namespace vantorel
