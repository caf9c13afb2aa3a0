#pragma once

#include <exception>
#include <string>

namespace vantorel {

// What the user reads for a failure inside a message such as "Could not load trusted devices (%@)":
// the system's own words for a file error ("Permission denied", "Not a directory"), the store's
// for a damaged item ("invalid stored key"), else the error's own name.
std::string describeError(const std::exception& error);

}  // namespace vantorel
