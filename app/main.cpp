// vantorel: the tray application.
//
// Its options are in kUsageIntro and kUsageOptions below. It runs until Quit in the tray menu,
// --quit, SIGINT or SIGTERM; each of those ends the event loop, after which the server stops
// cleanly: every connection is closed and any mouse button a phone holds is released. When its X display goes
// away it ends the same way, phones told first that input is missing, with exit status 1. Without
// a display to open it serves from the terminal instead of the tray, until q, Ctrl-D, SIGINT or
// SIGTERM; an X server on $DISPLAY that starts or goes away meanwhile only gives or takes input
// access, which the periodic permission check notices.
//
// Test-only, not meant for users: VANTOREL_TEST_PORT=<port> makes the server ask for that port
// instead of 8765 (0 for one the system chooses), so that tests can run the real binary beside a
// user's own instance; VANTOREL_TEST_UPDATE_MANIFEST_URL=<url> points the update check elsewhere,
// so that a test run stays off the network.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "desktop/desktop_application.hpp"
#include "platform/login_items.hpp"
#include "platform/single_instance.hpp"
#include "platform/x11_io_errors.hpp"
#include "qt/translations.hpp"
#include "shell/instance_command.hpp"
#include "terminal/terminal_application.hpp"
#include "terminal/terminal_command.hpp"
#include "terminal/terminal_mode.hpp"
#include "vantorel/keychain_item.hpp"
#include "vantorel/listener_policy.hpp"
#include "vantorel/version.hpp"

namespace {

// The exit status when the display went away under the application.
constexpr int kExitStatusDisplayLost = 1;

// --help: what comes before the terminal's commands, and what comes after them.
constexpr const char* kUsageIntro = VANTOREL_TRANSLATE_NOOP(
    "Usage",
    "Usage: vantorel [--pair | --status | --pause | --resume | --quit | --at-login | --version |\n"
    "                 --help]\n"
    "\n"
    "Lets a paired phone control this computer. Vantorel lives in the system tray, or in a small\n"
    "window where the desktop has no tray; quit it from its menu. One Vantorel runs for each\n"
    "data folder: starting it again shows the running one's pairing window.\n"
    "\n"
    "Without a graphical session (neither DISPLAY nor WAYLAND_DISPLAY names a display that\n"
    "opens) it serves from the terminal instead. It prints its status, the pairing QR code and\n"
    "each pairing request: a allows it (from one second after it appears), Enter or Esc\n"
    "denies it. It takes these commands, each followed by Enter:\n");
constexpr const char* kUsageOptions = VANTOREL_TRANSLATE_NOOP(
    "Usage",
    "These options act on the Vantorel that runs already:\n"
    "  --pair      show its pairing window (on the terminal, its pairing QR code); starts\n"
    "              Vantorel when none runs\n"
    "  --status    print its state as key: value lines (serving, port, connected phone, input\n"
    "              access, paused); exits 0 only while it serves\n"
    "  --pause     stop posting input from every phone; the phones stay connected\n"
    "  --resume    post their input again\n"
    "  --quit      end it\n"
    "Without a running Vantorel each of them but --pair says so and exits 1.\n"
    "\n"
    "  --at-login  started at login: give the tray a few seconds to appear\n"
    "  --version   print the version and exit\n"
    "  --help      print this help and exit\n");

// The help in the catalogue's language, English while none is installed.
std::string usageText() {
    const auto text = [](const char* context, const char* source) {
        return QCoreApplication::translate(context, source).toStdString();
    };
    return text("Usage", kUsageIntro) + text("TerminalCommand", vantorel::TerminalCommand::usage.data()) + "\n" +
           text("Usage", kUsageOptions);
}

// A usage error on stderr, in the desktop's language like the help: exit status 2.
int usageError(char** argv, const char* what, const char* argument = nullptr) {
    int qtArgc = 1;
    QCoreApplication texts(qtArgc, argv);
    vantorel::Translations::install();
    QString message = QCoreApplication::translate("Usage", what);
    if (argument) message = message.arg(QString::fromLocal8Bit(argument));
    std::fprintf(stderr, "vantorel: %s\n\n%s", message.toLocal8Bit().constData(), usageText().c_str());
    return 2;
}

// The write end of the pipe through which the signal handler wakes the event loop.
int signalPipeWrite = -1;

void onQuitSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(signalPipeWrite, &byte, 1);
}

// What the signal thread does first at SIGINT or SIGTERM, before the main thread gets to it: ends
// the phone's input at once, whatever keeps the main thread busy. Guarded by quitHookMutex.
std::mutex quitHookMutex;
std::function<void()> quitHook;

