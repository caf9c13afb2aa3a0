#include "qt/portal_event_poster.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <string>
#include <utility>

#include "vantorel/keychain_error.hpp"

namespace vantorel {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr auto kRequestInterface = "org.freedesktop.portal.Request";
constexpr auto kSessionInterface = "org.freedesktop.portal.Session";
constexpr auto kClipboardInterface = "org.freedesktop.portal.Clipboard";
// Asking for a property may start the portal through D-Bus activation, which takes a moment.
constexpr int kPropertyTimeoutMs = 5000;
// A Notify call is answered within a millisecond or two; one that takes longer than this is given
// up on, so that a stuck portal cannot hold the input thread (and quitting) for long.
constexpr int kNotifyTimeoutMs = 2000;

// The portal over a D-Bus connection. Responses and closings are signals on paths of their own;
// each is subscribed to before the call that leads to it, so none can come too early.
class DBusPortalBus final : public QObject, public PortalBus {
    Q_OBJECT
  public:
    explicit DBusPortalBus(QDBusConnection connection) : connection_(std::move(connection)) {
        replies_.setObjectName(QStringLiteral("vantorel-portal-replies"));
        replyHome_.moveToThread(&replies_);
        replies_.start();
    }

    ~DBusPortalBus() override {
        replies_.quit();
        replies_.wait();
        for (const auto& [path, handler] : pending_)
            unsubscribe(path, kRequestInterface, "Response", SLOT(onResponse(QDBusMessage)));
        for (const auto& [path, handler] : sessions_)
            unsubscribe(path, kSessionInterface, "Closed", SLOT(onClosed(QDBusMessage)));
    }

    DBusPortalBus(const DBusPortalBus&) = delete;
    DBusPortalBus& operator=(const DBusPortalBus&) = delete;

