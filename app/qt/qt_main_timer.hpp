#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/main_timer.hpp"

namespace vantorel {

// A precise QTimer on the calling thread's event loop (the main thread). Fits StartMainTimer.
// Qt keeps delivering timers while a menu or a dialog runs its own event loop.
std::unique_ptr<MainTimer> startQtMainTimer(std::chrono::milliseconds period, std::function<void()> tick);

}  // namespace vantorel