void setQuitHook(std::function<void()> hook) {
    std::lock_guard lock(quitHookMutex);
    quitHook = std::move(hook);
}

// SIGINT and SIGTERM end the event loop from the main thread, so that termination runs there; a
// thread of its own reads the signal's wake-up so that input stops at once.
bool installQuitSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The handler never blocks; the reading thread does.
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return false;
    signalPipeWrite = fds[1];
    // Blocked in read() for the life of the process.
    std::thread([fd = fds[0]] {
        char buffer[16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            {
                std::lock_guard lock(quitHookMutex);
                if (quitHook) quitHook();
            }
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    }).detach();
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

// In a Wayland session with Xwayland and no platform chosen by the user: the X11 platform for our
// own windows. A Wayland client reads and sets the clipboard only while one of its windows has
// the keyboard focus, which a tray application's never has; an X11 client under Xwayland reads
// and sets it any time, and mutter and KWin carry it over to the Wayland clients. Input does not
// depend on this: it goes through the portal, whatever the windows use. Passed as Qt's -platform
// option rather than set in the environment, so that programs we start are not affected.
bool xwaylandPlatform() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* x11 = std::getenv("DISPLAY");
    const bool inWayland = (wayland && *wayland) || (session && std::string_view(session) == "wayland");
    return inWayland && x11 && *x11 && !(chosen && *chosen) && vantorel::TerminalMode::x11DisplayOpens();
}

// What must happen when the process is ended from inside the event loop; null outside it.
std::function<void()>* endingInsideEventLoop = nullptr;

// Qt's X11 plugin ends the process with exit(1) from the event loop when its display goes away,
// while the server's and the input's threads still run; the static destructors that exit() runs
// would pull the ground from under them. Registered after Qt's own, this runs before them: the
// application ends in order, then the process ends at once, with status 1 as Qt meant.
void endInOrder() {
    if (!endingInsideEventLoop) return;
    (*endingInsideEventLoop)();
    std::_Exit(kExitStatusDisplayLost);
}

// This start found another one serving the same data folder: asks it to show itself.
int handOver(const vantorel::SingleInstance::Paths& paths) {
    const auto reached = vantorel::SingleInstance::request(paths.allSockets(), "show", std::chrono::seconds(5));
    if (!reached) {
        std::fprintf(stderr,
                     "vantorel: another Vantorel uses %s but does not answer on %s; it may still be "
                     "starting or be stuck\n",
                     paths.dataFolder.c_str(), paths.socket.c_str());
        return 1;
    }
    if (!reached->reply.ok) {
        std::fprintf(stderr, "vantorel: the running Vantorel refused: %s\n", reached->reply.error.c_str());
        return 1;
    }
    for (const auto& line : reached->reply.lines) std::printf("%s\n", line.c_str());
    return 0;
}

// What the running instance does for a request of a later start or command.
template <class Application>
vantorel::SingleInstance::Reply answer(Application& application, const vantorel::SingleInstance::Request& request) {
    const vantorel::InstanceCommand::Hooks hooks{
        .showPairing = [&application] { return application.showPairingOnRequest(); },
        // After this answer has gone out.
        .quit =
            [] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            },
    };
    if (auto reply = vantorel::InstanceCommand::answer(request, application.model(), hooks)) return *reply;
    if (request.command == "show") {
        vantorel::SingleInstance::Reply reply;
        reply.lines.push_back(application.showForHandOver());
        return reply;
    }
    return vantorel::SingleInstance::Reply::failure("unknown command: " + request.command);
}