    std::optional<quint32> property(const QString& name) override {
        if (!connection_.isConnected()) return std::nullopt;
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(kInterface) << name;
        const QDBusMessage reply = connection_.call(get, QDBus::Block, kPropertyTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        if (value.typeId() != QMetaType::UInt) return std::nullopt;
        return value.toUInt();
    }

    void request(const QString& method, QVariantList args, ResponseHandler onResponse) override {
        const QString token = QStringLiteral("vantorel%1").arg(++nextToken_);
        if (!args.isEmpty() && args.constLast().typeId() == QMetaType::QVariantMap) {
            QVariantMap options = args.constLast().toMap();
            options.insert(QStringLiteral("handle_token"), token);
            args.last() = options;
        }
        // The portal names the request after our unique name and the token.
        QString sender = connection_.baseService();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPath), sender, token);
        listen(path, std::move(onResponse));

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call.setArguments(args);
        auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError()) {
                finish(path, Response{});
                return;
            }
            // A portal older than handle tokens answers on a path of its own choosing.
            if (const QString handle = reply.value().path(); handle != path && !handle.isEmpty()) {
                ResponseHandler handler = take(path);
                if (handler) listen(handle, std::move(handler));
            }
        });
    }

    Answer notify(const QString& method, const QVariantList& args, const StopSignal& stop) override {
        // Never two out at once: an unanswered call is waited for before the next goes.
        if (last_) {
            if (!wait(*last_, stop)) return Answer::unanswered;
            last_.reset();
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call.setArguments(args);
        auto pending = std::make_shared<PendingNotify>();
        pending->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNotifyTimeoutMs);
        // The answer arrives on the bus's reply thread, so that this thread can wait for it and
        // for a stop at once; the call's own time-out ends it with an error there.
        const QDBusPendingCall reply = connection_.asyncCall(call, kNotifyTimeoutMs);
        QMetaObject::invokeMethod(
            &replyHome_,
            [home = &replyHome_, reply, pending] {
                auto* watcher = new QDBusPendingCallWatcher(reply, home);
                QObject::connect(watcher, &QDBusPendingCallWatcher::finished, home,
                                 [pending](QDBusPendingCallWatcher* w) {
                                     {
                                         std::lock_guard lock(pending->mutex);
                                         pending->answer = !w->isError();
                                     }
                                     pending->answered.notify_all();
                                     w->deleteLater();
                                 });
            },
            Qt::QueuedConnection);
        if (!wait(*pending, stop)) {
            last_ = std::move(pending);
            return Answer::unanswered;
        }
        return *pending->answer ? Answer::answered : Answer::refused;
    }

    void watchSession(const QDBusObjectPath& session, std::function<void()> onClosed) override {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            added = sessions_.emplace(session.path(), std::move(onClosed)).second;
        }
        if (added) subscribe(session.path(), kSessionInterface, "Closed", SLOT(onClosed(QDBusMessage)));
    }

    int connectToEis(const QDBusObjectPath& session) override {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ConnectToEIS"));
        call << QVariant::fromValue(session) << QVariantMap{};
        const QDBusMessage reply = connection_.call(call, QDBus::Block, kPropertyTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
        const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
        // The message's copy is closed with it.
        return fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    }

    void closeSession(const QDBusObjectPath& session) override {
        if (takeSession(session.path()))
            unsubscribe(session.path(), kSessionInterface, "Closed", SLOT(onClosed(QDBusMessage)));
        connection_.send(QDBusMessage::createMethodCall(kService, session.path(), kSessionInterface,
                                                        QStringLiteral("Close")));
    }

    bool hasClipboard() override {
        if (!connection_.isConnected()) return false;
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(kClipboardInterface) << QStringLiteral("version");
        const QDBusMessage reply = connection_.call(get, QDBus::Block, kPropertyTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool requestClipboard(const QDBusObjectPath& session) override {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kClipboardInterface,
                                                           QStringLiteral("RequestClipboard"));
        call << QVariant::fromValue(session) << QVariantMap{};
        return connection_.call(call, QDBus::Block, kPropertyTimeoutMs).type() == QDBusMessage::ReplyMessage;
    }

  private Q_SLOTS:
    void onResponse(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        Response response;
        if (args.size() >= 2) {
            response.code = args.at(0).toUInt();
            response.results = qdbus_cast<QVariantMap>(args.at(1));
        }
        finish(message.path(), std::move(response));
    }

    void onClosed(const QDBusMessage& message) {
        std::function<void()> handler = takeSession(message.path());
        if (!handler) return;
        unsubscribe(message.path(), kSessionInterface, "Closed", SLOT(onClosed(QDBusMessage)));
        handler();
    }

  private:
    struct PendingNotify {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bool> answer;  // without an error
        std::chrono::steady_clock::time_point deadline;
    };

    // Until `pending` is answered (true), its deadline passes or stopGrace after `stop` is set.
    static bool wait(PendingNotify& pending, const StopSignal& stop) {
        using Clock = std::chrono::steady_clock;
        // How often a wait looks at the stop signal, which has no way to wake it.
        static constexpr auto look = std::chrono::milliseconds(2);
        std::optional<Clock::time_point> stopAt;
        std::unique_lock lock(pending.mutex);
        while (!pending.answer) {
            const auto now = Clock::now();
            if (!stopAt && stop.requested()) stopAt = now + stopGrace;
            const auto end = stopAt ? std::min(pending.deadline, *stopAt) : pending.deadline;
            if (now >= end) return false;
            pending.answered.wait_until(lock, std::min(end, now + look));
        }
        return true;
    }

    void subscribe(const QString& path, const char* interface, const char* name, const char* slot) {
        connection_.connect(kService, path, interface, name, this, slot);
    }
    void unsubscribe(const QString& path, const char* interface, const char* name, const char* slot) {
        connection_.disconnect(kService, path, interface, name, this, slot);
    }

    void listen(const QString& path, ResponseHandler handler) {
        {
            std::lock_guard lock(mutex_);
            pending_[path] = std::move(handler);
        }
        subscribe(path, kRequestInterface, "Response", SLOT(onResponse(QDBusMessage)));
    }

    ResponseHandler take(const QString& path) {
        ResponseHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto found = pending_.find(path);
            if (found == pending_.end()) return {};
            handler = std::move(found->second);
            pending_.erase(found);
        }
        unsubscribe(path, kRequestInterface, "Response", SLOT(onResponse(QDBusMessage)));
        return handler;
    }

    std::function<void()> takeSession(const QString& path) {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(path);
        if (found == sessions_.end()) return {};
        std::function<void()> handler = std::move(found->second);
        sessions_.erase(found);
        return handler;
    }

    void finish(const QString& path, const Response& response) {
        if (ResponseHandler handler = take(path)) handler(response);
    }

    QDBusConnection connection_;
    QThread replies_;
    QObject replyHome_;                    // lives on replies_
    std::shared_ptr<PendingNotify> last_;  // a call that went unanswered; the posting thread's
    std::mutex mutex_;
    std::map<QString, ResponseHandler> pending_;         // by request path
    std::map<QString, std::function<void()>> sessions_;  // by session path
    quint64 nextToken_ = 0;
};

