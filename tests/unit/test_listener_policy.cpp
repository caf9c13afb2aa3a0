#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "vantorel/listener_policy.hpp"

namespace vantorel {
namespace {

using Failure = NWListenerStateLike::Failure;
using State = NWListenerStateLike;

struct PolicyCase {
    const char* name;
    State state;
    std::optional<std::uint16_t> port;
    int consecutiveFailures;
    ListenerAction expected;
};

const PolicyCase kPolicyCases[] = {
    {"ReadyDoesNothing", State::ready(), 8765, 3, ListenerAction::none()},
    {"SetupDoesNothing", State::setup(), 8765, 0, ListenerAction::none()},
    {"CancelledDoesNothing", State::cancelled(), std::nullopt, 7, ListenerAction::none()},
    {"DefaultPortTakenFallsBack", State::failed(Failure::addressInUse()), 8765, 0,
     ListenerAction::fallbackToAnyPort()},
    {"DefaultPortTakenFallsBackAtAnyCount", State::failed(Failure::addressInUse()), 8765, 9,
     ListenerAction::fallbackToAnyPort()},
    {"WaitingOnTakenDefaultPortFallsBack", State::waiting(Failure::addressInUse()), 8765, 2,
     ListenerAction::fallbackToAnyPort()},
    {"TakenWithSystemChosenPortRetries", State::failed(Failure::addressInUse()), std::nullopt, 0,
     ListenerAction::restart(1.0)},
    {"TakenOtherPortBacksOff", State::failed(Failure::addressInUse()), 9000, 2, ListenerAction::restart(4.0)},
    {"OtherFailureOnDefaultPortRetries", State::waiting(Failure::other("no network")), 8765, 0,
     ListenerAction::restart(1.0)},
    {"CountOneWaitsTwo", State::failed(Failure::other("x")), 8765, 1, ListenerAction::restart(2.0)},
    {"CountThreeWaitsEight", State::failed(Failure::other("x")), 8765, 3, ListenerAction::restart(8.0)},
    {"CountFourWaitsSixteen", State::failed(Failure::other("x")), std::nullopt, 4,
     ListenerAction::restart(16.0)},
    {"CountFiveIsCapped", State::failed(Failure::other("x")), std::nullopt, 5, ListenerAction::restart(30.0)},
    {"CountFiftyIsCapped", State::waiting(Failure::other("x")), 8765, 50, ListenerAction::restart(30.0)},
    {"HugeCountIsCapped", State::waiting(Failure::other("x")), 8765, 2147483647,
     ListenerAction::restart(30.0)},
    {"NegativeCountCountsAsZero", State::failed(Failure::other("x")), 8765, -2, ListenerAction::restart(1.0)},
};

class ListenerPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ListenerPolicyTest, NextAction) {
    const PolicyCase& c = GetParam();
    EXPECT_EQ(ListenerPolicy::nextAction(c.state, c.port, c.consecutiveFailures), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ListenerPolicyWake, OnlyAReadyListenerIsLeftAlone) {
    EXPECT_TRUE(ListenerPolicy::shouldRestartOnWake(std::nullopt));
    EXPECT_TRUE(ListenerPolicy::shouldRestartOnWake(State::waiting(Failure::other("x"))));
    EXPECT_TRUE(ListenerPolicy::shouldRestartOnWake(State::failed(Failure::addressInUse())));
    EXPECT_TRUE(ListenerPolicy::shouldRestartOnWake(State::setup()));
    EXPECT_TRUE(ListenerPolicy::shouldRestartOnWake(State::cancelled()));
    EXPECT_FALSE(ListenerPolicy::shouldRestartOnWake(State::ready()));
}

TEST(ListenerPolicyFailure, OnlyAddressInUseMapsToAddressInUse) {
    EXPECT_EQ(ListenerPolicy::failure(std::error_code(EADDRINUSE, std::system_category())),
              Failure::addressInUse());
    EXPECT_EQ(ListenerPolicy::failure(std::make_error_code(std::errc::address_in_use)),
              Failure::addressInUse());

    for (const int code : {EACCES, EADDRNOTAVAIL, ENETDOWN, 48}) {
        const std::error_code error(code, std::system_category());
        if (code == EADDRINUSE) continue;  // 48 is EADDRINUSE only on macOS
        const Failure mapped = ListenerPolicy::failure(error);
        EXPECT_EQ(mapped, Failure::other(error.message())) << code;
    }
}

TEST(ListenerPolicyFailure, ValuesCompareWithTheirPayload) {
    EXPECT_EQ(Failure::other("a"), Failure::other("a"));
    EXPECT_NE(Failure::other("a"), Failure::other("b"));
    EXPECT_NE(State::waiting(Failure::addressInUse()), State::failed(Failure::addressInUse()));
    EXPECT_NE(ListenerAction::restart(1.0), ListenerAction::restart(2.0));
    EXPECT_NE(ListenerAction::restart(0.0), ListenerAction::none());
}

}  // namespace
}  // namespace vantorel
