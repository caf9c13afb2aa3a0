#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// `text` as one JSON string literal: quotation mark and reverse solidus escaped, control
// characters U+0000 to U+001F escaped, the solidus and everything else written as itself.
// Ill-formed UTF-8 sequences become U+FFFD so the result is always valid JSON. Never fails.
[[nodiscard]] std::string jsonString(std::string_view text);

}  // namespace vantorel