// The movement of a move event: its position when that is the requested movement (the pointer
// is reported at the origin with no displays), else the rounded deltas.
double movementOf(double position, std::int64_t delta) {
    if (std::isfinite(position) && std::abs(position - static_cast<double>(delta)) <= 0.5) return position;
    return static_cast<double>(delta);
}

}  // namespace

PortalEventPoster::EventFd::EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PortalEventPoster::EventFd::~EventFd() {
    if (fd >= 0) ::close(fd);
}

void PortalEventPoster::EventFd::signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void PortalEventPoster::EventFd::clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
}

namespace {

// A text's characters: surrogate pairs joined, unpaired halves dropped, CR LF as one line break.
std::u32string codePoints(const std::u16string& text) {
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            continue;
        }
        if (c == U'\n' && i >= 1 && text[i - 1] == u'\r') continue;
        points.push_back(c);
    }
    return points;
}

QDBusObjectPath sessionHandleOf(const QVariantMap& results) {
    // Typed "o" by the interface, sent as "s" by older portals.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    if (handle.typeId() == qMetaTypeId<QDBusObjectPath>()) return handle.value<QDBusObjectPath>();
    if (handle.typeId() == QMetaType::QString) {
        const QString text = handle.toString();
        // An invalid path would only make QDBusObjectPath complain; check it first.
        static const QRegularExpression valid(QStringLiteral("^/([A-Za-z0-9_]+(/[A-Za-z0-9_]+)*)?$"));
        if (valid.match(text).hasMatch()) return QDBusObjectPath(text);
    }
    return {};
}

}  // namespace

std::shared_ptr<PortalBus> makePortalBus(QDBusConnection connection) {
    // Deleted on its own thread, wherever the last owner lets go.
    return std::shared_ptr<DBusPortalBus>(new DBusPortalBus(std::move(connection)),
                                          [](DBusPortalBus* bus) { bus->deleteLater(); });
}

bool PortalEventPoster::portalAnswers(PortalBus& bus) {
    const auto types = bus.property(QStringLiteral("AvailableDeviceTypes"));
    return types && (*types & (keyboardDevice | pointerDevice)) != 0;
}

PortalEventPoster::ScrollSigns PortalEventPoster::scrollSignsFor(std::string_view currentDesktop) {
    // A colon-separated list, most specific first.
    for (std::size_t at = 0; at <= currentDesktop.size();) {
        const std::size_t end = std::min(currentDesktop.find(':', at), currentDesktop.size());
        if (currentDesktop.substr(at, end - at) == "KDE") return ScrollSigns{-1, 1};
        at = end + 1;
    }
    return ScrollSigns{};
}

PortalEventPoster::PortalEventPoster(std::shared_ptr<PortalBus> bus, KeychainItem restoreToken, LogLine log,
                                     Defaults* settings, ScrollSigns scrollSigns)
    : bus_(std::move(bus)),
      restoreToken_(std::move(restoreToken)),
      log_(std::move(log)),
      settings_(settings),
      scrollSigns_(scrollSigns) {}

PortalEventPoster::~PortalEventPoster() {
    releaseEverything();
    QDBusObjectPath session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session.path().isEmpty()) bus_->closeSession(session);
}

// ---- the session ----

void PortalEventPoster::resume() {
    // Without a token, a consent of an earlier start is asked for again where the portal keeps
    // none; a portal that keeps them would have handed out a token.
    const bool grantedBefore = settings_ && settings_->preference(Preferences::portalAccessGranted);
    startSession(!grantedBefore, {});
}

void PortalEventPoster::requestAccess(std::function<void(bool)> done, QString parentWindow) {
    if (phase_ == Phase::started) {
        if (done) done(true);
        return;
    }
    if (done) waiting_.push_back(std::move(done));
    startSession(false, std::move(parentWindow));
}

bool PortalEventPoster::isGranted() const {
    std::lock_guard lock(mutex_);
    // Still granted while the EIS connection is made again: input waits for it meanwhile.
    return started_ || reconnecting_;
}

