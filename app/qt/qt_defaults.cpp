#include "qt/qt_defaults.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariant>
#include <cstdlib>
#include <utility>

namespace vantorel {

namespace {

QString keyString(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

QtDefaults::QtDefaults() : QtDefaults(defaultFilePath()) {}

QtDefaults::QtDefaults(QString filePath)
    : filePath_(std::move(filePath)), encodedPath_(QFile::encodeName(filePath_)) {}

QString QtDefaults::defaultFilePath() {
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    QString base;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        base = QString::fromLocal8Bit(value);
    else
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vantorel/vantorel.conf");
}

QtDefaults::FileStamp QtDefaults::stampOfFile() const {
    struct stat info {};
    if (::stat(encodedPath_.constData(), &info) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<bool> QtDefaults::boolValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const FileStamp now = stampOfFile(); readFrom_ != now) {
        read_.clear();
        readFrom_ = now;
    }
    if (const auto known = read_.find(key); known != read_.end()) return known->second;
    const std::optional<bool> value = readValue(key);
    read_.emplace(std::string(key), value);
    return value;
}

std::optional<bool> QtDefaults::readValue(std::string_view key) const {
    // One QSettings per call: the object is not thread-safe, the file cache behind it is.
    const QSettings settings(filePath_, QSettings::IniFormat);
    const QVariant value = settings.value(keyString(key));
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // Read back from the file, a boolean is the text QSettings wrote for it.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

void QtDefaults::setBool(std::string_view key, bool value) {
    std::lock_guard lock(mutex_);
    // Read again through QSettings, which keeps the value even where the file cannot be written.
    read_.clear();
    readFrom_.reset();
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.setValue(keyString(key), value);
    settings.sync();
}

}  // namespace vantorel
