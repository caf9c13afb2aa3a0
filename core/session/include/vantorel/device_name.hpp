#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

// The rule that turns a name chosen by a phone into a safe display name. Names are UTF-8; an
// ill-formed byte sequence counts as one U+FFFD replacement character.
namespace DeviceName {

inline constexpr std::size_t maxUTF16 = 64;  // longest accepted name, in UTF-16 code units

// At least 1 and at most maxUTF16 UTF-16 code units.
bool isValidLength(std::string_view name);

// Drops control and invisible format characters (keeping U+200D so joined emoji stay whole), trims
// white space at both ends and turns every inner run of white space into one U+0020. May return an
// empty string. Never fails.
std::string sanitize(std::string_view name);

}  // namespace DeviceName

}  // namespace vantorel
