#include "presentation/trusted_device_rows.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QByteArray>
#include <QCoreApplication>
#include <memory>

#include "platform/user_text.hpp"
#include "presentation/menu_model.hpp"
#include "vantorel/device_name.hpp"

namespace vantorel {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where stored timestamps count from.
constexpr double kUnixToTimestampEpoch = 978307200.0;

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::TrustedDeviceRows", text);
}

constexpr const char* couldNotDeleteText =
    VANTOREL_TRANSLATE_NOOP("vantorel::TrustedDeviceRows", "Could not delete: %1");

QString formatDateTime(double timestamp, const QLocale& locale) {
    // The C locale has no ICU counterpart; its dates read as American English.
    const QByteArray name =
        locale.language() == QLocale::C ? QByteArrayLiteral("en_US") : locale.name().toLatin1();
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(name.constData())));
    if (!format) return {};
    icu::UnicodeString text;
    format->format((timestamp + kUnixToTimestampEpoch) * 1000.0, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

std::vector<TrustedDeviceRows::Row> TrustedDeviceRows::of(const std::vector<TrustedDevice>& devices,
                                                          const QLocale& locale) {
    std::vector<Row> rows;
    rows.reserve(devices.size());
    for (const TrustedDevice& device : devices) {
        rows.push_back(Row{.id = device.id,
                           .name = DeviceName::sanitize(device.name),
                           .lastSeen = lastSeenText(device.lastSeen, locale)});
    }
    return rows;
}

QString TrustedDeviceRows::lastSeenText(const std::optional<double>& lastSeen, const QLocale& locale) {
    if (!lastSeen) return tr("Never connected");
    return tr("Last connected: %1").arg(formatDateTime(*lastSeen, locale));
}

QString TrustedDeviceRows::title() {
    return tr("Trusted Devices");
}

QString TrustedDeviceRows::emptyText() {
    return tr("No trusted devices");
}

QString TrustedDeviceRows::serverNotRunning() {
    return tr("The server is not running");
}

QString TrustedDeviceRows::couldNotDelete(const QString& reason) {
    return tr(couldNotDeleteText).arg(reason);
}

QString TrustedDeviceRows::errorLine(const QString& cause) {
    // The budget counts the English words, so that a longer translation keeps as much of the cause.
    static const int words = static_cast<int>(QString::fromLatin1(couldNotDeleteText).arg(QString()).size());
    return QString::fromUtf8("\u26A0\uFE0E ") +
           couldNotDelete(MenuModel::shortened(cause, maxErrorCharacters - words));
}

}  // namespace vantorel
