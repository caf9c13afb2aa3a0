#pragma once

#include <QLocale>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/trusted_device.hpp"

namespace vantorel {

// What "Trusted Devices" lists, in the window and on the terminal: a row for every phone the user
// approved, with when it last connected, and the texts around the list.
struct TrustedDeviceRows {
    struct Row {
        std::string id;
        std::string name;  // the device's name as shown (DeviceName::sanitize)
        QString lastSeen;  // lastSeenText
        friend bool operator==(const Row&, const Row&) = default;
    };

    // Longest error shown, in user-perceived characters.
    static constexpr int maxErrorCharacters = 50;

    // The devices in their order.
    static std::vector<Row> of(const std::vector<TrustedDevice>& devices, const QLocale& locale = QLocale());

    // "Never connected", or "Last connected: " and the time as an abbreviated date and a short
    // time in `locale`, in the local time zone.
    static QString lastSeenText(const std::optional<double>& lastSeen, const QLocale& locale = QLocale());

    static QString title();                                // "Trusted Devices"
    static QString emptyText();                            // "No trusted devices"
    static QString serverNotRunning();                     // why nothing could be deleted
    static QString couldNotDelete(const QString& reason);  // "Could not delete: <reason>"
    // The error line under the list: a warning sign and couldNotDelete(`cause`), cut to
    // maxErrorCharacters of its English form; a translation's longer words cut nothing more.
    static QString errorLine(const QString& cause);
};

}  // namespace vantorel
