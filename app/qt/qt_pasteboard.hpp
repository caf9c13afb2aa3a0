#pragma once

#include <QMetaObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"

class QClipboard;

namespace vantorel {

// The system clipboard (not the X primary selection) through QClipboard. Lives on the main
// thread, as QClipboard does. X11 has no change counter of its own: this one counts the changes
// QClipboard reports plus our own writes, each write exactly once.
class QtPasteboard final : public Pasteboard {
  public:
    // The format through which password managers mark what they copy as secret.
    static constexpr const char* passwordHintFormat = "x-kde-passwordManagerHint";
    static constexpr const char* concealedType = "org.nspasteboard.ConcealedType";

    // `clipboard` defaults to the application's; it must outlive this object.
    explicit QtPasteboard(QClipboard* clipboard = nullptr);
    ~QtPasteboard() override;

    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> plainText() const override;
    void clearAndWrite(const std::string& text) override;

  private:
    QClipboard* clipboard_;
    QMetaObject::Connection changed_;
    std::int64_t changeCount_ = 0;
    bool writing_ = false;
};

}  // namespace vantorel
