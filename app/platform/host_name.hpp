#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The computer's name as its user knows it, for the service name and the phone's display.
namespace HostName {

inline constexpr std::string_view machineInfoPath = "/etc/machine-info";
// What the name is when the system tells us none.
inline constexpr std::string_view fallback = "Linux computer";

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style assignments: single quotes,
// double quotes with backslash escapes, backslashes, comments). None when it is absent, empty or
// badly quoted. The last assignment wins.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// PRETTY_HOSTNAME of `machineInfo`, else gethostname(), else "Linux computer".
std::string localized(const std::filesystem::path& machineInfo = machineInfoPath);

}  // namespace HostName

}  // namespace vantorel
