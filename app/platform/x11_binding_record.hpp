#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "platform/keymap_snapshot.hpp"
#include "platform/x11_io_errors.hpp"

struct _XDisplay;

namespace vantorel {

// Spare keycode bindings marked on the X server for whoever comes after us.
//
// The root window's _VANTOREL_KEY_BINDINGS lists, for every poster of any process on this
// server, the spare keycodes it bound: its owner window and the number the window carries as its
// own _VANTOREL_KEY_BINDINGS, the keycode and the keycode's four keysyms, seven CARDINALs each.
// The owner window lives as long as the binding connection, so the server itself tells when a
// poster went without giving its bindings back (killed, crashed, its connection cut); the number
// tells the window from a later one that got the same id, as the server hands out a gone
// client's ids again. The next poster to write the record takes those bindings over, when the
// keycode still holds what was recorded, and gives them back after a hold of its own, since
// clients may still read keys typed with them. Written under the grab only.
class X11BindingRecord {
  public:
    using Keysyms = std::array<std::uint32_t, 4>;

    // Creates the owner window on `display`, whose errors `faults` counts.
    X11BindingRecord(_XDisplay* display, const X11ConnectionFaults& faults);

    X11BindingRecord(const X11BindingRecord&) = delete;
    X11BindingRecord& operator=(const X11BindingRecord&) = delete;

    // Rewrites the record with `ours` and the bindings of posters still there. Returns the
    // bindings of posters gone that `keymap` still holds as recorded (keycodes of `ours` left
    // out): the caller's to take over.
    std::map<int, Keysyms> write(const std::map<int, Keysyms>& ours, const KeymapSnapshot& keymap);

  private:
    struct Mark {
        unsigned long owner = 0;
        unsigned long ownerMark = 0;
        int keycode = 0;
        Keysyms syms{};
    };
    static constexpr std::size_t kMarkLength = 7;

    std::vector<unsigned long> readRecord(unsigned long window);
    std::vector<Mark> readMarks();

    _XDisplay* display_;
    const X11ConnectionFaults& faults_;
    unsigned long atom_ = 0;
    unsigned long owner_ = 0;
    unsigned long ownerMark_ = 0;
};

}  // namespace vantorel