bool PortalEventPoster::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void PortalEventPoster::startSession(bool onlyWithToken, QString parentWindow) {
    if (phase_ != Phase::idle) return;
    offered_ = storedToken();
    if (onlyWithToken && !offered_) return;
    parentWindow_ = std::move(parentWindow);
    const auto version = bus_->property(QStringLiteral("version"));
    if (!version) {
        fail("Vantorel: no remote desktop portal answers", true);
        return;
    }
    version_ = *version;
    devices_ =
        (keyboardDevice | pointerDevice) &
        bus_->property(QStringLiteral("AvailableDeviceTypes")).value_or(keyboardDevice | pointerDevice);
    phase_ = Phase::creating;
    const std::uint64_t attempt = ++attempt_;
    std::weak_ptr<PortalEventPoster> weak = weak_from_this();
    const QVariantMap options{
        {QStringLiteral("session_handle_token"), QStringLiteral("vantorel%1").arg(attempt)}};
    bus_->request(QStringLiteral("CreateSession"), {options},
                  [weak, attempt](const PortalBus::Response& response) {
                      if (auto self = weak.lock()) self->sessionCreated(attempt, response);
                  });
}

void PortalEventPoster::sessionCreated(std::uint64_t attempt, const PortalBus::Response& response) {
    if (attempt != attempt_ || phase_ != Phase::creating) return;
    const QDBusObjectPath session = sessionHandleOf(response.results);
    if (response.code != PortalBus::Response::success || session.path().isEmpty()) {
        fail("Vantorel: the remote desktop portal did not create a session", true);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    std::weak_ptr<PortalEventPoster> weak = weak_from_this();
    bus_->watchSession(session, [weak, session] {
        if (auto self = weak.lock()) self->sessionClosed(session);
    });

    QVariantMap options{{QStringLiteral("types"), QVariant::fromValue<quint32>(devices_)}};
    if (version_ >= persistenceVersion) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue<quint32>(persistUntilRevoked));
        if (offered_) options.insert(QStringLiteral("restore_token"), *offered_);
    }
    phase_ = Phase::selecting;
    bus_->request(QStringLiteral("SelectDevices"), {QVariant::fromValue(session), options},
                  [weak, attempt](const PortalBus::Response& r) {
                      if (auto self = weak.lock()) self->devicesSelected(attempt, r);
                  });
}

void PortalEventPoster::devicesSelected(std::uint64_t attempt, const PortalBus::Response& response) {
    if (attempt != attempt_ || phase_ != Phase::selecting) return;
    if (response.code != PortalBus::Response::success) {
        fail("Vantorel: the remote desktop portal refused the input devices");
        return;
    }
    QDBusObjectPath session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // The clipboard is asked for with the devices, in the same dialog; a refusal leaves input.
    if (clipboardWanted_ && bus_->hasClipboard() && !bus_->requestClipboard(session))
        say("Vantorel: the remote desktop portal refused the clipboard");
    phase_ = Phase::starting;
    std::weak_ptr<PortalEventPoster> weak = weak_from_this();
    bus_->request(QStringLiteral("Start"), {QVariant::fromValue(session), parentWindow_, QVariantMap{}},
                  [weak, attempt](const PortalBus::Response& r) {
                      if (auto self = weak.lock()) self->sessionStarted(attempt, r);
                  });
    if (offered_) {
        QTimer::singleShot(restoreWait, [weak, attempt] {
            if (auto self = weak.lock()) self->restoreOverdue(attempt);
        });
    }
}

void PortalEventPoster::restoreOverdue(std::uint64_t attempt) {
    if (attempt != attempt_ || phase_ != Phase::starting) return;
    say("Vantorel: the desktop did not restore the input access given earlier (withdrawn in its settings?) "
        "and asks for it again");
    if (onAskedAgain_) onAskedAgain_();
}

void PortalEventPoster::onAskedAgain(std::function<void()> asked) {
    onAskedAgain_ = std::move(asked);
}

