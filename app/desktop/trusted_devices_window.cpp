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
    try {
        if (const auto& revoke = model_.revokeDevice()) {
            revoke(deviceId);
        } else {
            // No server (the key did not load): nothing was deleted, so say so.
            error_ = TrustedDeviceRows::couldNotDelete(TrustedDeviceRows::serverNotRunning());
        }
    } catch (const std::exception& failure) {
        error_ = TrustedDeviceRows::couldNotDelete(describe(failure));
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
        seen->setText(seen->fontMetrics().elidedText(device.lastSeen, Qt::ElideRight, nameRoom));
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
        auto* error = WindowStyle::plainLabel(TrustedDeviceRows::errorLine(*error_), "errorLabel", list_);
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
