#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "inject/input_injector.hpp"
#include "platform/stop_signal.hpp"

namespace vantorel {

// The one ordered way input leaves the application: an injector in front of another that runs
// the other on a thread of its own, one command after another in the order they came. The server
// hands commands over and goes on at once; whatever the desktop makes the poster wait for (a
// portal call's reply, a spare X keycode) is waited for on that thread, never on the server's.
//
// - Nothing overtakes what came earlier: a key's press and release, the modifiers around it and
//   a releaseAll() all run in the order they were handed over. Only the release that ends a
//   session or stops input goes ahead of what waits.
// - Each command carries the session it came from. When a session ends (endSession()) or input
//   stops (stopAll()), what waits of it is dropped, the command being posted is stopped through
//   the StopSignal its poster watches, and a releaseAll() runs right after it.
// - While commands wait, a command handed over right behind a waiting one of the same session is
//   added to it where that gives the desktop what posting both would: a scroll to a scroll, each
//   rounded to whole pixels first (as the injector rounds them), in the same direction on each
//   axis and no further than `Limits::maxMergedScroll`; a pointer move to a move in the same
//   direction on each axis, where `Limits::mergeMoves` (two moves the same way end where one
//   does, clamped at the desktop's edge or not). Nothing else is merged or dropped.
// - Beyond `Limits::behindAt` waiting events the pipeline is behind() (the server then stops
//   reading the phones' messages, so the rest waits in the connections); it catches up once no
//   more than `Limits::caughtUpAt` wait.
//
// The inner injector and its poster are used only from the pipeline's thread.
class InputPipeline final : public InputInjector {
  public:
    struct Limits {
        // Counted in events (a key with two modifiers is six: press and release of each). The
        // portal takes about a millisecond an event (each waits for its answer), so the phone's
        // messages wait in the connection for about a second and a half at most, a single long
        // text aside, and what waits here stays small.
        std::size_t behindAt = 2048;
        std::size_t caughtUpAt = 512;
        // How long finish() waits for the command in flight to stop and everything to be let go
        // of; quitting must not wait for a desktop that does not answer.
        std::chrono::milliseconds finishGrace{500};
        // Whether moves may be added up: only where the desktop holds the pointer at its edges
        // the way the injector does (X11). Where the pointer's place is unknown (Wayland), the
        // compositor clamps each move by itself, and a move out and back merged would end
        // elsewhere.
        bool mergeMoves = true;
        // Pixels per axis: a merged scroll stays within what one event may carry (X11 and uinput
        // drop wheel clicks beyond 100 of 20 pixels in one event).
        double maxMergedScroll = 2000;
        // During a long hand-over the thread is still woken every so many commands, so that it
        // posts while the server reads on.
        std::size_t wakeDuringHandOverAt = 64;
    };

    explicit InputPipeline(std::unique_ptr<InputInjector> injector);
    // `stop` is the signal the inner injector's poster watches (EventPoster::useStopSignal());
    // null: a command in flight runs to its end.
    InputPipeline(std::unique_ptr<InputInjector> injector, Limits limits,
                  std::shared_ptr<StopSignal> stop = nullptr);
    // finish(), then ends the thread.
    ~InputPipeline() override;

    InputPipeline(const InputPipeline&) = delete;
    InputPipeline& operator=(const InputPipeline&) = delete;

    void perform(const InputCommand& command) override;
    void releaseAll() override;
    void performFrom(const UUID& session, const InputCommand& command) override;
    void beginHandOver() override;
    void endHandOver() override;
    void endSession(const UUID& session) override;
    void stopAll() override;
    [[nodiscard]] bool behind() const override;
    void onCaughtUp(std::function<void()> caughtUp) override;

    // Waits until everything handed over so far has been done.
    void drain();
    // For the end: as stopAll(), waiting at most `Limits::finishGrace` for the command in flight
    // to stop and the release to be done. Whatever comes later is dropped.
    void finish();
    // The events waiting now (moves and scrolls after merging); for tests and diagnostics.
    [[nodiscard]] std::size_t waiting() const;

    // The events a command stands for, as the limits count them.
    [[nodiscard]] static std::size_t costOf(const InputCommand& command);

  private:
    struct State;
    // Shared with the thread, so that the pipeline may even be let go of on its own thread.
    std::shared_ptr<State> state_;
};

}  // namespace vantorel
