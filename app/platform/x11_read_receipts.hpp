#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace vantorel {

// Learns that the client with the keyboard focus has read a batch of keys, so that the bindings
// they used may change before their hold is over.
//
// The proof is the client's answer to a _NET_WM_PING sent to its top-level window after the
// keys: GTK and Qt answer it themselves, to the root window, in the order of their events, so an
// answer shows that the client has read every event the server delivered to it before the ping.
// It does not show that the keys were delivered: under a synchronous grab (window managers hold
// them) keys wait frozen in the server while the ping goes past them, and keys may go to another
// client (an active grab, an embedded window, an input method). So a ping goes out only when:
// - this connection got its own copy of every key of the batch at the focus window, as the
//   server delivered them there (at once, while the poster still held the server, or once a grab
//   that froze them let them go): the keys left the server's queue and went to the focus window,
//   not to a grab, before the ping was sent. The copies are in the form the window's
//   clients take their keys in, so that ours keeps them from no one: core events where they
//   select those (Qt, Xt), XInput 2 events where no one selects core or XInput 1 ones (GTK);
// - the focus window and every window of its top-level belong to one client, the one pinged
//   (nothing embedded that the keys are handed on to);
// - no X input method server runs, which would read the keys after the client handed them on.
// Otherwise no ping goes out and the caller keeps the hold. Clients that never answer (xterm and
// other Xt clients do not list _NET_WM_PING) are not pinged. A ping is awaited as long as its
// client answers others now and then: one that answered nothing for 10 s is taken for hung, and
// its batches are left to their hold (takeUnanswered()).
//
// The pings carry timestamps of this connection's own, so that an answer to someone else's ping
// (the window manager's) is never taken for one to ours. Answers reach the root window, where the
// connection listens with StructureNotify and SubstructureNotify (Qt sends its answer for the one,
// GTK for the other).
//
// Events are selected only while they are needed: the focus window's keys during a batch, the
// root window while an answer is awaited (10 s at most), so that an idle connection, which reads
// nothing, has the server keep nothing for it. Uses the caller's connection and thread; X errors
// of its requests (a window that went away) must not end the process, which the connection's
// error handling sees to.
class X11ReadReceipts {
  public:
    explicit X11ReadReceipts(_XDisplay* display);
    ~X11ReadReceipts();

    X11ReadReceipts(const X11ReadReceipts&) = delete;
    X11ReadReceipts& operator=(const X11ReadReceipts&) = delete;

    // Before a batch of keys, under the server grab: watches the focus window for their copies.
    void beginKeys();
    // A key event of the batch, just before it is posted.
    void expectKey(unsigned keycode, bool down);
    // After the batch, still under the grab, once the server has carried the keys out and every
    // event received so far went through handle(): pings the focused client for `batch` when the
    // keys provably went to it. False when no answer can prove anything yet: keep the hold. Keys
    // that a grab holds frozen (a window manager's) are copied to us only once it lets them go:
    // their batch is asked for then, by askForCopied().
    bool askFor(std::uint64_t batch);
    // Under a server grab, with every event received so far handled: pings for the batches whose
    // keys were copied since askFor(); the batches asked for.
    std::vector<std::uint64_t> askForCopied();
    // True when a batch's copies came since and askForCopied() would ask for it.
    [[nodiscard]] bool copiedSinceAsked() const;

    // An event read from the connection. True when it was one of ours (a copy or an answer).
    bool handle(const _XEvent& event);
    // The batches answered for since the last call. An answer covers the batches of earlier pings
    // to the same window too (a client answers in order), never those of another window.
    std::vector<std::uint64_t> takeAcknowledged();
    // The batches whose answer is no longer awaited since the last call (the client answered
    // nothing for 10 s, or too many pings wait): only their hold counts for them.
    std::vector<std::uint64_t> takeUnanswered();
    // True while a ping waits for its answer, or a batch asked for waits for its copies.
    [[nodiscard]] bool waiting() const noexcept {
        return !pending_.empty() ||
               std::any_of(copying_.begin(), copying_.end(), [](const Copying& c) { return c.batch != 0; });
    }

  private:
    struct Expected {
        unsigned keycode;
        bool down;
    };
    // A batch whose keys are being copied to us.
    struct Copying {
        std::uint64_t batch = 0;   // 0 until asked for
        unsigned long target = 0;  // the top level to ping
        unsigned long firstSerial = 0;
        std::vector<Expected> keys;
        std::size_t matched = 0;
        std::chrono::steady_clock::time_point since;
    };

    [[nodiscard]] unsigned long topLevelOf(unsigned long window);
    [[nodiscard]] bool ownedByOneClient(unsigned long topLevel, unsigned long owner);
    [[nodiscard]] bool inputMethodRuns();
    [[nodiscard]] bool takesXInput1Events(unsigned long window);
    void select(unsigned long window, bool on);
    void copied(unsigned long window, unsigned long serial, unsigned keycode, bool down);
    void stopWatching();
    void ping(std::uint64_t batch, unsigned long target);
    void listen(bool on);
    void forgetUnanswered();

    _XDisplay* display_;
    unsigned long root_ = 0;
    unsigned long protocols_ = 0;
    unsigned long ping_ = 0;
    unsigned long inputMethods_ = 0;
    unsigned long watched_ = 0;  // the focus window whose key events we may receive too
    bool watching_ = false;      // selected on it for the batch under way
    bool xi2_ = false;           // in XInput 2 form, as its clients take them
    int xiOpcode_ = -1;          // XInput 2's, or -1 where the server has none
    bool listening_ = false;     // selected on the root window for answers
    unsigned long focus_ = 0;
    std::optional<std::pair<unsigned long, unsigned long>> topLevel_;  // focus -> its pingable top level
    std::deque<Copying> copying_;  // in the order typed; the last may be under way
    std::uint32_t stamp_;
    struct Ping {
        std::uint64_t batch = 0;
        unsigned long target = 0;
        std::chrono::steady_clock::time_point heardOf;  // sent, or the client's last answer since
    };
    std::map<std::uint32_t, Ping> pending_;  // by timestamp
    std::vector<std::uint64_t> acknowledged_;
    std::vector<std::uint64_t> unanswered_;
};

}  // namespace vantorel
