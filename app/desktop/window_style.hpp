#pragma once

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace vantorel::WindowStyle {

// The fonts and colours the auxiliary windows share, derived from the desktop's own so that they
// follow its theme and size.

inline QFont scaled(QFont font, double factor) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(font.pixelSize() * factor + 0.5));
    return font;
}

// A section heading: bold, a quarter larger than the body text.
inline QFont titleFont(const QFont& base) {
    QFont font = scaled(base, 1.25);
    font.setBold(true);
    return font;
}

// Small print under a main text.
inline QFont captionFont(const QFont& base) {
    return scaled(base, 0.85);
}

// Text that matters less than what surrounds it.
inline void makeSecondary(QLabel& label) {
    QPalette palette = label.palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// A label that never reads its text as markup: names and messages come from outside.
inline QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

}  // namespace vantorel::WindowStyle
