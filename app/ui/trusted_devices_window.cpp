#include "ui/trusted_devices_window.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <exception>
#include <memory>

#include "ui/menu_model.hpp"
#include "ui/window_style.hpp"
#include "vantorel/device_name.hpp"
#include "vantorel/keychain_error.hpp"

namespace vantorel {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where stored timestamps count from.
constexpr double kUnixToTimestampEpoch = 978307200.0;

QString describe(const std::exception& failure) {
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&failure))
        return QString::fromStdString(keychain->description());
    return QString::fromUtf8(failure.what());
}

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

TrustedDevicesWindow::TrustedDevicesWindow(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedWidth(fixedWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    reload();
}

QString TrustedDevicesWindow::lastSeenText(const std::optional<double>& lastSeen, const QLocale& locale) {
    if (!lastSeen) return tr("Never connected");
    return tr("Last connected: %1").arg(formatDateTime(*lastSeen, locale));
}

void TrustedDevicesWindow::remove(const std::string& deviceId) {
    error_.reset();
    try {
        if (const auto& revoke = model_.revokeDevice()) {
            revoke(deviceId);
        } else {
            // No server (the key did not load): nothing was deleted, so say so.
            error_ = tr("Could not delete: %1").arg(tr("The server is not running"));
        }
    } catch (const std::exception& failure) {
        error_ = tr("Could not delete: %1").arg(describe(failure));
    }
    reload();
}

void TrustedDevicesWindow::reload() {
    devices_ = model_.trust()->all();
    rebuild();
}

void TrustedDevicesWindow::rebuild() {
    delete list_;
    list_ = new QWidget(this);
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(20, 20, 20, 20);
    const int nameRoom = fixedWidth - 40 - 12 - 80;

    if (devices_.empty()) {
        auto* none = WindowStyle::plainLabel(tr("No trusted devices"), "emptyLabel", list_);
        WindowStyle::makeSecondary(*none);
        stack->addWidget(none);
    }
    for (const TrustedDevice& device : devices_) {
        auto* row = new QWidget(list_);
        row->setObjectName(QString::fromStdString("device:" + device.id));
        auto* columns = new QHBoxLayout(row);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(12);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = WindowStyle::plainLabel({}, "nameLabel", row);
        name->setText(name->fontMetrics().elidedText(
            QString::fromStdString(DeviceName::sanitize(device.name)), Qt::ElideRight, nameRoom));
        texts->addWidget(name);
        auto* seen = WindowStyle::plainLabel({}, "lastSeenLabel", row);
        seen->setFont(WindowStyle::captionFont(font()));
        seen->setText(
            seen->fontMetrics().elidedText(lastSeenText(device.lastSeen), Qt::ElideRight, nameRoom));
        WindowStyle::makeSecondary(*seen);
        texts->addWidget(seen);
        columns->addLayout(texts, 1);

        auto* remove = new QPushButton(tr("Delete"), row);
        remove->setObjectName(QStringLiteral("deleteButton"));
        connect(remove, &QPushButton::clicked, this, [this, id = device.id] {
            // Rebuilding deletes this button: not from inside its own click.
            QMetaObject::invokeMethod(
                this, [this, id] { this->remove(id); }, Qt::QueuedConnection);
        });
        columns->addWidget(remove);
        stack->addWidget(row);
    }
    if (error_) {
        auto* error = WindowStyle::plainLabel(
            QString::fromUtf8("\u26A0\uFE0E ") + MenuModel::shortened(*error_, maxErrorCharacters),
            "errorLabel", list_);
        error->setFont(WindowStyle::captionFont(font()));
        error->setWordWrap(true);
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        error->setPalette(palette);
        stack->addWidget(error);
    }
    layout_->addWidget(list_);
}

}  // namespace vantorel
