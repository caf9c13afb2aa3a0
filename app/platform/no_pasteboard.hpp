#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"

namespace vantorel {

// The clipboard of a session that gives Vantorel none (no display; or Wayland windows only,
// which see the clipboard only now and then, while focused): it stays empty and never changes, so
// nothing goes to the phone, and a text from the phone is dropped without a trace.
class NoPasteboard final : public Pasteboard {
  public:
    std::int64_t changeCount() const override { return 0; }
    std::vector<std::string> types() const override { return {}; }
    std::optional<std::string> plainText() const override { return std::nullopt; }
    void clearAndWrite(const std::string&) override {}
};

}  // namespace vantorel
