// vantorel: the tray application.
//
// It takes no options beyond --version and --help. It runs until Quit in the tray menu, SIGINT or
// SIGTERM; each of those ends the event loop, after which the server stops cleanly: every
// connection is closed and any mouse button a phone holds is released.
//
// Test-only, not meant for users: VANTOREL_TEST_PORT=<port> makes the server ask for that port
// instead of 8765 (0 for one the system chooses), so that tests can run the real binary beside a
// user's own instance; VANTOREL_TEST_UPDATE_MANIFEST_URL=<url> points the update check elsewhere,
// so that a test run stays off the network.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "ui/application.hpp"
#include "vantorel/listener_policy.hpp"
#include "vantorel/version.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: vantorel [--version | --help]\n"
    "\n"
    "Lets a paired phone control this computer. Vantorel lives in the system tray; quit it from\n"
    "the tray menu.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

// The write end of the pipe through which the signal handler wakes the event loop.
int signalPipeWrite = -1;

void onQuitSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(signalPipeWrite, &byte, 1);
}

// SIGINT and SIGTERM end the event loop from the main thread, so that termination runs there.
bool installQuitSignals(QSocketNotifier*& notifier) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    signalPipeWrite = fds[1];
    notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd = fds[0]] {
        char buffer[16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// VANTOREL_TEST_PORT, for tests only; anything but a port number is ignored.
std::uint16_t serverPort() {
    const char* text = std::getenv("VANTOREL_TEST_PORT");
    if (!text || !*text) return vantorel::ListenerPolicy::defaultPort;
    std::uint16_t port = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), port);
    if (error != std::errc() || end != view.data() + view.size())
        return vantorel::ListenerPolicy::defaultPort;
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--version") {
            std::printf("vantorel %s\n", vantorel::kVersion);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "vantorel: unknown argument '%s'\n\n%s", argv[i], kUsage);
        return 2;
    }

    // Qt sees no arguments: the command line is ours alone.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("vantorel"));
    QApplication::setApplicationVersion(QString::fromLatin1(vantorel::kVersion));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QSocketNotifier* signalNotifier = nullptr;
    if (!installQuitSignals(signalNotifier)) std::fprintf(stderr, "vantorel: cannot watch for signals\n");

    const char* manifestURL = std::getenv("VANTOREL_TEST_UPDATE_MANIFEST_URL");
    vantorel::Application application(vantorel::Application::Options{
        .port = serverPort(), .log = nullptr, .updateManifestURL = manifestURL ? manifestURL : ""});
    application.launch();
    const int status = QApplication::exec();
    application.terminate();
    return status;
}
