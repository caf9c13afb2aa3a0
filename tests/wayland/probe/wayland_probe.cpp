// A window that covers the screen and prints one line for every input event it gets, for the
// tests on real compositors. Lines on standard output:
//   ready                          shown, and the keyboard focus is here
//   key press|release SYM TEXT MODS CODE MS   SYM the keysym in hex, TEXT the UTF-8 text in hex
//                                  ("-" for none), MODS the modifiers held (Qt's flags, hex), CODE
//                                  the key's scan code, MS when it arrived (ms since the epoch)
//   button press|release BUTTON X Y
//   motion X Y
//   wheel DX DY                    Qt's angle delta: positive DY is the wheel turned away from the
//                                  user (scroll up), positive DX scroll left
//   state MODS BUTTONS             in answer to "state": what is held now
//   clipboard TEXT                 in answer to "clipboard": the clipboard's text, hex
//   copied                         after "copy TEXT" put TEXT on the clipboard
//   focus in|out                   the keyboard focus came or went
//   focused yes|no                 in answer to "focused": whether the window is active and has
//                                  the keyboard focus now
// Commands on standard input, one a line: state, clipboard, focused, copy TEXT, copysecret TEXT,
// which copies TEXT marked as a password manager marks it (x-kde-passwordManagerHint "secret"),
// slow MS, after which every key event takes MS milliseconds (a busy application), and
// inputmethod, after which the window takes input methods as a text field does and prints what they
// commit:
//   commit TEXT                    TEXT in hex
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <cstdio>
#include <string>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString hex(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(text.toUtf8().toHex());
}

QString hexNumber(quint64 value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

class Probe final : public QWidget {
  public:
    Probe() {
        setWindowTitle(QStringLiteral("Vantorel input probe"));
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
            if (!saidReady_ && isActiveWindow() && hasFocus()) {
                saidReady_ = true;
                say(QStringLiteral("ready"));
            }
        });
        poll->start(50);
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override { key(QStringLiteral("press"), e); }
    void keyReleaseEvent(QKeyEvent* e) override { key(QStringLiteral("release"), e); }
    void mousePressEvent(QMouseEvent* e) override { button(QStringLiteral("press"), e); }
    void mouseReleaseEvent(QMouseEvent* e) override { button(QStringLiteral("release"), e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { button(QStringLiteral("press"), e); }
    void mouseMoveEvent(QMouseEvent* e) override {
        say(QStringLiteral("motion %1 %2").arg(e->position().x()).arg(e->position().y()));
    }
    void wheelEvent(QWheelEvent* e) override {
        say(QStringLiteral("wheel %1 %2").arg(e->angleDelta().x()).arg(e->angleDelta().y()));
    }

    void inputMethodEvent(QInputMethodEvent* e) override {
        if (!e->commitString().isEmpty()) say(QStringLiteral("commit ") + hex(e->commitString()));
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
        if (query == Qt::ImEnabled) return testAttribute(Qt::WA_InputMethodEnabled);
        return QWidget::inputMethodQuery(query);
    }

    void focusInEvent(QFocusEvent*) override { say(QStringLiteral("focus in")); }
    void focusOutEvent(QFocusEvent*) override { say(QStringLiteral("focus out")); }

  private:
    void key(const QString& what, QKeyEvent* e) {
        if (slowMs_ > 0) QThread::msleep(static_cast<unsigned long>(slowMs_));
        if (e->isAutoRepeat()) say(QStringLiteral("autorepeat"));
        say(QStringLiteral("key %1 %2 %3 %4 %5 %6")
                .arg(what, hexNumber(e->nativeVirtualKey()), hex(e->text()),
                     hexNumber(static_cast<quint64>(e->modifiers().toInt())))
                .arg(e->nativeScanCode())
                .arg(QDateTime::currentMSecsSinceEpoch()));
    }

    void button(const QString& what, QMouseEvent* e) {
        say(QStringLiteral("button %1 %2 %3 %4")
                .arg(what)
                .arg(static_cast<int>(e->button()))
                .arg(e->position().x())
                .arg(e->position().y()));
    }

    void readCommands() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const QString line = QString::fromUtf8(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            if (line == QStringLiteral("state")) {
                say(QStringLiteral("state %1 %2")
                        .arg(hexNumber(static_cast<quint64>(QGuiApplication::queryKeyboardModifiers().toInt())),
                             hexNumber(static_cast<quint64>(QGuiApplication::mouseButtons().toInt()))));
            } else if (line == QStringLiteral("focused")) {
                say(QStringLiteral("focused ") +
                    (isActiveWindow() && hasFocus() ? QStringLiteral("yes") : QStringLiteral("no")));
            } else if (line == QStringLiteral("clipboard")) {
                say(QStringLiteral("clipboard ") + hex(QGuiApplication::clipboard()->text()));
            } else if (line.startsWith(QStringLiteral("copy "))) {
                QGuiApplication::clipboard()->setText(line.mid(5));
                say(QStringLiteral("copied"));
            } else if (line == QStringLiteral("inputmethod")) {
                setAttribute(Qt::WA_InputMethodEnabled);
                QGuiApplication::inputMethod()->update(Qt::ImEnabled);
            } else if (line.startsWith(QStringLiteral("slow "))) {
                slowMs_ = line.mid(5).toInt();
            } else if (line.startsWith(QStringLiteral("copysecret "))) {
                auto* secret = new QMimeData;
                secret->setText(line.mid(11));
                secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
                QGuiApplication::clipboard()->setMimeData(secret);
                say(QStringLiteral("copied"));
            }
        }
    }

    bool saidReady_ = false;
    int slowMs_ = 0;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Probe probe;
    probe.showFullScreen();
    probe.activateWindow();
    probe.setFocus();
    return app.exec();
}