void PortalEventPoster::sessionStarted(std::uint64_t attempt, const PortalBus::Response& response) {
    if (attempt != attempt_ || phase_ != Phase::starting) return;
    if (response.code == PortalBus::Response::cancelled) {
        remember(false);  // the user said no: not asked again at the next start
        fail("Vantorel: remote desktop access was not granted");
        return;
    }
    if (response.code != PortalBus::Response::success) {
        fail("Vantorel: the remote desktop session could not start", true);
        return;
    }
    // The user may have unticked every device in the dialog.
    const QVariant devices = response.results.value(QStringLiteral("devices"));
    if (devices.isValid() && (devices.toUInt() & devices_) == 0) {
        remember(false);
        fail("Vantorel: remote desktop access was not granted");
        return;
    }
    // Single use: the token offered was spent by this start, the new one serves the next.
    if (const QString token = response.results.value(QStringLiteral("restore_token")).toString();
        !token.isEmpty())
        storeToken(token);
    // Before the session counts as started: no event may take the Notify calls meanwhile.
    connectEis(currentSession());
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        eisLost_ = false;  // made again, through EIS or the Notify calls
    }
    phase_ = Phase::started;
    remember(true);
    say("Vantorel: remote desktop session started");
    QDBusObjectPath session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    sessionChanged(session, response.results.value(QStringLiteral("clipboard_enabled")).toBool());
    finishAttempt(true);
}

void PortalEventPoster::sessionClosed(const QDBusObjectPath& session) {
    std::shared_ptr<EisSender> eis;
    {
        std::lock_guard lock(mutex_);
        if (session_ != session) return;
        session_ = QDBusObjectPath();
        started_ = false;
        eis = std::exchange(eis_, nullptr);
    }
    phase_ = Phase::idle;
    ++attempt_;       // a setup under way ends here
    remember(false);  // ended from the desktop's side, as when the user stops it there
    say("Vantorel: the remote desktop session was closed");
    sessionChanged({}, false);
    finishAttempt(false);
}

void PortalEventPoster::fail(std::string_view line, bool mayPass) {
    say(line);
    QDBusObjectPath session;
    std::shared_ptr<EisSender> eis;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, QDBusObjectPath());
        started_ = false;
        eis = std::exchange(eis_, nullptr);
    }
    if (!session.path().isEmpty()) bus_->closeSession(session);
    phase_ = Phase::idle;
    // Making the session again after the connection ended: the desktop's portal may itself be
    // starting again (it ended with the connection), so it is asked a few more times.
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = mayPass && reconnecting_ && ++reconnectTries_ < reconnectTriesLimit;
    }
    if (again) {
        say("Vantorel: trying again in a moment");
        restartSessionAfter(reconnectRetry);
        return;
    }
    finishAttempt(false);
}

QDBusObjectPath PortalEventPoster::currentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void PortalEventPoster::connectEis(const QDBusObjectPath& session) {
    // ConnectToEIS came with version 2 of the interface.
    if (version_ < persistenceVersion || !EisSender::available()) return;
    const int fd = bus_->connectToEis(session);
    if (fd < 0) {
        say("Vantorel: the remote desktop portal gave no EIS connection; input goes through its Notify "
            "calls");
        return;
    }
    ++eisConnection_;
    // The sender's reading thread tells the main loop through an eventfd it watches: a queued
    // call would hand over what it captured through Qt's own lock, which the thread checker
    // cannot see. The descriptor is shared, as a sender may outlive this poster for a moment.
    if (!eisEnded_) {
        eisEnded_ = std::make_shared<EventFd>();
        eisEndedNotifier_ = std::make_unique<QSocketNotifier>(eisEnded_->fd, QSocketNotifier::Read);
        std::weak_ptr<PortalEventPoster> weak = weak_from_this();
        QObject::connect(eisEndedNotifier_.get(), &QSocketNotifier::activated, [weak] {
            if (auto self = weak.lock()) self->eisEnded();
        });
    }
    std::unique_ptr<EisSender> sender =
        EisSender::connect(fd, "Vantorel", log_, [ended = eisEnded_] { ended->signal(); });
    if (!sender) {
        say("Vantorel: the EIS connection could not be set up; input goes through the portal's Notify calls");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        eis_ = std::move(sender);
        eisLost_ = false;
    }
    say("Vantorel: input through EIS");
}

void PortalEventPoster::reconnectEnded() {
    {
        std::lock_guard lock(mutex_);
        if (!reconnecting_) return;
        reconnecting_ = false;
    }
    reconnected_.notify_all();
}

