#include "vantorel/outbound.hpp"

#include <ostream>
#include <type_traits>

namespace vantorel {

std::ostream& operator<<(std::ostream& out, const Outbound& action) {
    std::visit(
        [&out](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Outbound::SendText>) {
                out << "sendText(" << a.text << ")";
            } else if constexpr (std::is_same_v<A, Outbound::SendBinary>) {
                out << "sendBinary(" << a.frame.size() << " bytes)";
            } else if constexpr (std::is_same_v<A, Outbound::RequestApproval>) {
                out << "requestApproval(" << a.deviceName << ", " << a.sas << ")";
            } else if constexpr (std::is_same_v<A, Outbound::Input>) {
                out << "input(" << a.commands.size() << " commands)";
            } else if constexpr (std::is_same_v<A, Outbound::DeviceConnected>) {
                out << "deviceConnected(" << a.name << ")";
            } else if constexpr (std::is_same_v<A, Outbound::KickSession>) {
                out << "kickSession(" << a.session << ")";
            } else if constexpr (std::is_same_v<A, Outbound::ClipboardFromPhone>) {
                out << "clipboardFromPhone(" << a.text.size() << " bytes)";
            } else if constexpr (std::is_same_v<A, Outbound::Close>) {
                out << "close";
            } else if constexpr (std::is_same_v<A, Outbound::Confirmed>) {
                out << "confirmed";
            } else if constexpr (std::is_same_v<A, Outbound::CancelApproval>) {
                out << "cancelApproval";
            } else if constexpr (std::is_same_v<A, Outbound::DeviceDisconnected>) {
                out << "deviceDisconnected";
            } else {
                static_assert(std::is_same_v<A, Outbound::PairingStoreFailed>);
                out << "pairingStoreFailed";
            }
        },
        action.value);
    return out;
}

}  // namespace vantorel
