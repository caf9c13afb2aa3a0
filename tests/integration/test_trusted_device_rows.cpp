// What "Trusted Devices" lists: a row per device with its shown name and when it last connected,
// in the user's locale, and the error line under the list.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QLocale>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "presentation/trusted_device_rows.hpp"
#include "vantorel/bytes.hpp"

namespace vantorel {
namespace {

TEST(TrustedDeviceRows, LastSeenInTheUsersLocale) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(TrustedDeviceRows::lastSeenText(std::nullopt, us), QStringLiteral("Never connected"));
    // 2024-01-05 15:04:00 UTC; the tests run with TZ=UTC.
    const double at = 726159840.0;
    const QString text = TrustedDeviceRows::lastSeenText(at, us);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Last connected: Jan 5, 2024"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3:04"))) << text.toStdString();
    const QString german = TrustedDeviceRows::lastSeenText(at, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(german.contains(QStringLiteral("15:04"))) << german.toStdString();
}

TEST(TrustedDeviceRows, OneRowPerDeviceInOrderWithItsShownName) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const std::vector<TrustedDevice> devices{
        TrustedDevice("aaaaaaaaaaaaaaaa", "  Anna's\x07   iPhone ", Bytes(32, 1), 700000000.0),
        TrustedDevice("bbbbbbbbbbbbbbbb", "Work phone", Bytes(32, 2), 700000000.0, 726159840.0),
    };
    const auto rows = TrustedDeviceRows::of(devices, us);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (TrustedDeviceRows::Row{.id = "aaaaaaaaaaaaaaaa",
                                               .name = "Anna's iPhone",
                                               .lastSeen = QStringLiteral("Never connected")}));
    EXPECT_EQ(rows[1].id, "bbbbbbbbbbbbbbbb");
    EXPECT_EQ(rows[1].lastSeen, TrustedDeviceRows::lastSeenText(726159840.0, us));
    EXPECT_TRUE(TrustedDeviceRows::of({}).empty());
}

TEST(TrustedDeviceRows, ErrorLineIsCutAtFiftyCharacters) {
    const QString cause = QString::fromStdString(std::string(60, 'x'));
    // "Could not delete: " is 18 characters, so 32 of the cause fit in 50.
    EXPECT_EQ(TrustedDeviceRows::errorLine(cause).toStdString(),
              "\u26A0\uFE0E Could not delete: " + std::string(32, 'x') + "\u2026");
    EXPECT_EQ(TrustedDeviceRows::errorLine(QStringLiteral("short")).toStdString(),
              "\u26A0\uFE0E Could not delete: short");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    // Dates in the expectations are in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