void PortalEventPoster::eisEnded() {
    eisEnded_->clear();
    std::shared_ptr<EisSender> eis;
    {
        std::lock_guard lock(mutex_);
        if (!eis_ || !eis_->closed()) return;  // an earlier connection's end
        eis = std::exchange(eis_, nullptr);
        started_ = false;
        reconnecting_ = true;
        eisLost_ = true;
    }
    // The desktop's own Stop (its indicator) ends the connection too, and closes the session a
    // moment later: a session closed meanwhile was taken back there and is not made again.
    std::weak_ptr<PortalEventPoster> weak = weak_from_this();
    QTimer::singleShot(stopGrace, QCoreApplication::instance(), [weak, connection = eisConnection_] {
        if (auto self = weak.lock()) self->restartAfterEisClosed(connection);
    });
}

void PortalEventPoster::restartAfterEisClosed(std::uint64_t connection) {
    if (connection != eisConnection_ || phase_ != Phase::started) return;
    QDBusObjectPath session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, QDBusObjectPath());
    }
    // A session connects to EIS once: a new session it is, let in by the restore token.
    if (!session.path().isEmpty()) bus_->closeSession(session);
    phase_ = Phase::idle;
    ++attempt_;
    // At once the first time; a desktop that keeps ending it is asked again every few seconds.
    const auto now = std::chrono::steady_clock::now();
    const auto delay =
        now - lastEisRestart_ < std::chrono::seconds(5) ? std::chrono::seconds(5) : std::chrono::seconds(0);
    lastEisRestart_ = now;
    say("Vantorel: starting the remote desktop session again");
    {
        std::lock_guard lock(mutex_);
        reconnectTries_ = 0;
    }
    restartSessionAfter(delay);
}

void PortalEventPoster::restartSessionAfter(std::chrono::milliseconds delay) {
    std::weak_ptr<PortalEventPoster> weak = weak_from_this();
    QTimer::singleShot(delay, QCoreApplication::instance(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->startSession(true, {});
        // No token to start with (or a session asked for meanwhile ended): nothing comes back.
        if (self->phase_ == Phase::idle) self->reconnectEnded();
    });
}

bool PortalEventPoster::usesEis() const {
    std::lock_guard lock(mutex_);
    return eis_ != nullptr;
}

std::shared_ptr<EisSender> PortalEventPoster::eis() const {
    std::lock_guard lock(mutex_);
    return eis_;
}

void PortalEventPoster::holdWhileReconnecting() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + reconnectWait;
    // The stop signal has no way to wake this wait: it looks every few milliseconds.
    while (reconnecting_ && !stopSignal().requested() && std::chrono::steady_clock::now() < deadline)
        reconnected_.wait_for(lock, std::chrono::milliseconds(5));
}

void PortalEventPoster::notTyped(NotTyped reason, std::size_t characters) {
    // How much, never what: it may be a password.
    if (reason == NotTyped::layoutLacks)
        say("Vantorel: " + std::to_string(characters) +
            " characters left out of typed text: the keyboard layout has no key for them");
    else
        say("Vantorel: " + std::to_string(characters) +
            " characters not typed: the desktop ended the input connection and it was not made again");
    if (notTypedListener_) notTypedListener_(reason, characters);
}

void PortalEventPoster::onSessionChanged(std::function<void(const QDBusObjectPath&, bool)> changed) {
    onSessionChanged_ = std::move(changed);
}

void PortalEventPoster::sessionChanged(const QDBusObjectPath& session, bool clipboard) {
    if (onSessionChanged_) onSessionChanged_(session, clipboard);
}

void PortalEventPoster::finishAttempt(bool granted) {
    reconnectEnded();
    std::vector<std::function<void(bool)>> waiting = std::exchange(waiting_, {});
    for (auto& done : waiting) done(granted);
}

std::optional<QString> PortalEventPoster::storedToken() {
    try {
        const std::optional<Bytes> bytes = restoreToken_.read();
        if (!bytes || bytes->empty()) return std::nullopt;
        return QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()),
                                 static_cast<qsizetype>(bytes->size()));
    } catch (const KeychainError& error) {
        say("Vantorel: could not read the portal's restore token (" + error.description() + ")");
        return std::nullopt;
    }
}

void PortalEventPoster::storeToken(const QString& token) {
    const QByteArray utf8 = token.toUtf8();
    try {
        restoreToken_.write(std::span(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                      static_cast<std::size_t>(utf8.size())));
    } catch (const KeychainError& error) {
        say("Vantorel: could not store the portal's restore token (" + error.description() + ")");
    }
}

void PortalEventPoster::remember(bool granted) {
    if (settings_) settings_->setPreference(Preferences::portalAccessGranted, granted);
}

