#pragma once

#include <string>
#include <vector>

#include "shell/app_model.hpp"

namespace vantorel {

// The running instance's answer to `vantorel --status`: one "key: value" line each, always in
// English and in this order, whatever the desktop's language, so that scripts can rely on them:
//   serving: yes | no              (no while starting, restarting or failed)
//   port: <number> | none
//   connected phone: <name> | none
//   input access: granted | missing
//   paused: yes | no
//   command key: ctrl | super
//   clipboard: available | unavailable   (unavailable: the session gives Vantorel no clipboard)
struct InstanceStatus {
    static std::vector<std::string> lines(const AppModel& model);
    // Whether status lines, as a command received them, say that the instance serves.
    static bool saysServing(const std::vector<std::string>& lines);
};

}  // namespace vantorel
