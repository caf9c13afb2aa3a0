#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vantorel {

// A repeating timer on the main thread. Destroying it stops it: `tick` is not called again once
// the destructor has returned.
class MainTimer {
  public:
    virtual ~MainTimer() = default;
};

// Starts calling `tick` on the main thread every `period`, first after one period. The timer also
// fires while a menu or a dialog of the application is open.
using StartMainTimer =
    std::function<std::unique_ptr<MainTimer>(std::chrono::milliseconds period, std::function<void()> tick)>;

}  // namespace vantorel