void PortalEventPoster::say(std::string_view line) const {
    if (log_) log_(line);
}

// ---- posting ----

PortalBus::Answer PortalEventPoster::call(const char* method, QVariantList values, QVariantMap options) {
    // A portal that left a call unanswered is not called again in that command, nor while the
    // stop that cut it short lasts: quitting must not wait for it a second time.
    if (unansweredAtStop_) {
        if (stopSignal().requested()) return PortalBus::Answer::unanswered;
        unansweredAtStop_ = false;
    }
    if (unansweredInCommand_) return PortalBus::Answer::unanswered;
    QDBusObjectPath session;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return PortalBus::Answer::refused;
        session = session_;
    }
    QVariantList args{QVariant::fromValue(session), options};
    args.append(values);
    const PortalBus::Answer answer = bus_->notify(QString::fromLatin1(method), args, stopSignal());
    if (answer == PortalBus::Answer::unanswered) {
        unansweredInCommand_ = true;
        if (stopSignal().requested()) unansweredAtStop_ = true;
        say(std::string("Vantorel: the remote desktop portal did not answer ") + method);
    }
    return answer;
}

bool PortalEventPoster::keycode(LinuxKeyCodes::Code code, bool down) {
    if (auto connection = eis()) return connection->key(code, down, stopSignal());
    return call("NotifyKeyboardKeycode",
                {QVariant::fromValue<qint32>(code), QVariant::fromValue<quint32>(down ? 1 : 0)}) ==
           PortalBus::Answer::answered;
}

bool PortalEventPoster::keysym(qint32 sym, bool down) {
    if (down) keysym_ = sym;  // from here on it may be down on the desktop
    const PortalBus::Answer answer =
        call("NotifyKeyboardKeysym", {QVariant::fromValue(sym), QVariant::fromValue<quint32>(down ? 1 : 0)});
    if (answer == PortalBus::Answer::refused || (!down && answer == PortalBus::Answer::answered))
        keysym_.reset();
    return answer == PortalBus::Answer::answered;
}

void PortalEventPoster::endScroll() {
    if (!scrolling_) return;
    scrolling_ = false;
    if (auto connection = eis()) {
        connection->scrollStop(stopSignal());
        return;
    }
    call("NotifyPointerAxis", {0.0, 0.0}, {{QStringLiteral("finish"), true}});
}

EventPoint PortalEventPoster::pointerLocation() {
    return {};
}

std::vector<DisplayRect> PortalEventPoster::displayBounds() {
    return {};
}

bool PortalEventPoster::postMouse(const MouseEvent& event) {
    const bool move = event.type == EventType::mouseMoved || event.type == EventType::leftMouseDragged ||
                      event.type == EventType::rightMouseDragged ||
                      event.type == EventType::otherMouseDragged;
    if (!move) holdWhileReconnecting();
    if (!started()) return false;
    endScroll();
    switch (event.type) {
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::otherMouseDragged: {
            // A move with a held button is a drag by itself.
            const double dx = movementOf(event.position.x, event.deltaX);
            const double dy = movementOf(event.position.y, event.deltaY);
            if (dx == 0 && dy == 0) return true;
            if (auto connection = eis()) return connection->motion(dx, dy, stopSignal());
            return call("NotifyPointerMotion", {dx, dy}) == PortalBus::Answer::answered;
        }
        case EventType::leftMouseDown:
        case EventType::rightMouseDown:
        case EventType::otherMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseUp:
        case EventType::otherMouseUp:
            break;
        default:
            return false;
    }
    const LinuxKeyCodes::Code button = LinuxKeyCodes::forMouseButton(event.button);
    if (button == 0) return false;
    const bool down = event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
                      event.type == EventType::otherMouseDown;
    // Held from the press on, so that a press left unanswered is still released.
    if (down) buttons_.insert(button);
    if (auto connection = eis()) {
        const bool sent = connection->button(button, down, stopSignal());
        if (!sent || !down) buttons_.erase(button);
        return sent;
    }
    const PortalBus::Answer answer =
        call("NotifyPointerButton",
             {QVariant::fromValue<qint32>(button), QVariant::fromValue<quint32>(down ? 1 : 0)});
    if (answer == PortalBus::Answer::refused || (!down && answer == PortalBus::Answer::answered))
        buttons_.erase(button);
    return answer == PortalBus::Answer::answered;
}

