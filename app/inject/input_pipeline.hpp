#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "inject/input_injector.hpp"

namespace vantorel {

// The one ordered way input leaves the application: an injector in front of another that runs
// the other on a thread of its own, one command after another in the order they came. The server
// hands commands over and goes on at once; whatever the desktop makes the poster wait for (a
// portal call's reply, a spare X keycode) is waited for on that thread, never on the server's.
//
// - Nothing overtakes what came earlier: a key's press and release, the modifiers around it and
//   a releaseAll() all run in the order they were handed over.
// - While commands wait, a pointer move handed over right behind a waiting move is added to it,
//   and likewise a scroll to a waiting scroll, so that a slow desktop gets fewer, larger moves
//   instead of an ever longer queue. Nothing else is merged or dropped.
// - Beyond `Limits::behindAt` waiting events the pipeline is behind() (the server then stops
//   reading the phone's messages, so the rest waits in the connection); it catches up once no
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
        // How long finish() lets what waits run before it drops the rest.
        std::chrono::milliseconds finishGrace{1000};
    };

    explicit InputPipeline(std::unique_ptr<InputInjector> injector);
    InputPipeline(std::unique_ptr<InputInjector> injector, Limits limits);
    // finish(), then ends the thread.
    ~InputPipeline() override;

    InputPipeline(const InputPipeline&) = delete;
    InputPipeline& operator=(const InputPipeline&) = delete;

    void perform(const InputCommand& command) override;
    void releaseAll() override;
    [[nodiscard]] bool behind() const override;
    void onCaughtUp(std::function<void()> caughtUp) override;

    // Waits until everything handed over so far has been done.
    void drain();
    // For the end: lets go of everything held (releaseAll() of the inner injector, on its
    // thread) after what waits, and waits for that; what has not run within
    // `Limits::finishGrace` is dropped instead. Whatever comes later is dropped.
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
