#pragma once

#include <QImage>
#include <QWidget>
#include <string_view>

namespace vantorel {

// A QR code drawn at a whole number of pixels per module, with hard edges, so that cameras read
// it at any size. Shows an empty area when the text cannot be encoded.
class QrView final : public QWidget {
    Q_OBJECT

  public:
    // The size the code aims for; it is never larger, and at least one pixel per module.
    static constexpr int targetSize = 200;

    explicit QrView(std::string_view text, QWidget* parent = nullptr);

    // The code of `text` with `targetSize / (width of the code at one pixel per module)` pixels
    // per module (at least 1); a null image when the text cannot be encoded.
    static QImage render(std::string_view text, int targetSize);

    const QImage& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

}  // namespace vantorel
