// The portal session's clipboard against a stand-in portal on the test's private session bus: the
// stand-in is a second connection owning the portal's name, so every call, signal and file
// descriptor travels through the bus daemon as it does with the desktop's portal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qt/portal_pasteboard.hpp"

namespace vantorel {
namespace {

constexpr auto kSession = "/org/freedesktop/portal/desktop/session/1_7/vantorel1";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Clipboard";
constexpr auto kUtf8 = "text/plain;charset=utf-8";

bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void spinFor(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

// Everything from `fd` until its writer closes it (or 5 s), `fd` closed after.
std::optional<std::string> readAll(int fd) {
    std::string data;
    QElapsedTimer timer;
    timer.start();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (timer.elapsed() < 5000) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            ::close(fd);
            return data;
        }
        if (got > 0) {
            data.append(buffer, static_cast<std::size_t>(got));
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    ::close(fd);
    return std::nullopt;
}

// The portal's Clipboard interface: SelectionRead hands out a pipe that it fills with what the
// test set as the desktop's selection, SelectionWrite one whose other end the test reads; every
// call is recorded, and the signals are sent when the test says.
class FakeClipboardPortal final : public QDBusVirtualObject {
  public:
    explicit FakeClipboardPortal()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-clipboard-portal")) {
        registered_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) &&
                      bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakeClipboardPortal() override {
        for (auto& [serial, fd] : writers) ::close(fd);
        bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_.unregisterObject(kPath);
    }
    FakeClipboardPortal(const FakeClipboardPortal&) = delete;
    FakeClipboardPortal& operator=(const FakeClipboardPortal&) = delete;

    bool isRegistered() const { return registered_; }

    // What SelectionRead hands out, by mime type; a type missing is refused with an error, and
    // nullopt is a pipe whose writer never finishes.
    std::map<QString, std::optional<QByteArray>> selection;
    bool writeRefused = false;  // SelectionWrite answers an error
    std::vector<QDBusMessage> calls;
    std::map<quint32, int> writers;  // the read ends of the pipes SelectionWrite handed out

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface)) return false;
        calls.push_back(message);
        const QString member = message.member();
        if (member == QLatin1String("SelectionRead")) {
            const QString type = message.arguments().value(1).toString();
            if (!selection.contains(type)) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("no such type")));
                return true;
            }
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
            ::close(ends[0]);
            if (const std::optional<QByteArray>& text = selection.at(type)) {
                EXPECT_EQ(::write(ends[1], text->constData(), static_cast<std::size_t>(text->size())),
                          text->size());
                ::close(ends[1]);
            } else {
                stalled_.push_back(ends[1]);
            }
        } else if (member == QLatin1String("SelectionWrite")) {
            if (writeRefused) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("refused")));
                return true;
            }
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            writers[message.arguments().value(1).toUInt()] = ends[0];
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
        } else {
            connection.send(message.createReply());
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // The desktop's selection changed: another client copied `types` (`gnomeStyle`: the list
    // wrapped in a structure, "(as)", as GNOME's portal sends it).
    void ownerChanged(const QString& session, const QStringList& types, bool ours = false,
                      bool gnomeStyle = false) {
        QVariant mimeTypes = QVariant(types);
        if (gnomeStyle) {
            QDBusArgument wrapped;
            wrapped.beginStructure();
            wrapped << types;
            wrapped.endStructure();
            mimeTypes = QVariant::fromValue(wrapped);
        }
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SelectionOwnerChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session))
               << QVariantMap{{QStringLiteral("mime_types"), mimeTypes},
                              {QStringLiteral("session_is_owner"), ours}};
        bus_.send(signal);
    }
    // A client of the desktop's pastes what the session offered.
    void transfer(const QString& type, quint32 serial) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SelectionTransfer"));
        signal << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession))) << type << serial;
        bus_.send(signal);
    }

    std::vector<QDBusMessage> named(const char* member) const {
        std::vector<QDBusMessage> found;
        for (const auto& call : calls)
            if (call.member() == QLatin1String(member)) found.push_back(call);
        return found;
    }
    // The SelectionWriteDone answers, as "SERIAL:true|false".
    std::vector<std::string> writesDone() const {
        std::vector<std::string> done;
        for (const auto& call : named("SelectionWriteDone"))
            done.push_back(std::to_string(call.arguments().value(1).toUInt()) + ":" +
                           (call.arguments().value(2).toBool() ? "true" : "false"));
        return done;
    }

    void closeStalled() {
        for (int fd : stalled_) ::close(fd);
        stalled_.clear();
    }

  private:
    QDBusConnection bus_;
    bool registered_ = false;
    std::vector<int> stalled_;
};

class PortalPasteboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(portal.isRegistered()) << "no session bus";
        pasteboard.onAvailabilityChanged([this](bool available) { availability.push_back(available); });
    }
    void TearDown() override { portal.closeStalled(); }

    // The desktop's selection changed to `types`: waits until the pasteboard has counted it.
    void copiedOnDesktop(const QStringList& types, bool gnomeStyle = false) {
        const std::int64_t before = pasteboard.changeCount();
        portal.ownerChanged(QString::fromLatin1(kSession), types, false, gnomeStyle);
        ASSERT_TRUE(spinUntil([&] { return pasteboard.changeCount() > before; }))
            << "the change was not counted";
    }

    FakeClipboardPortal portal;
    PortalPasteboard pasteboard;
    std::vector<bool> availability;
    const QDBusObjectPath session{QString::fromLatin1(kSession)};
};

TEST_F(PortalPasteboardTest, WithoutTheClipboardGrantedNothingGoesThroughThePortal) {
    pasteboard.setSession(session, false);
    EXPECT_FALSE(pasteboard.isAvailable());
    EXPECT_TRUE(availability.empty()) << "it was never available";

    portal.selection[kUtf8] = "from the desktop";
    portal.ownerChanged(QString::fromLatin1(kSession), {kUtf8});
    pasteboard.clearAndWrite("from the phone");
    spinFor(300);
    EXPECT_TRUE(portal.calls.empty()) << portal.calls.front().member().toStdString();
}

TEST_F(PortalPasteboardTest, AvailableWhileASessionHasItAndEmptiedWhenTheSessionGoes) {
    pasteboard.setSession(session, true);
    EXPECT_TRUE(pasteboard.isAvailable());
    portal.selection[kUtf8] = "kept";
    copiedOnDesktop({kUtf8});
    ASSERT_EQ(pasteboard.plainText(), "kept");

    const std::int64_t before = pasteboard.changeCount();
    pasteboard.setSession({}, false);
    EXPECT_FALSE(pasteboard.isAvailable());
    EXPECT_EQ(availability, (std::vector<bool>{true, false}));
    EXPECT_GT(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.plainText(), std::nullopt);
    EXPECT_TRUE(pasteboard.types().empty());
}

struct ReadCase {
    const char* name;
    QStringList offered;
    std::map<QString, std::optional<QByteArray>> selection;
    bool gnomeStyle;
    std::optional<std::string> text;
    QStringList read;  // the types asked for, in order
};

class PortalPasteboardReadTest : public PortalPasteboardTest,
                                 public ::testing::WithParamInterface<ReadCase> {};

const ReadCase kReadCases[] = {
    {"Utf8Text", {"text/html", kUtf8, "text/plain"}, {{kUtf8, "Grüße"}}, false, "Grüße", {kUtf8}},
    {"PlainTextWhenThereIsNoUtf8", {"text/plain"}, {{"text/plain", "plain"}}, false, "plain", {"text/plain"}},
    {"TypesWrappedInAStructure", {kUtf8}, {{kUtf8, "gnome"}}, true, "gnome", {kUtf8}},
    {"NoTextOffered", {"image/png"}, {}, false, std::nullopt, {}},
    {"ReadRefused", {kUtf8}, {}, false, std::nullopt, {kUtf8}},
    {"NotASecret",
     {"x-kde-passwordManagerHint", kUtf8},
     {{"x-kde-passwordManagerHint", "public"}, {kUtf8, "open"}},
     false,
     "open",
     {"x-kde-passwordManagerHint", kUtf8}},
    {"ASecretIsNotRead",
     {"x-kde-passwordManagerHint", kUtf8},
     {{"x-kde-passwordManagerHint", "secret\n"}, {kUtf8, "pw"}},
     false,
     std::nullopt,
     {"x-kde-passwordManagerHint"}},
};

TEST_P(PortalPasteboardReadTest, ReadsWhatTheDesktopOffers) {
    const ReadCase& c = GetParam();
    pasteboard.setSession(session, true);
    portal.selection = c.selection;
    copiedOnDesktop(c.offered, c.gnomeStyle);
    EXPECT_EQ(pasteboard.plainText(), c.text);
    QStringList read;
    for (const auto& call : portal.named("SelectionRead")) {
        EXPECT_EQ(call.arguments().value(0).value<QDBusObjectPath>(), session);
        read << call.arguments().value(1).toString();
    }
    EXPECT_EQ(read, c.read);
    // A secret is marked as one, so that the sync leaves it on the desktop.
    const std::vector<std::string> types = pasteboard.types();
    const bool concealed =
        std::find(types.begin(), types.end(), "org.nspasteboard.ConcealedType") != types.end();
    EXPECT_EQ(concealed, std::string(c.name) == "ASecretIsNotRead");
}

