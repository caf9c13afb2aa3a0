#pragma once

#include <functional>

#include "platform/main_queue.hpp"

namespace vantorel {

// The main thread as the Qt event loop runs it: posted work runs there, in posting order, after
// the call returns. Work posted once the application object is gone is dropped.
class QtMainQueue final : public MainQueue {
  public:
    void post(std::function<void()> work) override;
};

}  // namespace vantorel
