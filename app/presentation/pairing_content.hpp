#pragma once

#include <QString>
#include <optional>
#include <string>

#include "server/server_status.hpp"

namespace vantorel {

// What "Connect New Device" shows, in the window and on the terminal: the URL a phone scans to
// pair and the address it carries while the server is ready and the computer has an address on
// the local network; otherwise why not.
struct PairingContent {
    std::string pairingURL{};   // empty: show `message` instead
    std::string addressLine{};  // "ADDRESS:PORT"
    QString message{};          // "The server is not ready" or "No network address found", with advice
    QString portNote{};         // takenPortNote() while the server listens on a fallback port
    friend bool operator==(const PairingContent&, const PairingContent&) = default;

    // For a server status, identifier and address.
    static PairingContent of(const ServerStatus& status, const std::optional<std::string>& macId,
                             const std::optional<std::string>& address);

    // While the server listens on a port of the system's choice because another program holds
    // the usual one: which port to allow in a firewall. Empty otherwise.
    static QString takenPortNote(const ServerStatus& status);

    // "Scan with the Vantorel phone app", shown with the code.
    static QString hintText();

    // "Paired with NAME", shown once a phone has paired while the window is open.
    static QString pairedText(const std::string& name);
};

}  // namespace vantorel
