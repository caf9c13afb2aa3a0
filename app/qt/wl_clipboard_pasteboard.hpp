#pragma once

#include <QProcess>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"

namespace vantorel {

// The Wayland clipboard through wl-clipboard's wl-paste and wl-copy, which use the compositor's
// data-control protocol and so need no keyboard focus, unlike a Wayland client's own clipboard.
// For KWin, which carries the clipboard between Xwayland and Wayland clients only while an X11
// window has the focus (a tray application's never has it). mutter offers no data-control, but
// carries the clipboard over to Xwayland at any time, so there the Qt clipboard serves.
//
// `wl-paste --watch` tells of every change; our own writes are counted once, by clearAndWrite.
// Reading runs wl-paste and waits for it (a few milliseconds, and only after a change). Main
// thread only.
class WlClipboardPasteboard final : public Pasteboard {
  public:
    // Whether this pasteboard can serve here: a Wayland session whose compositor offers
    // data-control (KDE), with wl-paste and wl-copy installed.
    [[nodiscard]] static bool usable();

    WlClipboardPasteboard();
    ~WlClipboardPasteboard() override;

    WlClipboardPasteboard(const WlClipboardPasteboard&) = delete;
    WlClipboardPasteboard& operator=(const WlClipboardPasteboard&) = delete;

    std::int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> plainText() const override;
    void clearAndWrite(const std::string& text) override;

  private:
    void watched();

    std::unique_ptr<QProcess> watch_;
    std::int64_t changeCount_ = 0;
    int ownWritesPending_ = 0;  // our writes whose change the watch has yet to report
};

}  // namespace vantorel
