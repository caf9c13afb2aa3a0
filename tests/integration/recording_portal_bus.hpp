#pragma once

// A remote desktop portal played by the test: the calls recorded, the requests answered when the
// test says so.

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qt/portal_event_poster.hpp"

namespace vantorel {

inline constexpr auto kSession = "/org/freedesktop/portal/desktop/session/1_7/vantorel1";

inline bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A call's values after the session and the options, with their D-Bus types: "d1.5", "i42", "u1".
inline std::string describe(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
            return "d" + QString::number(v.toDouble()).toStdString();
        case QMetaType::Int:
            return "i" + std::to_string(v.toInt());
        case QMetaType::UInt:
            return "u" + std::to_string(v.toUInt());
        case QMetaType::Bool:
            return v.toBool() ? "true" : "false";
        case QMetaType::QString:
            return "s\"" + v.toString().toStdString() + "\"";
        default:
            return std::string("?") + v.typeName();
    }
}

// "NotifyPointerAxis{finish=true}(d0,d0)": the method, the options when there are any, the values.
inline std::string describeNotification(const QString& method, const QVariantList& args) {
    if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != QLatin1String(kSession) ||
        args[1].typeId() != QMetaType::QVariantMap)
        return method.toStdString() + ": not the session and its options";
    std::string out = method.toStdString();
    const QVariantMap options = args[1].toMap();
    if (!options.isEmpty()) {
        out += "{";
        for (auto it = options.begin(); it != options.end(); ++it)
            out += (it == options.begin() ? "" : ",") + it.key().toStdString() + "=" + describe(it.value());
        out += "}";
    }
    out += "(";
    for (qsizetype i = 2; i < args.size(); ++i) out += (i > 2 ? "," : "") + describe(args[i]);
    return out + ")";
}

// Plays the portal: records every call, and answers requests when the test says so.
class RecordingPortalBus final : public PortalBus {
  public:
    struct Request {
        QString method;
        QVariantList args;
        ResponseHandler handler;
    };

    bool answers = true;
    bool notifyAnswers = true;       // false: every Notify call fails (the session went away meanwhile)
    bool hangs = false;              // true: every Notify call goes out and is never answered
    bool hangsAtStop = false;        // true: so from the stop on
    std::function<void()> onNotify;  // after each call went out
    std::map<QString, quint32> properties{{QStringLiteral("version"), 2},
                                          {QStringLiteral("AvailableDeviceTypes"), 7}};
    std::vector<Request> requests;
    std::vector<std::string> notifications;
    std::vector<QString> closed;
    std::map<QString, std::function<void()>> watched;

    std::optional<quint32> property(const QString& name) override {
        if (!answers || !properties.contains(name)) return std::nullopt;
        return properties.at(name);
    }
    void request(const QString& method, QVariantList args, ResponseHandler onResponse) override {
        requests.push_back({method, std::move(args), std::move(onResponse)});
    }
    Answer notify(const QString& method, const QVariantList& args, const StopSignal& stop) override {
        if (!notifyAnswers) return Answer::refused;
        notifications.push_back(describeNotification(method, args));
        if (onNotify) onNotify();
        if (hangs || (hangsAtStop && stop.requested())) return Answer::unanswered;
        return Answer::answered;
    }
    void watchSession(const QDBusObjectPath& session, std::function<void()> onClosed) override {
        watched[session.path()] = std::move(onClosed);
    }
    void closeSession(const QDBusObjectPath& session) override {
        closed.push_back(session.path());
        watched.erase(session.path());
    }
    bool hasClipboard() override { return clipboard; }
    bool requestClipboard(const QDBusObjectPath& session) override {
        clipboardRequests.push_back({session.path(), requests.size()});
        return clipboardGranted;
    }

    // The EIS socket ConnectToEIS hands out (-1: none), with the session asked for.
    std::function<int(const QDBusObjectPath&)> eisConnector;
    int connectToEis(const QDBusObjectPath& session) override {
        return eisConnector ? eisConnector(session) : -1;
    }

    bool clipboard = false;        // the portal has its clipboard interface
    bool clipboardGranted = true;  // and RequestClipboard succeeds
    struct ClipboardRequest {
        QString session;
        std::size_t afterRequests;  // how many requests had gone out before it
    };
    std::vector<ClipboardRequest> clipboardRequests;

    // Answers the latest request.
    void answer(quint32 code, QVariantMap results = {}) {
        ASSERT_FALSE(requests.empty());
        ASSERT_TRUE(requests.back().handler) << "answered twice";
        auto handler = std::exchange(requests.back().handler, nullptr);
        handler(Response{code, std::move(results)});
    }
    // The portal ends the session, as when the user revokes access.
    void closeFromPortal() {
        auto found = watched.find(QLatin1String(kSession));
        ASSERT_NE(found, watched.end());
        auto onClosed = std::move(found->second);
        watched.erase(found);
        onClosed();
    }
    QVariantMap optionsOf(std::size_t request) const { return requests.at(request).args.constLast().toMap(); }
};

inline const QVariantMap kCreated{{QStringLiteral("session_handle"), QString::fromLatin1(kSession)}};

}  // namespace vantorel
