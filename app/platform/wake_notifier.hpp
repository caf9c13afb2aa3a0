#pragma once

#include <functional>

namespace vantorel {

// Tells its observer that the machine has resumed from sleep. The observer may be called on any
// thread; it should only hand the work to its own queue.
class WakeNotifier {
public:
    virtual ~WakeNotifier() = default;
    // Replaces any earlier observer.
    virtual void observe(std::function<void()> onWake) = 0;
    // After this returns the observer is not called again.
    virtual void stopObserving() = 0;
};

}  // namespace vantorel
