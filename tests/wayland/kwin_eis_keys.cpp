// Presses keys through KWin's own EIS socket (org.kde.KWin.EIS.RemoteDesktop, which asks for no
// consent): the tests' hands on KDE Plasma 6, where the portal's consent is a window to answer with
// Return and the test's own portal session would ask again. Each KEY is pressed and released in
// turn; "click" clicks the left button where the pointer is, "corner" moves the pointer near the
// screen's top left corner first (away from windows placed in the middle).
//
// Usage: kwin_eis_keys KEY...   with KEY one of enter, escape, tab, capslock, click, corner

#include <fcntl.h>
#include <linux/input-event-codes.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/eis_sender.hpp"

int main(int argc, char** argv) {
    using namespace vantorel;
    QCoreApplication app(argc, argv);
    const std::map<std::string, std::uint32_t> keys{{"enter", KEY_ENTER}, {"escape", KEY_ESC},
                                                    {"tab", KEY_TAB},     {"capslock", KEY_CAPSLOCK},
                                                    {"click", BTN_LEFT},  {"corner", 0}};
    for (int i = 1; i < argc; ++i) {
        if (!keys.contains(argv[i])) {
            std::fprintf(stderr, "kwin_eis_keys: unknown key %s\n", argv[i]);
            return 2;
        }
    }
    if (!EisSender::available()) {
        std::fprintf(stderr, "kwin_eis_keys: built without libei\n");
        return 1;
    }
    const auto service = QStringLiteral("org.kde.KWin");
    const auto path = QStringLiteral("/org/kde/KWin/EIS/RemoteDesktop");
    const auto interface = QStringLiteral("org.kde.KWin.EIS.RemoteDesktop");
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("connectToEIS"));
    call << 7;  // keyboard, pointer, touch
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        std::fprintf(stderr, "kwin_eis_keys: KWin gave no EIS socket: %s\n",
                     qPrintable(reply.errorMessage()));
        return 1;
    }
    const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    const int cookie = reply.arguments().at(1).toInt();
    const StopSignal never;
    bool done = false;
    {
        auto sender =
            EisSender::connect(::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0), "Vantorel tests",
                               [](std::string_view line) {
                                   std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                               },
                               {});
        if (sender && sender->waitReady(never, std::chrono::seconds(5))) {
            done = true;
            for (int i = 1; i < argc; ++i) {
                const std::uint32_t key = keys.at(argv[i]);
                if (key == 0) {
                    done = sender->motion(-5000, -5000, never) && sender->motion(40, 40, never) && done;
                } else if (key == BTN_LEFT) {
                    done = sender->button(key, true, never) && sender->button(key, false, never) && done;
                } else {
                    done = sender->key(key, true, never) && sender->key(key, false, never) && done;
                }
            }
        }
    }
    QDBusMessage end = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("disconnect"));
    end << cookie;
    QDBusConnection::sessionBus().call(end, QDBus::Block, 5000);
    if (!done) std::fprintf(stderr, "kwin_eis_keys: the keys could not be sent\n");
    return done ? 0 : 1;
}
