#include "desktop/qr_view.hpp"

#include <QPainter>
#include <algorithm>
#include <exception>

#include "desktop/qr_image.hpp"

namespace vantorel {

QrView::QrView(std::string_view text, QWidget* parent) : QWidget(parent), image_(render(text, targetSize)) {
    setObjectName(QStringLiteral("qrView"));
    setFixedSize(image_.isNull() ? QSize(targetSize, targetSize) : image_.size());
}

QImage QrView::render(std::string_view text, int target) {
    try {
        const int width = QrImage::make(text, 1).width();
        return QrImage::make(text, std::max(target / width, 1));
    } catch (const std::exception&) {
        return {};
    }
}

void QrView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // Nearest-neighbour on scaled screens: smoothing would blur the module edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image_);
}

}  // namespace vantorel
