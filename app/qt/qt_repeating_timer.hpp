#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/update_checker.hpp"

namespace vantorel {

// A QTimer on the calling thread's event loop (the main thread) that calls `tick` every
// `interval` until the returned object is destroyed. Fits UpdateChecker::StartTimer.
std::unique_ptr<UpdateChecker::Timer> startQtRepeatingTimer(std::chrono::seconds interval,
                                                            std::function<void()> tick);

}  // namespace vantorel
