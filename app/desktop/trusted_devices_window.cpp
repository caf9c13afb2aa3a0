#include "desktop/trusted_devices_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "desktop/window_style.hpp"
#include "presentation/trusted_device_rows.hpp"
#include "shell/error_description.hpp"

namespace vantorel {

namespace {

QString describe(const std::exception& failure) {
    return QString::fromStdString(describeError(failure));
}

}  // namespace

TrustedDevicesWindow::TrustedDevicesWindow(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedWidth(fixedWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    reload();
}

void TrustedDevicesWindow::remove(const std::string& deviceId) {
    error_.reset();
    errorCause_.reset();
    try {
        if (const auto& revoke = model_.revokeDevice()) {
            revoke(deviceId);
        } else {
            // No server (the key did not load): nothing was deleted, so say so.
            errorCause_ = TrustedDeviceRows::serverNotRunning();
        }
    } catch (const std::exception& failure) {
        errorCause_ = describe(failure);
    }
    if (errorCause_) error_ = TrustedDeviceRows::couldNotDelete(*errorCause_);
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
        auto* none = WindowStyle::plainLabel(TrustedDeviceRows::emptyText(), "emptyLabel", list_);
        WindowStyle::makeSecondary(*none);
        stack->addWidget(none);
    }
    for (const TrustedDeviceRows::Row& device : TrustedDeviceRows::of(devices_)) {
        auto* row = new QWidget(list_);
        row->setObjectName(QString::fromStdString("device:" + device.id));
        auto* columns = new QHBoxLayout(row);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(12);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = WindowStyle::plainLabel({}, "nameLabel", row);
        name->setText(
            name->fontMetrics().elidedText(QString::fromStdString(device.name), Qt::ElideRight, nameRoom));
        texts->addWidget(name);
        auto* seen = WindowStyle::plainLabel({}, "lastSeenLabel", row);
        seen->setFont(WindowStyle::captionFont(font()));
        // A translated date line wraps rather than lose its end; only the phone's name is cut.
        seen->setWordWrap(true);
        seen->setText(device.lastSeen);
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
        auto* error =
            WindowStyle::plainLabel(TrustedDeviceRows::errorLine(*errorCause_), "errorLabel", list_);
        error->setFont(WindowStyle::captionFont(font()));
        error->setWordWrap(true);
        // The line is cut; pointing at it shows the whole cause.
        error->setToolTip(*error_);
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        error->setPalette(palette);
        stack->addWidget(error);
    }
    layout_->addWidget(list_);
}

}  // namespace vantorel
