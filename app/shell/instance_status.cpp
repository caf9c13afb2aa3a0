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
    std::vector<std::string> lines{
        std::string("serving: ") + yesNo(model.serverStatus().isReady()),
        "port: " + (port ? std::to_string(*port) : std::string("none")),
    };
    if (const auto taken = model.serverStatus().takenPort()) {
        lines.push_back("port note: " + std::to_string(*taken) + " is taken by another program; open TCP port " +
                        std::to_string(*port) + " in the firewall");
    }
    lines.push_back("connected phone: " + model.connectedDevice().value_or("none"));
    lines.push_back(std::string("input access: ") + (model.accessibilityGranted() ? "granted" : "missing"));
    lines.push_back(std::string("paused: ") + yesNo(model.inputPaused()));
    lines.push_back(std::string("command key: ") + (model.commandKey() == CommandKey::super ? "super" : "ctrl"));
    lines.push_back(std::string("clipboard: ") + (model.clipboardAvailable() ? "available" : "unavailable"));
    return lines;
}

bool InstanceStatus::saysServing(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), kServingYes) != lines.end();
}

}  // namespace vantorel
