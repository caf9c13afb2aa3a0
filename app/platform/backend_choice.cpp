#include "platform/backend_choice.hpp"

#include <cstdlib>

#include "platform/uinput_event_poster.hpp"

namespace vantorel::BackendChoice {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

bool isWayland(const Environment& environment) {
    return !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
}

Backend choose(const Environment& environment) {
    if (isWayland(environment)) {
        if (environment.portalAnswers) return Backend::portal;
        return environment.uinputWritable ? Backend::uinput : Backend::none;
    }
    if (!environment.x11Display.empty()) return Backend::xtest;
    return environment.uinputWritable ? Backend::uinput : Backend::none;
}

Environment current(const std::function<bool()>& portalAnswers) {
    Environment environment;
    environment.waylandDisplay = variable("WAYLAND_DISPLAY");
    environment.sessionType = variable("XDG_SESSION_TYPE");
    environment.x11Display = variable("DISPLAY");
    environment.uinputWritable = UinputEventPoster::deviceWritable();
    environment.portalAnswers = isWayland(environment) && portalAnswers && portalAnswers();
    return environment;
}

std::string_view nameOf(Backend backend) {
    switch (backend) {
        case Backend::xtest:
            return "xtest";
        case Backend::portal:
            return "portal";
        case Backend::uinput:
            return "uinput";
        case Backend::none:
            break;
    }
    return "none";
}

}  // namespace vantorel::BackendChoice
