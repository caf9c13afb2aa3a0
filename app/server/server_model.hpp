#pragma once

#include <optional>
#include <string>

#include "server/server_status.hpp"

namespace vantorel {

// What the server tells the application about itself. The server calls these on the main queue
// only, never from its own queue; the application model implements them.
class ServerModel {
  public:
    virtual ~ServerModel() = default;

    // starting, ready on a port, or a message saying why nothing is served.
    virtual void setServerStatus(ServerStatus status) = 0;
    // The display name of the phone in control, or none.
    virtual void setConnectedDevice(std::optional<std::string> name) = 0;
    // A message the user must see (a pairing that could not be stored).
    virtual void setAlert(std::optional<std::string> text) = 0;
    // A phone the user allowed is now trusted: `name` is its display name. Models that show no
    // pairing window may ignore it.
    virtual void pairingSucceeded(std::string /*name*/) {}
};

}  // namespace vantorel
