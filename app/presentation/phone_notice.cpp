#include "presentation/phone_notice.hpp"

#include <QCoreApplication>

namespace vantorel {

namespace {

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::PhoneNotice", text);
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PhoneNotice PhoneNotice::of(const PhoneAnnouncement& announcement) {
    const QString name = fromUtf8(announcement.name);
    switch (announcement.kind) {
        case PhoneAnnouncement::Kind::paired:
            return {tr("Phone paired"), tr("%1 is paired and now controls this computer.").arg(name)};
        case PhoneAnnouncement::Kind::tookOver:
            return {tr("Phone took over"), tr("%1 took over control of this computer from %2.")
                                               .arg(name, fromUtf8(announcement.previousName))};
        case PhoneAnnouncement::Kind::connected:
            break;
    }
    return {tr("Phone connected"), tr("%1 now controls this computer.").arg(name)};
}

}  // namespace vantorel
