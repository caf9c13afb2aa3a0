#pragma once

#include <functional>

#include "vantorel/input_command.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

// Turns input commands into system input events. The server owns one and calls it only from its
// serial queue, in the order of the commands.
class InputInjector {
  public:
    virtual ~InputInjector() = default;

    // Posts one command. Never fails: an event that cannot be made is skipped.
    virtual void perform(const InputCommand& command) = 0;
    // Releases every mouse button the phone holds (a phone went away, the permission was lost,
    // the server stops).
    virtual void releaseAll() = 0;

    // A command of the phone session `session`. An injector that posts later drops it once that
    // session has ended (endSession()); one that posts as it is called posts it at once.
    virtual void performFrom(const UUID& session, const InputCommand& command) {
        (void)session;
        perform(command);
    }
    // The server hands over what it read in one go: the commands given between beginHandOver()
    // and endHandOver() may wait for the end before they are started. An injector that posts on a
    // thread of its own wakes it once for them all instead of once a command. Everything else
    // acts at once, as always.
    virtual void beginHandOver() {}
    virtual void endHandOver() {}

    // The session ended (its phone left, was displaced or deleted): none of its input reaches the
    // desktop from now on. What of it waits is dropped, what is being posted stops at its next
    // event, and everything held is released.
    virtual void endSession(const UUID& session) {
        (void)session;
        releaseAll();
    }
    // Input stops as a whole (paused, access lost, the server stops): as endSession() for every
    // session at once.
    virtual void stopAll() { releaseAll(); }

    // Back-pressure. An injector that posts later, on a thread of its own, is behind while so
    // much input waits that the phone's further input should wait where it is; the server then
    // reads no more of that phone's messages until `caughtUp` runs. Any thread. An injector that
    // posts as it is called is never behind.
    [[nodiscard]] virtual bool behind() const { return false; }
    // `caughtUp` runs on the injector's own thread each time it stops being behind. Set it once,
    // before the first command.
    virtual void onCaughtUp(std::function<void()> caughtUp) { (void)caughtUp; }
};

}  // namespace vantorel
