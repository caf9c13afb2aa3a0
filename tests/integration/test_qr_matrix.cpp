// The modules of a QR code, as both front ends draw them.

#include <gtest/gtest.h>

#include <string>

#include "presentation/qr_matrix.hpp"

namespace vantorel {
namespace {

TEST(QrMatrix, ASymbolInsideAFourModuleLightQuietZone) {
    const QrMatrix matrix = QrMatrix::of("vantorel://192.168.1.23:8765/3f2a9c1d0b4e5f67");
    const int symbol = matrix.size - 2 * QrMatrix::quietZoneModules;
    // Versions 1 to 40 are 21 to 177 modules wide, in steps of four.
    EXPECT_GE(symbol, 21);
    EXPECT_EQ((symbol - 21) % 4, 0);
    ASSERT_EQ(matrix.dark.size(), static_cast<std::size_t>(matrix.size * matrix.size));
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            const bool inQuietZone = row < QrMatrix::quietZoneModules ||
                                     column < QrMatrix::quietZoneModules ||
                                     row >= matrix.size - QrMatrix::quietZoneModules ||
                                     column >= matrix.size - QrMatrix::quietZoneModules;
            if (inQuietZone) {
                EXPECT_FALSE(matrix.at(row, column)) << row << "," << column;
            }
        }
    }
    // The finder patterns' dark corners.
    const int first = QrMatrix::quietZoneModules;
    const int last = matrix.size - QrMatrix::quietZoneModules - 1;
    EXPECT_TRUE(matrix.at(first, first));
    EXPECT_TRUE(matrix.at(first, last));
    EXPECT_TRUE(matrix.at(last, first));
    EXPECT_FALSE(matrix.at(last, last));
}

TEST(QrMatrix, TextThatCannotBeEncodedThrows) {
    EXPECT_THROW(QrMatrix::of(""), QrEncodeError);
    // A version 40 symbol at level M holds at most 2331 bytes.
    EXPECT_THROW(QrMatrix::of(std::string(4000, 'x')), QrEncodeError);
    EXPECT_EQ(QrMatrix::of(std::string(2331, 'x')).size, 177 + 2 * QrMatrix::quietZoneModules);
}

TEST(QrMatrix, EmbeddedZeroBytesAreKept) {
    const std::string text("ab\0cd", 5);
    EXPECT_NE(QrMatrix::of(text).dark, QrMatrix::of("ab").dark);
}

}  // namespace
}  // namespace vantorel
