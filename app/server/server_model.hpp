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

    // A phone took control: its device id, its display name, and whether the user allowed it just
    // now (a new pairing) rather than it resuming as a trusted phone. While another phone is in
    // control, this one took over from it. Told after setConnectedDevice(name).
    virtual void phoneConnected(const std::string& deviceId, const std::string& name, bool paired) {
        (void)deviceId, (void)name, (void)paired;
    }
    // The phone in control left. Told after setConnectedDevice(none).
    virtual void phoneDisconnected(const std::string& deviceId) { (void)deviceId; }
    // A phone the user allowed is now trusted: `name` is its display name. Models that show no
    // pairing window may ignore it.
    virtual void pairingSucceeded(std::string /*name*/) {}
};

}  // namespace vantorel
