#include "qt/portal_pasteboard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <utility>

namespace vantorel {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Clipboard";
// What we offer and what we read, best first; the portal names the same types as Wayland.
const QStringList kTextTypes{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};
// What a password manager adds to what it copies, "secret" when it is one.
constexpr auto kPasswordHint = "x-kde-passwordManagerHint";
constexpr auto kConcealedType = "org.nspasteboard.ConcealedType";

// The mime types of SelectionOwnerChanged's options: "as", or "(as)" as GNOME sends them.
QStringList mimeTypesOf(const QVariantMap& options) {
    const QVariant value = options.value(QStringLiteral("mime_types"));
    if (value.canConvert<QStringList>() && value.typeId() != qMetaTypeId<QDBusArgument>())
        return value.toStringList();
    if (value.typeId() != qMetaTypeId<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QStringList types;
    if (argument.currentType() == QDBusArgument::StructureType) {
        argument.beginStructure();
        argument >> types;
        argument.endStructure();
    } else if (argument.currentType() == QDBusArgument::ArrayType) {
        argument >> types;
    }
    return types;
}

// Our own copy of a descriptor the portal sent, non-blocking; -1 when there is none.
int ownDescriptor(const QDBusUnixFileDescriptor& descriptor) {
    if (!descriptor.isValid()) return -1;
    const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// write(2) to a pipe whose reader may have gone: EPIPE instead of a SIGPIPE for the process.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return written;
}

// One transfer through a pipe of the portal's, either way, ended by its end, a failure or the
// time-out; `done` runs once, with whether it went through. Deletes itself after.
class PipeTransfer final : public QObject {
  public:
    PipeTransfer(QObject* parent, int fd, QSocketNotifier::Type type, QByteArray outgoing,
                 std::function<void(bool, QByteArray)> done)
        : QObject(parent),
          fd_(fd),
          data_(std::move(outgoing)),
          done_(std::move(done)),
          notifier_(fd, type, this) {
        connect(&notifier_, &QSocketNotifier::activated, this,
                [this, type] { type == QSocketNotifier::Read ? readSome() : writeSome(); });
        QTimer::singleShot(PortalPasteboard::transferTimeoutMs, this, [this] { finish(false); });
        if (type == QSocketNotifier::Write) writeSome();
    }
    ~PipeTransfer() override {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void readSome() {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                data_.append(buffer, got);
                if (data_.size() > PortalPasteboard::maxTextBytes) return finish(false);
                continue;
            }
            if (got == 0) return finish(true);
            if (errno == EINTR) continue;
            if (errno != EAGAIN) finish(false);
            return;
        }
    }
    void writeSome() {
        while (written_ < data_.size()) {
            const ssize_t put = writeWithoutSigpipe(fd_, data_.constData() + written_,
                                                    static_cast<std::size_t>(data_.size() - written_));
            if (put > 0) {
                written_ += put;
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN) return;
            return finish(false);
        }
        finish(true);
    }
    void finish(bool success) {
        if (!done_) return;
        notifier_.setEnabled(false);
        // Closed before `done` runs: the reader sees the end only once no copy is left open.
        ::close(fd_);
        fd_ = -1;
        std::exchange(done_, nullptr)(success, std::move(data_));
        deleteLater();
    }

    int fd_;
    QByteArray data_;
    qsizetype written_ = 0;
    std::function<void(bool, QByteArray)> done_;
    QSocketNotifier notifier_;
};

}  // namespace

PortalPasteboard::PortalPasteboard(QDBusConnection connection) : connection_(std::move(connection)) {
    connection_.connect(kService, kPath, kInterface, QStringLiteral("SelectionOwnerChanged"), this,
                        SLOT(ownerChanged(QDBusMessage)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("SelectionTransfer"), this,
                        SLOT(transferAsked(QDBusMessage)));
}

PortalPasteboard::~PortalPasteboard() {
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("SelectionOwnerChanged"), this,
                           SLOT(ownerChanged(QDBusMessage)));
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("SelectionTransfer"), this,
                           SLOT(transferAsked(QDBusMessage)));
}

void PortalPasteboard::setSession(const QDBusObjectPath& session, bool clipboardGranted) {
    const bool available = clipboardGranted && !session.path().isEmpty();
    session_ = available ? session : QDBusObjectPath();
    // What the last session held is no longer ours to offer or to read.
    ++generation_;
    owner_ = false;
    if (!types_.empty() || text_) {
        types_.clear();
        text_.reset();
        ++changeCount_;
    }
    if (available == available_) return;
    available_ = available;
    if (onAvailabilityChanged_) onAvailabilityChanged_(available_);
}

bool PortalPasteboard::isAvailable() const {
    return available_;
}

