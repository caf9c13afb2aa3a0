#include "qt/qt_pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace vantorel {

QtPasteboard::QtPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()) {
    changed_ = QObject::connect(clipboard_, &QClipboard::changed, [this](QClipboard::Mode mode) {
        // Our own write reports a change as well, synchronously; clearAndWrite counts it.
        if (mode == QClipboard::Clipboard && !writing_) ++changeCount_;
    });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(changed_);
}

std::int64_t QtPasteboard::changeCount() const {
    return changeCount_;
}

std::vector<std::string> QtPasteboard::types() const {
    std::vector<std::string> result;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) return result;
    const QStringList formats = data->formats();
    result.reserve(static_cast<std::size_t>(formats.size()) + 1);
    bool concealed = false;
    for (const QString& format : formats) {
        result.push_back(format.toStdString());
        if (format == QLatin1String(passwordHintFormat)) concealed = data->data(format).trimmed() == "secret";
    }
    if (concealed) result.emplace_back(concealedType);
    return result;
}

std::optional<std::string> QtPasteboard::plainText() const {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtPasteboard::clearAndWrite(const std::string& text) {
    writing_ = true;
    clipboard_->setText(QString::fromStdString(text), QClipboard::Clipboard);
    writing_ = false;
    ++changeCount_;
}

}  // namespace vantorel