// Builds the application for `options`, answers later starts through `instance`, runs the event
// loop and terminates.
template <class Application>
int run(typename Application::Options options, vantorel::SingleInstance* instance, bool showPairing) {
    Application application(std::move(options));
    if (instance && !instance->problem().empty()) {
        application.logLine(instance->isPrimary()
                                ? "Vantorel: " + instance->problem()
                                : "Vantorel: running without the single-instance lock: " + instance->problem());
    }
    if (instance && instance->listeningFd() >= 0) {
        auto* handOvers =
            new QSocketNotifier(instance->listeningFd(), QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(handOvers, &QSocketNotifier::activated, handOvers, [instance, &application] {
            instance->serveWaiting([&application](const vantorel::SingleInstance::Request& request) {
                return answer(application, request);
            });
        });
    }
    application.launch();
    if (showPairing) application.showPairingAtStart();
    std::function<void()> end = [&application] {
        // Input went with the display: phones hear so before their connections close.
        application.delegate().inputLost();
        application.terminate();
    };
    endingInsideEventLoop = &end;
    std::atexit(endInOrder);
    setQuitHook([&application] { application.delegate().stopInput(); });
    const int status = QCoreApplication::exec();
    endingInsideEventLoop = nullptr;
    application.terminate();
    setQuitHook(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Started by the login item: the desktop's tray may still be on its way.
    bool atLogin = false;
    std::optional<vantorel::InstanceCommand::Kind> command;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (const auto kind = vantorel::InstanceCommand::fromOption(argument)) {
            if (command) {
                return usageError(argv, QT_TRANSLATE_NOOP("Usage", "one command at a time"));
            }
            command = kind;
            continue;
        }
        if (argument == vantorel::XdgAutostartLoginItems::atLoginArgument) {
            atLogin = true;
            continue;
        }
        if (argument == "--version") {
            std::printf("vantorel %s\n", vantorel::kVersion);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            int qtArgc = 1;
            QCoreApplication texts(qtArgc, argv);
            vantorel::Translations::install();
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        return usageError(argv, QT_TRANSLATE_NOOP("Usage", "unknown argument '%1'"), argv[i]);
    }

    // Qt sees none of our arguments: the command line is ours alone.
    int qtArgc = 1;
    using Command = vantorel::InstanceCommand::Kind;
    const auto paths = vantorel::SingleInstance::Paths::forCurrentUser();
    // A command only asks the running instance: it takes no lock, so that a start beside it is
    // never turned away by a process that will not serve.
    if (command) {
        // Only to say what happened in the user's language.
        QCoreApplication texts(qtArgc, argv);
        vantorel::Translations::install();
        if (!paths) return vantorel::InstanceCommand::notRunning(stderr);
        if (const auto status = vantorel::InstanceCommand::sendIfRunning(*command, *paths, stdout, stderr))
            return *status;
        if (*command != Command::pair) return vantorel::InstanceCommand::notRunning(stderr);
    }

    // One instance per data folder: a later start hands over to the running one and ends.
    std::optional<vantorel::SingleInstance> instance;
    if (paths) instance.emplace(*paths);
    if (instance && instance->anotherRuns()) {
        if (command) {
            QCoreApplication texts(qtArgc, argv);
            vantorel::Translations::install();
            return vantorel::InstanceCommand::sendToHolder(*command, instance->paths(), stdout, stderr);
        }
        return handOver(instance->paths());
    }
    // What writes cut short by a crash or a kill left behind; only the holder of the data folder
    // may tell them from a write in progress.
    if (instance && instance->holdsDataFolder()) {
        try {
            (void)vantorel::KeychainItem::removeInterruptedWrites(vantorel::KeychainItem::defaultRoot());
        } catch (const std::exception&) {
            // No home folder: no store either.
        }
    }
    // --pair where nothing runs: this start serves, with the pairing window open.
    const bool showPairing = command == Command::pair;

    // Without a display the widgets cannot start (Qt would abort): the terminal serves instead.
    const bool inTerminal = vantorel::TerminalMode::needed();
    std::unique_ptr<QCoreApplication> app;
    if (inTerminal) {
        app = std::make_unique<QCoreApplication>(qtArgc, argv);
    } else {
        // Our own windows go through Xwayland where there is one (see xwaylandPlatform).
        char platformOption[] = "-platform";
        char xcb[] = "xcb";
        char* qtArgv[] = {argv[0], platformOption, xcb, nullptr};
        if (xwaylandPlatform()) qtArgc = 3;
        app = std::make_unique<QApplication>(qtArgc, qtArgc == 3 ? qtArgv : argv);
        // A tray application: closing its last window does not end it.
        QApplication::setQuitOnLastWindowClosed(false);
        // The installed desktop entry's id, so that the desktop matches windows to it.
        QGuiApplication::setDesktopFileName(QStringLiteral("app.vantorel.Vantorel"));
    }
    // Behind the toolkit's, which it installed with its connection, and before any thread of ours
    // opens one.
    vantorel::installX11ErrorHandlers();
    QCoreApplication::setApplicationName(QStringLiteral("vantorel"));
    vantorel::Translations::install();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vantorel::kVersion));

    if (!installQuitSignals()) std::fprintf(stderr, "vantorel: cannot watch for signals\n");

    const char* manifestURL = std::getenv("VANTOREL_TEST_UPDATE_MANIFEST_URL");
    vantorel::SingleInstance* handOvers = instance ? &*instance : nullptr;
    if (inTerminal) {
        return run<vantorel::TerminalApplication>(
            {.port = serverPort(), .log = nullptr, .updateManifestURL = manifestURL ? manifestURL : ""}, handOvers,
            showPairing);
    }
    return run<vantorel::DesktopApplication>({.port = serverPort(),
                                              .log = nullptr,
                                              .updateManifestURL = manifestURL ? manifestURL : "",
                                              .atLogin = atLogin},
                                             handOvers, showPairing);
}
