#pragma once

#include <functional>
#include <string>

#include "vantorel/uuid.hpp"

namespace vantorel {

// Asks the user whether a phone that wants to pair may do so. Both operations run on the main
// thread; the server hops there before calling them.
class ApprovalPresenting {
  public:
    // Receives the user's answer: true allows the phone.
    using Decide = std::function<void(bool allow)>;

    virtual ~ApprovalPresenting() = default;

    // Shows a prompt for session `id` with the phone's name and the six-digit code. `decide` is
    // called exactly once with the answer, or never if the prompt is cancelled. While another
    // prompt is shown the new request is denied at once (decide(false)) and the shown one stays.
    virtual void present(const UUID& id, const std::string& deviceName, const std::string& sas,
                         Decide decide) = 0;

    // Withdraws the prompt of session `id` if it is the one shown; its `decide` is not called.
    virtual void cancel(const UUID& id) = 0;
};

}  // namespace vantorel
