#pragma once

#include <QString>

#include "shell/phone_announcer.hpp"

namespace vantorel {

// What the desktop notification about a phone taking control says. It names the phones and
// nothing else they sent.
struct PhoneNotice {
    QString summary;
    QString body;

    static PhoneNotice of(const PhoneAnnouncement& announcement);
    friend bool operator==(const PhoneNotice&, const PhoneNotice&) = default;
};

}  // namespace vantorel