void PortalPasteboard::onAvailabilityChanged(std::function<void(bool)> changed) {
    onAvailabilityChanged_ = std::move(changed);
}

std::int64_t PortalPasteboard::changeCount() const {
    return changeCount_;
}

std::vector<std::string> PortalPasteboard::types() const {
    return types_;
}

std::optional<std::string> PortalPasteboard::plainText() const {
    return text_;
}

void PortalPasteboard::clearAndWrite(const std::string& text) {
    ++generation_;
    owner_ = true;
    text_ = text;
    types_.clear();
    for (const QString& type : kTextTypes) types_.push_back(type.toStdString());
    ++changeCount_;
    if (!available_) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SetSelection"));
    call << QVariant::fromValue(session_) << QVariantMap{{QStringLiteral("mime_types"), kTextTypes}};
    connection_.asyncCall(call);
}

void PortalPasteboard::ownerChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (!available_ || args.size() < 2 || qvariant_cast<QDBusObjectPath>(args.at(0)) != session_) return;
    const QVariantMap options = qdbus_cast<QVariantMap>(args.at(1));
    // Our own SetSelection coming back was counted when it was made.
    if (options.value(QStringLiteral("session_is_owner")).toBool()) return;
    owner_ = false;
    readOffer(++generation_, mimeTypesOf(options));
}

void PortalPasteboard::readOffer(std::uint64_t generation, QStringList mimeTypes) {
    // A password manager's secret is never read.
    if (mimeTypes.contains(QLatin1String(kPasswordHint))) {
        readThen(QLatin1String(kPasswordHint), generation,
                 [this, generation, mimeTypes](std::optional<QByteArray> hint) {
                     if (hint && hint->trimmed() == "secret") {
                         QStringList concealed = mimeTypes;
                         concealed.append(QLatin1String(kConcealedType));
                         offerChanged(generation, concealed, std::nullopt);
                         return;
                     }
                     QStringList rest = mimeTypes;
                     rest.removeAll(QLatin1String(kPasswordHint));
                     readOffer(generation, rest);
                 });
        return;
    }
    for (const QString& type : kTextTypes) {
        if (!mimeTypes.contains(type)) continue;
        readThen(type, generation, [this, generation, mimeTypes](std::optional<QByteArray> text) {
            offerChanged(generation, mimeTypes,
                         text ? std::optional<std::string>(text->toStdString()) : std::nullopt);
        });
        return;
    }
    offerChanged(generation, mimeTypes, std::nullopt);
}

void PortalPasteboard::readThen(const QString& mimeType, std::uint64_t generation,
                                std::function<void(std::optional<QByteArray>)> done) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SelectionRead"));
    call << QVariant::fromValue(session_) << mimeType;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, transferTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, done = std::move(done)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation != generation_) return;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                const int fd = reply.isError() ? -1 : ownDescriptor(reply.value());
                if (fd < 0) return done(std::nullopt);
                new PipeTransfer(this, fd, QSocketNotifier::Read, {},
                                 [this, generation, done](bool ok, QByteArray data) {
                                     if (generation != generation_) return;
                                     done(ok ? std::optional<QByteArray>(std::move(data)) : std::nullopt);
                                 });
            });
}

void PortalPasteboard::offerChanged(std::uint64_t generation, QStringList mimeTypes,
                                    std::optional<std::string> text) {
    if (generation != generation_) return;
    types_.clear();
    for (const QString& type : mimeTypes) types_.push_back(type.toStdString());
    text_ = std::move(text);
    ++changeCount_;
}

void PortalPasteboard::transferAsked(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() < 3 || qvariant_cast<QDBusObjectPath>(args.at(0)) != session_ || !available_) return;
    const quint32 serial = args.at(2).toUInt();
    if (!owner_ || !text_ || !kTextTypes.contains(args.at(1).toString())) return finishWrite(serial, false);
    write(serial);
}

void PortalPasteboard::write(quint32 serial) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SelectionWrite"));
    call << QVariant::fromValue(session_) << serial;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, transferTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, text = QByteArray::fromStdString(*text_)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                // The reply's own copy of the descriptor is closed with the watcher, so the reader
                // sees the end once ours is closed too.
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                const int fd = reply.isError() ? -1 : ownDescriptor(reply.value());
                if (fd < 0) return finishWrite(serial, false);
                new PipeTransfer(this, fd, QSocketNotifier::Write, text,
                                 [this, serial](bool ok, QByteArray) { finishWrite(serial, ok); });
            });
}

void PortalPasteboard::finishWrite(quint32 serial, bool success) {
    if (session_.path().isEmpty()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SelectionWriteDone"));
    call << QVariant::fromValue(session_) << serial << success;
    connection_.asyncCall(call);
}

}  // namespace vantorel
