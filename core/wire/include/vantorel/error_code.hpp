#pragma once

namespace vantorel {

// The "code" of an error message to the phone.
namespace ErrorCode {
inline constexpr char versionMismatch[] = "version_mismatch";
inline constexpr char protocolError[] = "protocol_error";
inline constexpr char busyPairing[] = "busy_pairing";
inline constexpr char pairingLimited[] = "pairing_limited";
inline constexpr char notPaired[] = "not_paired";
inline constexpr char takenOver[] = "taken_over";
inline constexpr char macPermissionMissing[] = "mac_permission_missing";
}  // namespace ErrorCode

// The "reason" of a pair result whose "approved" is false.
namespace PairFailureReason {
inline constexpr char denied[] = "denied";             // the user refused
inline constexpr char timeout[] = "timeout";           // nobody answered the prompt in time
inline constexpr char rateLimited[] = "rate_limited";  // the phone's key is blocked for now
}  // namespace PairFailureReason

}  // namespace vantorel
