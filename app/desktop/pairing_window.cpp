#include "desktop/pairing_window.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "desktop/qr_view.hpp"
#include "desktop/window_style.hpp"
#include "platform/local_addresses.hpp"
#include "vantorel/pairing_address.hpp"

namespace vantorel {

PairingWindow::PairingWindow(AppModel& model, PairingAddressSource pairingAddress, std::function<void()> done,
                             QWidget* parent)
    : QWidget(parent),
      model_(model),
      pairingAddress_(std::move(pairingAddress)),
      done_(std::move(done)),
      pairingsAtOpen_(model.pairings()) {
    if (!pairingAddress_) pairingAddress_ = [] { return currentPairingAddress(); };
    setFixedWidth(fixedWidth);

    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(14);
    layout_->setContentsMargins(24, 24, 24, 24);
    layout_->setAlignment(Qt::AlignHCenter);

    hint_ = WindowStyle::plainLabel(PairingContent::hintText(), "hintLabel", this);
    address_ = WindowStyle::plainLabel({}, "addressLabel", this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(WindowStyle::captionFont(font()).pointSizeF());
    address_->setFont(digits);
    WindowStyle::makeSecondary(*address_);
    message_ = WindowStyle::plainLabel({}, "messageLabel", this);
    // The texts wrap within the window's width: translations run longer than the English.
    for (QLabel* label : {hint_, message_}) {
        label->setWordWrap(true);
        label->setFixedWidth(fixedWidth - 48);
    }
    for (QLabel* label : {hint_, address_, message_}) {
        label->setAlignment(Qt::AlignHCenter);
        layout_->addWidget(label, 0, Qt::AlignHCenter);
    }

    observation_ = model_.addObserver([this] {
        if (model_.pairings() != pairingsAtOpen_) {
            showPaired();
        } else {
            refresh();
        }
    });
    connect(&addressPoll_, &QTimer::timeout, this, [this] { refresh(); });
    addressPoll_.start(addressPollMilliseconds);
    refresh();
}

void PairingWindow::showPaired() {
    if (paired_) return;
    paired_ = true;
    addressPoll_.stop();
    delete qr_.data();
    hint_->hide();
    address_->hide();
    message_->setText(PairingContent::pairedText(model_.lastPairedDevice()));
    message_->show();
    QTimer::singleShot(closeAfterPairingMilliseconds, this, [this] {
        if (done_) done_();
    });
}

void PairingWindow::refresh() {
    if (paired_) return;
    const PairingContent content =
        PairingContent::of(model_.serverStatus(), model_.macId(), pairingAddress_());
    if (shown_ == content) return;
    shown_ = content;

    const bool showsCode = !content.pairingURL.empty();
    delete qr_.data();
    if (showsCode) {
        qr_ = new QrView(content.pairingURL, this);
        layout_->insertWidget(0, qr_, 0, Qt::AlignHCenter);
        const QString line = QString::fromStdString(content.addressLine);
        const int room = fixedWidth - 48;
        address_->setText(address_->fontMetrics().elidedText(line, Qt::ElideRight, room));
    }
    hint_->setVisible(showsCode);
    address_->setVisible(showsCode);
    // With the code, the message line carries the firewall note of a fallback port, if any.
    message_->setText(showsCode ? content.portNote : content.message);
    message_->setVisible(!message_->text().isEmpty());
}

}  // namespace vantorel
