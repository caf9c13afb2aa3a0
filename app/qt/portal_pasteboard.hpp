#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"

class QDBusMessage;

namespace vantorel {

// The desktop's clipboard through the clipboard of a remote desktop portal session
// (org.freedesktop.portal.Clipboard): the way to it on a Wayland desktop that offers no
// data-control protocol (GNOME) when Vantorel runs without Xwayland. Usable while a session
// with the clipboard granted is started (setSession, from PortalEventPoster).
//
// Nothing here waits for the portal. A change of the desktop's selection is read at once, in the
// background, and counted when its text has arrived (or failed to), so that types() and
// plainText() answer from what was read. Our own writes are counted once, by clearAndWrite; the
// desktop's clients then ask for the text through SelectionTransfer and get it through a pipe.
// Main thread only.
class PortalPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
  public:
    // Text larger than this is not read (a phone takes far less).
    static constexpr qsizetype maxTextBytes = 1 << 20;
    // A transfer either way that takes longer than this is given up.
    static constexpr int transferTimeoutMs = 2000;

    explicit PortalPasteboard(QDBusConnection connection = QDBusConnection::sessionBus());
    ~PortalPasteboard() override;

    PortalPasteboard(const PortalPasteboard&) = delete;
    PortalPasteboard& operator=(const PortalPasteboard&) = delete;

    // The session whose clipboard this is, and whether the desktop granted it; an empty path when
    // there is none.
    void setSession(const QDBusObjectPath& session, bool clipboardGranted);
    [[nodiscard]] bool isAvailable() const;
    // `changed` runs whenever isAvailable() changes.
    void onAvailabilityChanged(std::function<void(bool)> changed);

    std::int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> plainText() const override;
    void clearAndWrite(const std::string& text) override;

  private Q_SLOTS:
    void ownerChanged(const QDBusMessage& message);
    void transferAsked(const QDBusMessage& message);

  private:
    struct Read;
    void readOffer(std::uint64_t generation, QStringList mimeTypes);
    void readThen(const QString& mimeType, std::uint64_t generation,
                  std::function<void(std::optional<QByteArray>)> done);
    void offerChanged(std::uint64_t generation, QStringList mimeTypes, std::optional<std::string> text);
    void write(quint32 serial);
    void finishWrite(quint32 serial, bool success);

    QDBusConnection connection_;
    QDBusObjectPath session_;
    bool available_ = false;
    std::function<void(bool)> onAvailabilityChanged_;

    std::int64_t changeCount_ = 0;
    std::uint64_t generation_ = 0;  // of the selection; a read for an older one is dropped
    std::vector<std::string> types_;
    std::optional<std::string> text_;
    bool owner_ = false;  // the selection is ours: text_ is what we wrote
};

}  // namespace vantorel
