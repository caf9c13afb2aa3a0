#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/phone_announcer.hpp"

namespace vantorel {
namespace {

using Kind = PhoneAnnouncement::Kind;

// One step of a story: at `time`, phone `device` takes control (`connect`) or leaves; what the
// announcer says about it.
struct Step {
    double time;
    bool connect;
    const char* device;
    bool paired = false;
    std::optional<PhoneAnnouncement> said = std::nullopt;
};

struct Story {
    const char* name;
    std::vector<Step> steps;
};

const PhoneAnnouncement kAnnaBack{Kind::connected, "anna", ""};

const Story kStories[] = {
    {"FirstArrivalIsAnnounced", {{0, true, "anna", false, kAnnaBack}}},
    {"BackWithinTenMinutesOfLeavingIsQuiet",
     {{0, true, "anna", false, kAnnaBack}, {100, false, "anna"}, {699.9, true, "anna"}}},
    {"TheAwayTimeCountsFromTheEndOfTheSession",
     {{0, true, "anna", false, kAnnaBack}, {5000, false, "anna"}, {5599, true, "anna"}}},
    {"BackAfterTenMinutesIsAnnounced",
     {{0, true, "anna", false, kAnnaBack}, {100, false, "anna"}, {700, true, "anna", false, kAnnaBack}}},
    {"TheSamePhoneOnANewConnectionIsQuiet", {{0, true, "anna", false, kAnnaBack}, {2000, true, "anna"}}},
    {"APairingIsAlwaysAnnounced",
     {{0, true, "anna", true, PhoneAnnouncement{Kind::paired, "anna", ""}},
      {10, false, "anna"},
      {20, true, "anna", true, PhoneAnnouncement{Kind::paired, "anna", ""}}}},
    {"ATakeoverIsAnnouncedAndEndsTheOtherPhonesSession",
     {{0, true, "anna", false, kAnnaBack},
      {1000, true, "ben", false, PhoneAnnouncement{Kind::tookOver, "ben", "anna"}},
      // anna's session ended at 1000, not at 0: back five minutes later is quiet.
      {1300, true, "anna", false, PhoneAnnouncement{Kind::tookOver, "anna", "ben"}},
      {1400, false, "anna"},
      {1500, true, "anna"}}},
    {"APairingThatTakesOverSaysPaired",
     {{0, true, "anna", false, kAnnaBack},
      {10, true, "ben", true, PhoneAnnouncement{Kind::paired, "ben", ""}}}},
};

class PhoneAnnouncerTest : public ::testing::TestWithParam<Story> {};

TEST_P(PhoneAnnouncerTest, Says) {
    double now = 0;
    PhoneAnnouncer announcer([&] { return now; });
    for (const auto& step : GetParam().steps) {
        now = step.time;
        const std::string device = step.device;
        if (!step.connect) {
            announcer.disconnected(device);
            continue;
        }
        EXPECT_EQ(announcer.connected(device, device, step.paired), step.said) << "at " << step.time;
    }
}

INSTANTIATE_TEST_SUITE_P(Stories, PhoneAnnouncerTest, ::testing::ValuesIn(kStories),
                         [](const ::testing::TestParamInfo<Story>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace vantorel
