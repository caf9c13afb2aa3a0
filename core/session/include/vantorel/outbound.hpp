#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/input_command.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

// One thing a session asks its server to do. A session returns a list of them; the server performs
// them strictly in list order. A plain value that compares by value.
struct Outbound {
    struct SendText {  // send as a WebSocket text message
        std::string text;
        bool operator==(const SendText&) const = default;
    };
    struct SendBinary {  // send as a WebSocket binary message: always one sealed frame
        Bytes frame;
        bool operator==(const SendBinary&) const = default;
    };
    struct RequestApproval {  // show the approval prompt; the answer comes back by approvalDecided
        std::string deviceName;
        std::string sas;
        bool operator==(const RequestApproval&) const = default;
    };
    struct Input {  // post the commands in order
        std::vector<InputCommand> commands;
        bool operator==(const Input&) const = default;
    };
    struct DeviceConnected {  // this session is now the active one
        std::string name;
        bool operator==(const DeviceConnected&) const = default;
    };
    struct KickSession {  // that session lost the active slot: call its takenOver() and perform its result
        UUID session;
        bool operator==(const KickSession&) const = default;
    };
    struct ClipboardFromPhone {  // put the phone's clipboard text on the desktop's clipboard
        std::string text;
        bool operator==(const ClipboardFromPhone&) const = default;
    };
    struct Close {  // close the connection after everything before it has been sent
        bool operator==(const Close&) const = default;
    };
    struct Confirmed {  // the phone proved it holds the session keys; the handshake is over
        bool operator==(const Confirmed&) const = default;
    };
    struct CancelApproval {  // withdraw this session's approval prompt if it is still shown
        bool operator==(const CancelApproval&) const = default;
    };
    struct DeviceDisconnected {  // this session was the active one and has ended
        bool operator==(const DeviceDisconnected&) const = default;
    };
    struct PairingStoreFailed {  // the user approved a phone but storing it failed
        bool operator==(const PairingStoreFailed&) const = default;
    };

    using Value = std::variant<SendText, SendBinary, RequestApproval, Input, DeviceConnected, KickSession,
                               ClipboardFromPhone, Close, Confirmed, CancelApproval, DeviceDisconnected,
                               PairingStoreFailed>;
    Value value;

    static Outbound sendText(std::string text) { return {SendText{std::move(text)}}; }
    static Outbound sendBinary(Bytes frame) { return {SendBinary{std::move(frame)}}; }
    static Outbound requestApproval(std::string deviceName, std::string sas) {
        return {RequestApproval{std::move(deviceName), std::move(sas)}};
    }
    static Outbound input(std::vector<InputCommand> commands) { return {Input{std::move(commands)}}; }
    static Outbound deviceConnected(std::string name) { return {DeviceConnected{std::move(name)}}; }
    static Outbound kickSession(UUID session) { return {KickSession{session}}; }
    static Outbound clipboardFromPhone(std::string text) { return {ClipboardFromPhone{std::move(text)}}; }
    static Outbound close() { return {Close{}}; }
    static Outbound confirmed() { return {Confirmed{}}; }
    static Outbound cancelApproval() { return {CancelApproval{}}; }
    static Outbound deviceDisconnected() { return {DeviceDisconnected{}}; }
    static Outbound pairingStoreFailed() { return {PairingStoreFailed{}}; }

    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }

    bool operator==(const Outbound&) const = default;
};

// The case name and a short form of the payload, for diagnostics and test failures. Frames and
// clipboard texts are shown by their length only, so a clipboard secret never reaches a log.
std::ostream& operator<<(std::ostream& out, const Outbound& action);

}  // namespace vantorel
