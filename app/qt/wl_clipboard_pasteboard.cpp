#include "qt/wl_clipboard_pasteboard.hpp"

#include <algorithm>

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <string_view>

#include "qt/qt_pasteboard.hpp"

namespace vantorel {

namespace {

constexpr int kWaitMs = 2000;

// Runs wl-paste with `arguments`: its output, or none when it fails (no selection, no such type).
std::optional<QByteArray> paste(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("wl-paste"), arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(kWaitMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
}

bool listed(std::string_view list, std::string_view name) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

bool WlClipboardPasteboard::usable() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return wayland && *wayland && desktop && listed(desktop, "KDE") &&
           !QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty();
}

WlClipboardPasteboard::WlClipboardPasteboard() : watch_(std::make_unique<QProcess>()) {
    // One line for every change of the selection, the present one first.
    QObject::connect(watch_.get(), &QProcess::readyReadStandardOutput, [this] { watched(); });
    watch_->start(QStringLiteral("wl-paste"), {QStringLiteral("--watch"), QStringLiteral("echo")});
}

WlClipboardPasteboard::~WlClipboardPasteboard() {
    watch_->disconnect();
    watch_->kill();
    watch_->waitForFinished(kWaitMs);
}

void WlClipboardPasteboard::watched() {
    const QByteArray lines = watch_->readAllStandardOutput();
    for (const char c : lines) {
        if (c != '\n') continue;
        if (ownWritesPending_ > 0) {
            --ownWritesPending_;
        } else {
            ++changeCount_;
        }
    }
}

std::int64_t WlClipboardPasteboard::changeCount() const {
    return changeCount_;
}

std::vector<std::string> WlClipboardPasteboard::types() const {
    std::vector<std::string> result;
    const auto listing = paste({QStringLiteral("--list-types")});
    if (!listing) return result;
    bool concealed = false;
    for (const QByteArray& line : listing->split('\n')) {
        const QByteArray type = line.trimmed();
        if (type.isEmpty()) continue;
        result.push_back(type.toStdString());
        if (type == QtPasteboard::passwordHintFormat) {
            const auto hint = paste({QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                     QString::fromLatin1(QtPasteboard::passwordHintFormat)});
            concealed = hint && hint->trimmed() == "secret";
        }
    }
    if (concealed) result.emplace_back(QtPasteboard::concealedType);
    return result;
}

std::optional<std::string> WlClipboardPasteboard::plainText() const {
    const auto text = paste({QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text")});
    if (!text) return std::nullopt;
    return text->toStdString();
}

void WlClipboardPasteboard::clearAndWrite(const std::string& text) {
    QProcess copy;
    // wl-copy serves the text from a process of its own until the next selection replaces it.
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
    copy.write(text.data(), static_cast<qint64>(text.size()));
    copy.closeWriteChannel();
    if (!copy.waitForFinished(kWaitMs)) copy.kill();
    ++ownWritesPending_;
    ++changeCount_;
}

}  // namespace vantorel
