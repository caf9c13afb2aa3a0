#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "desktop/qr_image.hpp"

namespace vantorel {
namespace {

// What a scanner reads from the image (zbarimg prints the text and a newline).
std::string scan(const QImage& image) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("code.png"));
    EXPECT_TRUE(image.save(path));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    EXPECT_TRUE(zbar.waitForFinished(10000));
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    std::string text = zbar.readAllStandardOutput().toStdString();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct ScanCase {
    const char* name;
    std::string text;
    int scale;
};

void PrintTo(const ScanCase& row, std::ostream* out) {
    *out << row.name;
}

const ScanCase kScanCases[] = {
    {"PairingUrl", "vantorel://192.168.1.23:8765/3f2a9c1d0b4e5f67", 6},
    {"SmallScale", "vantorel://10.0.0.2:49152/00ff00ff00ff00ff", 2},
    {"MixedCase", "Mixed CASE text 0123456789 $%*+-./:", 4},
    {"Utf8", "Caf\xC3\xA9 \xE2\x9C\x93", 4},
    {"Long", std::string(600, 'q') + "end", 2},
};

class QrImageScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(QrImageScanTest, ScansBackToTheText) {
    const ScanCase& row = GetParam();
    const QImage image = QrImage::make(row.text, row.scale);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(scan(image), row.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, QrImageScanTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(QrImage, ModulesAreSharpSquaresInsideAFourModuleQuietZone) {
    constexpr int scale = 5;
    const QImage image = QrImage::make("vantorel://192.168.1.23:8765/3f2a9c1d0b4e5f67", scale);
    ASSERT_EQ(image.width(), image.height());
    ASSERT_EQ(image.width() % scale, 0);
    const int modules = image.width() / scale - 2 * QrImage::quietZoneModules;
    // A symbol is 21 + 4 k modules wide; this text needs version 3 or more at level M.
    EXPECT_EQ((modules - 21) % 4, 0);
    EXPECT_GE(modules, 29);

    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Only pure black and pure white: no smoothing anywhere.
            ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
            // Every pixel has the colour of the top-left pixel of its module.
            ASSERT_EQ(pixel, image.pixel(x - x % scale, y - y % scale)) << x << "," << y;
            const int mx = x / scale - QrImage::quietZoneModules;
            const int my = y / scale - QrImage::quietZoneModules;
            const bool inQuietZone = mx < 0 || my < 0 || mx >= modules || my >= modules;
            if (inQuietZone) {
                ASSERT_EQ(pixel, qRgb(255, 255, 255)) << x << "," << y;
            }
            if (pixel == qRgb(0, 0, 0)) ++dark;
        }
    }
    // The finder pattern's corner module is dark.
    const int corner = QrImage::quietZoneModules * scale;
    EXPECT_EQ(image.pixel(corner, corner), qRgb(0, 0, 0));
    EXPECT_GT(dark, 0);
}

TEST(QrImage, ScaleBelowOneCountsAsOne) {
    const QImage one = QrImage::make("abc", 1);
    EXPECT_EQ(QrImage::make("abc", 0), one);
    EXPECT_EQ(QrImage::make("abc", -3), one);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
