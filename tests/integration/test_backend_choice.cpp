#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/backend_choice.hpp"

namespace vantorel {
namespace {

using BackendChoice::Backend;
using BackendChoice::Environment;

struct Case {
    const char* name;
    Environment environment;
    Backend expected;
};

// waylandDisplay, sessionType, x11Display, portalAnswers, uinputWritable
const Case kCases[] = {
    {"X11UsesXTest", {"", "x11", ":0", false, false}, Backend::xtest},
    {"X11IgnoresPortalAndUinput", {"", "x11", ":0", true, true}, Backend::xtest},
    {"X11WithoutSessionType", {"", "", ":1", false, true}, Backend::xtest},
    {"WaylandUsesThePortal", {"wayland-0", "wayland", ":0", true, true}, Backend::portal},
    {"WaylandDisplayAloneIsWayland", {"wayland-0", "x11", ":0", true, false}, Backend::portal},
    {"SessionTypeAloneIsWayland", {"", "wayland", ":0", true, false}, Backend::portal},
    // XWayland's XTEST would reach X11 windows only: never chosen on Wayland.
    {"WaylandWithoutPortalFallsBackToUinput", {"wayland-0", "wayland", ":0", false, true}, Backend::uinput},
    {"WaylandWithNeitherHasNone", {"wayland-0", "wayland", ":0", false, false}, Backend::none},
    {"NoDisplayAtAllUsesUinput", {"", "tty", "", false, true}, Backend::uinput},
    {"NoDisplayAndNoUinputHasNone", {"", "", "", true, false}, Backend::none},
};

class BackendChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(BackendChoiceTest, PicksTheBackendThatReachesTheWholeDesktop) {
    EXPECT_EQ(BackendChoice::choose(GetParam().environment), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Environments, BackendChoiceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return std::string(row.param.name);
                         });

// Sets an environment variable for the life of the object.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(BackendChoiceCurrent, ReadsTheSessionAndAsksForThePortalOnlyOnWayland) {
    int asked = 0;
    const auto portal = [&asked] {
        ++asked;
        return true;
    };
    {
        ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
        ScopedVariable type("XDG_SESSION_TYPE", "x11");
        ScopedVariable display("DISPLAY", ":7");
        const Environment environment = BackendChoice::current(portal);
        EXPECT_EQ(environment.x11Display, ":7");
        EXPECT_EQ(environment.sessionType, "x11");
        EXPECT_FALSE(environment.portalAnswers);
        EXPECT_EQ(asked, 0);
    }
    {
        ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-1");
        const Environment environment = BackendChoice::current(portal);
        EXPECT_EQ(environment.waylandDisplay, "wayland-1");
        EXPECT_TRUE(environment.portalAnswers);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(BackendChoice::current(nullptr).portalAnswers) << "no way to ask counts as no portal";
    }
}

}  // namespace
}  // namespace vantorel