INSTANTIATE_TEST_SUITE_P(Cases, PortalPasteboardReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PortalPasteboardTest, IgnoresOtherSessionsAndItsOwnSelectionComingBack) {
    pasteboard.setSession(session, true);
    portal.selection[kUtf8] = "x";
    pasteboard.clearAndWrite("mine");
    const std::int64_t written = pasteboard.changeCount();
    portal.ownerChanged(QString::fromLatin1(kSession), {kUtf8}, true);
    portal.ownerChanged(QStringLiteral("/org/freedesktop/portal/desktop/session/1_9/other"), {kUtf8});
    spinFor(300);
    EXPECT_EQ(pasteboard.changeCount(), written);
    EXPECT_EQ(pasteboard.plainText(), "mine");
    EXPECT_TRUE(portal.named("SelectionRead").empty());
}

TEST_F(PortalPasteboardTest, AReadThatNeverEndsIsGivenUp) {
    pasteboard.setSession(session, true);
    portal.selection[kUtf8] = std::nullopt;
    const std::int64_t before = pasteboard.changeCount();
    portal.ownerChanged(QString::fromLatin1(kSession), {kUtf8});
    ASSERT_TRUE(spinUntil([&] { return pasteboard.changeCount() > before; },
                          PortalPasteboard::transferTimeoutMs + 3000));
    EXPECT_EQ(pasteboard.plainText(), std::nullopt);
}

TEST_F(PortalPasteboardTest, AnOlderReadFinishingLateIsDropped) {
    pasteboard.setSession(session, true);
    portal.selection[kUtf8] = std::nullopt;  // the first copy's text is slow to come
    portal.ownerChanged(QString::fromLatin1(kSession), {kUtf8});
    ASSERT_TRUE(spinUntil([&] { return !portal.named("SelectionRead").empty(); }));
    portal.selection[kUtf8] = "newer";
    copiedOnDesktop({kUtf8});
    portal.closeStalled();  // the first one ends now, empty
    spinFor(300);
    EXPECT_EQ(pasteboard.plainText(), "newer");
}

TEST_F(PortalPasteboardTest, WritesTheTextToAClientThatPastesIt) {
    pasteboard.setSession(session, true);
    pasteboard.clearAndWrite("vom Telefon ü");
    ASSERT_TRUE(spinUntil([&] { return !portal.named("SetSelection").empty(); }));
    const QDBusMessage set = portal.named("SetSelection").front();
    EXPECT_EQ(set.arguments().value(0).value<QDBusObjectPath>(), session);
    EXPECT_EQ(qdbus_cast<QVariantMap>(set.arguments().value(1)).value("mime_types").toStringList(),
              (QStringList{kUtf8, "text/plain"}));
    EXPECT_EQ(pasteboard.plainText(), "vom Telefon ü");

    for (quint32 serial : {7u, 8u}) {  // pasted twice: the text each time
        portal.transfer(serial == 7 ? QString::fromLatin1(kUtf8) : QStringLiteral("text/plain"), serial);
        ASSERT_TRUE(spinUntil([&] { return portal.writers.contains(serial); }));
        EXPECT_EQ(readAll(portal.writers.at(serial)), "vom Telefon ü");
        portal.writers.erase(serial);
    }
    ASSERT_TRUE(spinUntil([&] { return portal.writesDone().size() == 2; }));
    EXPECT_EQ(portal.writesDone(), (std::vector<std::string>{"7:true", "8:true"}));
}

TEST_F(PortalPasteboardTest, ATransferThatCannotBeServedIsAnsweredAsFailed) {
    pasteboard.setSession(session, true);
    // Asked before anything was written, and for a type never offered.
    portal.transfer(QString::fromLatin1(kUtf8), 1);
    ASSERT_TRUE(spinUntil([&] { return portal.writesDone().size() == 1; }));
    pasteboard.clearAndWrite("text");
    portal.transfer(QStringLiteral("image/png"), 2);
    ASSERT_TRUE(spinUntil([&] { return portal.writesDone().size() == 2; }));
    // The portal refuses the pipe.
    portal.writeRefused = true;
    portal.transfer(QString::fromLatin1(kUtf8), 3);
    ASSERT_TRUE(spinUntil([&] { return portal.writesDone().size() == 3; }));
    // The pasting client goes away before reading: a failure, not a SIGPIPE for the process.
    portal.writeRefused = false;
    pasteboard.clearAndWrite(std::string(1 << 20, 'x'));  // more than a pipe holds
    portal.transfer(QString::fromLatin1(kUtf8), 4);
    ASSERT_TRUE(spinUntil([&] { return portal.writers.contains(4); }));
    ::close(portal.writers.at(4));
    portal.writers.erase(4);
    ASSERT_TRUE(spinUntil([&] { return portal.writesDone().size() == 4; }));
    EXPECT_EQ(portal.writesDone(), (std::vector<std::string>{"1:false", "2:false", "3:false", "4:false"}));
    EXPECT_EQ(portal.named("SelectionWrite").size(), 2u);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
