#include "presentation/pairing_content.hpp"

#include <QCoreApplication>

#include "vantorel/pairing_address.hpp"

namespace vantorel {

namespace {

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::PairingContent", text);
}

}  // namespace

PairingContent PairingContent::of(const ServerStatus& status, const std::optional<std::string>& macId,
                                  const std::optional<std::string>& address) {
    const auto port = status.port();
    if (port && macId && address) {
        return PairingContent{.pairingURL = vantorel::pairingURL(*address, *port, *macId),
                              .addressLine = *address + ":" + std::to_string(*port),
                              .message = {},
                              .portNote = takenPortNote(status)};
    }
    if (!port) return PairingContent{.message = tr("The server is not ready")};
    return PairingContent{.message = tr("No network address found") + QLatin1Char('\n') +
                                     tr("Connect this computer to the same Wi-Fi or network as the phone.")};
}

QString PairingContent::takenPortNote(const ServerStatus& status) {
    const auto taken = status.takenPort();
    if (!taken || !status.port()) return {};
    return tr("Port %1 is taken by another program: allow TCP port %2 in the firewall")
        .arg(*taken)
        .arg(*status.port());
}

QString PairingContent::pairedText(const std::string& name) {
    return tr("Paired with %1").arg(QString::fromStdString(name));
}

QString PairingContent::hintText() {
    return tr("Scan with the Vantorel phone app");
}

}  // namespace vantorel
