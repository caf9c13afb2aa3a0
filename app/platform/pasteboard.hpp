#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The desktop's clipboard as the clipboard sync sees it. Main thread only.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;

    // A counter that moves whenever the contents change, by another application or through
    // clearAndWrite. Its value means nothing by itself; compare it with an earlier reading.
    virtual std::int64_t changeCount() const = 0;

    // The identifiers of the formats on offer (MIME types, plus "org.nspasteboard.ConcealedType"
    // for contents their owner marks as secret); empty when the clipboard holds nothing.
    virtual std::vector<std::string> types() const = 0;

    // The plain-text contents in UTF-8, or none when the clipboard holds no text.
    virtual std::optional<std::string> plainText() const = 0;

    // Replaces the whole contents by `text` as plain text. Moves the change counter.
    virtual void clearAndWrite(const std::string& text) = 0;
};

}  // namespace vantorel
