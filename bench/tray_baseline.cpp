// The least a Qt tray application that serves a port can cost on this machine: a QApplication
// with one tray icon and a QTcpServer listening on the port given, doing nothing else. The
// application's launch time, idle CPU and memory are measured against it. Ends on SIGTERM.

#include <QApplication>
#include <QHostAddress>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray_baseline PORT\n");
        return 2;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.show();
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, static_cast<quint16>(std::atoi(argv[1])))) {
        std::fprintf(stderr, "tray_baseline: cannot listen\n");
        return 1;
    }
    return QApplication::exec();
}
