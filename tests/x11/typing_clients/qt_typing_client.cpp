// A Qt window that records the text typed into it, for the typing tests and benchmarks of the
// real binary. It answers _NET_WM_PING as every Qt window does.
//
// Usage: qt_typing_client OUT [MIN_MS MAX_MS]
//   OUT        receives every typed character (UTF-8) as it arrives; OUT.ready its X window id
//   MIN..MAX   each native event then takes a random time in this range to handle, as a busy
//              application would; 0 0 (the default) handles them at once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

class SlowEvents : public QAbstractNativeEventFilter {
  public:
    SlowEvents(int minMs, int maxMs) : pick_(minMs, maxMs), random_(std::random_device{}()) {}
    bool nativeEventFilter(const QByteArray&, void*, qintptr*) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(pick_(random_)));
        return false;
    }

  private:
    std::uniform_int_distribution<int> pick_;
    std::mt19937 random_;
};

class TypingWindow : public QWidget {
  public:
    explicit TypingWindow(std::FILE* out) : out_(out) {
        setWindowTitle(QStringLiteral("Qt typing client"));
        setFocusPolicy(Qt::StrongFocus);
        resize(300, 200);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        QString text = event->text();
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // Qt gives control characters for combinations: only what a text field would insert.
        if (text.isEmpty() ||
            (text.size() == 1 && text[0].unicode() < 0x20 && text[0] != u'\n' && text[0] != u'\t'))
            return;
        const QByteArray utf8 = text.toUtf8();
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), out_);
        std::fflush(out_);
    }

  private:
    std::FILE* out_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_IM_MODULE", "");
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: qt_typing_client OUT [MIN_MS MAX_MS]\n");
        return 2;
    }
    const std::string path = argv[1];
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    const int minMs = argc == 4 ? std::atoi(argv[2]) : 0;
    const int maxMs = argc == 4 ? std::atoi(argv[3]) : 0;
    SlowEvents slow(minMs, maxMs);
    if (maxMs > 0) app.installNativeEventFilter(&slow);
    TypingWindow window(out);
    window.show();
    // Ready once the window is mapped: its id tells the test where to put the focus.
    QTimer::singleShot(200, &window, [&] {
        const std::string ready = path + ".ready";
        if (std::FILE* f = std::fopen((ready + ".part").c_str(), "w")) {
            std::fprintf(f, "%llu\n", static_cast<unsigned long long>(window.winId()));
            std::fclose(f);
            std::rename((ready + ".part").c_str(), ready.c_str());
        }
    });
    return app.exec();
}