bool PortalEventPoster::postScroll(const ScrollEvent& event) {
    if (!started()) return false;
    if (event.wheel1 == 0 && event.wheel2 == 0) return true;
    if (auto connection = eis()) {
        // Positive down and right there, as libinput counts.
        if (!connection->scroll(-static_cast<double>(event.wheel2), -static_cast<double>(event.wheel1),
                                stopSignal()))
            return false;
        scrolling_ = true;
        return true;
    }
    if (call("NotifyPointerAxis", {scrollSigns_.horizontal * static_cast<double>(event.wheel2),
                                   scrollSigns_.vertical * static_cast<double>(event.wheel1)}) !=
        PortalBus::Answer::answered)
        return false;
    scrolling_ = true;
    return true;
}

bool PortalEventPoster::postKey(const KeyEvent& event) {
    holdWhileReconnecting();
    if (!started()) {
        bool lost = false;
        {
            std::lock_guard lock(mutex_);
            lost = eisLost_;  // and not made again in time
        }
        // Said, unless a stop ended it as it ends any text.
        if (lost && event.keyDown && !event.text.empty() && !stopSignal().requested())
            notTyped(NotTyped::connectionLost, codePoints(event.text).size());
        return false;
    }
    endScroll();
    if (!event.text.empty()) {
        if (!event.keyDown) return true;  // typed with the key-down
        if (auto connection = eis()) return typeThroughEis(*connection, event.text);
        for (const char32_t c : codePoints(event.text)) {
            if (stopSignal().requested()) return false;  // the rest of the text stays out
            const std::uint32_t sym = LinuxKeyCodes::keysymFor(c);
            if (sym == 0) continue;
            // A character pressed is released even when a stop comes in between.
            if (!keysym(static_cast<qint32>(sym), true) || !keysym(static_cast<qint32>(sym), false))
                return false;
        }
        return true;
    }
    const auto changes = keyboard_.changesFor(event);
    if (!changes) return false;
    for (const LinuxKeyCodes::KeyChange& change : *changes)
        if (!keycode(change.code, change.down)) return false;
    return true;
}

bool PortalEventPoster::typeThroughEis(EisSender& eis, const std::u16string& text) {
    EisSender::TypingOptions options;
    options.unicodeEntry = settings_ && settings_->preference(Preferences::unicodeEntryForMissingCharacters);
    const EisSender::TypingResult result = eis.type(codePoints(text), options, stopSignal());
    if (result.leftOut > 0) notTyped(NotTyped::layoutLacks, result.leftOut);
    if (result.byEntry > 0)
        say("Vantorel: " + std::to_string(result.byEntry) +
            " characters the keyboard layout lacks typed as Ctrl+Shift+U and their code");
    if (hangUpAfterTexts_ != 0 && ++textsThroughEis_ % hangUpAfterTexts_ == 0) eis.hangUp();
    return result.ok;
}

bool PortalEventPoster::postMediaKey(const MediaKeyEvent& event) {
    holdWhileReconnecting();
    if (!started()) return false;
    endScroll();
    const LinuxKeyCodes::Code code = LinuxKeyCodes::forMediaKeyType(event.keyType);
    if (code == 0) return false;
    const LinuxKeyCodes::KeyChange change = keyboard_.change(code, event.keyDown);
    return keycode(change.code, change.down);
}

void PortalEventPoster::openOverview() {
    holdWhileReconnecting();
    if (!started()) return;
    endScroll();
    for (bool down : {true, false}) {
        const LinuxKeyCodes::KeyChange change = keyboard_.change(KEY_LEFTMETA, down);
        keycode(change.code, change.down);
    }
}

// Every call went out as it was made; the command ends here.
void PortalEventPoster::flush() {
    unansweredInCommand_ = false;
}

void PortalEventPoster::releaseAll() {
    releaseEverything();
}

void PortalEventPoster::releaseEverything() {
    endScroll();
    if (keysym_) keysym(*keysym_, false);
    keysym_.reset();
    const auto connection = eis();
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        if (connection)
            connection->button(*it, false, stopSignal());
        else
            call("NotifyPointerButton", {QVariant::fromValue<qint32>(*it), QVariant::fromValue<quint32>(0)});
    }
    buttons_.clear();
    for (const LinuxKeyCodes::KeyChange& change : keyboard_.releaseAll()) keycode(change.code, change.down);
}

}  // namespace vantorel

#include "portal_event_poster.moc"
