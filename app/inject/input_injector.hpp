#pragma once

#include "vantorel/input_command.hpp"

namespace vantorel {

// Turns input commands into system input events. The server owns one and calls it only from its
// serial queue, in the order of the commands; implementations need no lock.
class InputInjector {
  public:
    virtual ~InputInjector() = default;

    // Posts one command. Never fails: an event that cannot be made is skipped.
    virtual void perform(const InputCommand& command) = 0;
    // Releases every mouse button the phone holds (a phone went away, the permission was lost,
    // the server stops).
    virtual void releaseAll() = 0;
};

}  // namespace vantorel
