#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/key_binding_pool.hpp"
#include "platform/key_planner.hpp"
#include "platform/keymap_snapshot.hpp"
#include "platform/stop_signal.hpp"
#include "platform/x11_binding_record.hpp"
#include "platform/x11_io_errors.hpp"
#include "platform/x11_read_receipts.hpp"

struct _XDisplay;
struct _XkbDesc;
union _XEvent;

namespace vantorel {

// The keyboard half of the X11 poster: reads the server's keyboard mapping when it changed,
// plans text with KeyPlanner, binds spare keycodes through KeyBindingPool and types each batch
// under a server grab, and lets bindings be reused as soon as X11ReadReceipts shows that the
// focused client read them (else after their hold).
//
// Uses the poster's connection and thread. The poster hands it every event it reads (handle())
// and posts the key events for it (`post`), so that the keys held down are known in one place.
class X11Keyboard {
  public:
    struct Connection {
        _XDisplay* display = nullptr;
        // Counts the errors of its requests and notes its loss (guardX11Connection()).
        const X11ConnectionFaults* faults = nullptr;
        // Posts a key event of a keycode (XTest), noting it as held or not.
        std::function<void(int keycode, bool down)> post;
        // Reads the events the connection has received and hands each to handle().
        std::function<void()> drain;
        // Called while a batch of keys holds the server grab (for tests); may be empty.
        std::function<void()> grabbed;
    };

    X11Keyboard(Connection connection, std::chrono::milliseconds hold);
    ~X11Keyboard();

    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // An event read from the connection: a mapping change makes the mapping stale; copies of our
    // keys and answers to pings go to the read receipts.
    void handle(const _XEvent& event, int xkbEventBase);

    // Types `text` (code points) exactly, waiting for bindings while every spare keycode is in
    // its hold, through `stop`. `held`: keycodes held down now. Characters no key can type at
    // all are left out (and added to `untypable`), the rest typed. False when the server failed
    // us or a stop was requested.
    bool type(std::u32string_view text, const std::set<int>& held, const StopSignal& stop,
              std::vector<char32_t>* untypable = nullptr);

    // The keycode that produces `keysym` without modifiers: the layout's, else a spare keycode
    // bound to it (waiting for one through `stop` while every one is held). 0 when there is none.
    int plainKey(std::uint32_t keysym, const std::set<int>& held, const StopSignal& stop);

    // Gives back the bindings past their hold (or every binding, `all`), unless held.
    void releaseIdle(bool all, const std::set<int>& held);
    [[nodiscard]] bool hasBindings() const noexcept { return !pool_.keys().empty(); }

    // The keyboard mapping is to be read again before the next use.
    void invalidate() noexcept { fresh_ = false; }

    // How many batches answered pings have acknowledged so far.
    [[nodiscard]] std::uint64_t acknowledgedBatches() const noexcept { return acknowledgedCount_; }

  private:
    bool load();
    // Waits until the server has carried out every request so far; false when one made since
    // `errors` failed or the connection broke.
    bool sync(std::uint64_t errors);
    // Writes our bindings into the server's record, taking over those of posters gone.
    void mark();
    bool readState(KeyboardState& state, std::uint8_t* locked = nullptr);
    bool apply(const std::vector<KeyBinding>& bindings);
    // Waits until a slot frees (its hold, or an answer to a ping); false when stopped or none
    // will.
    bool waitForSlot(const StopSignal& stop);
    // Hands the answered batches to the pool; true when there were any.
    bool takeAcknowledgements();

    Connection connection_;
    _XkbDesc* xkb_ = nullptr;
    bool fresh_ = false;
    KeymapSnapshot keymap_;
    KeyBindingPool pool_;
    std::unique_ptr<X11ReadReceipts> receipts_;
    std::unique_ptr<X11BindingRecord> record_;
    std::uint64_t acknowledgedCount_ = 0;
};

}  // namespace vantorel
