#include "shell/instance_status.hpp"

#include <algorithm>

namespace vantorel {

namespace {
constexpr const char* kServingYes = "serving: yes";

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}
}  // namespace

std::vector<std::string> InstanceStatus::lines(const AppModel& model) {
    const auto port = model.serverStatus().port();
    return {
        std::string("serving: ") + yesNo(model.serverStatus().isReady()),
        "port: " + (port ? std::to_string(*port) : std::string("none")),
        "connected phone: " + model.connectedDevice().value_or("none"),
        std::string("input access: ") + (model.accessibilityGranted() ? "granted" : "missing"),
        std::string("paused: ") + yesNo(model.inputPaused()),
        std::string("command key: ") + (model.commandKey() == CommandKey::super ? "super" : "ctrl"),
    };
}

bool InstanceStatus::saysServing(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), kServingYes) != lines.end();
}

}  // namespace vantorel
