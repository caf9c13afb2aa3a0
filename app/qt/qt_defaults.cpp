#include "qt/qt_defaults.hpp"

#include <QDir>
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

QtDefaults::QtDefaults(QString filePath) : filePath_(std::move(filePath)) {}

QString QtDefaults::defaultFilePath() {
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    QString base;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        base = QString::fromLocal8Bit(value);
    else
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vantorel/vantorel.conf");
}

std::optional<bool> QtDefaults::boolValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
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
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.setValue(keyString(key), value);
    settings.sync();
}

}  // namespace vantorel
