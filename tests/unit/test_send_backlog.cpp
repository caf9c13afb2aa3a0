#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vantorel/send_backlog.hpp"

namespace vantorel {
namespace {

constexpr std::int64_t kMiB = 1048576;

TEST(SendBacklogTest, MessageBoundStopsThe257thMessage) {
    SendBacklog backlog(kMiB, 256);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(backlog.reserve(10)) << i;
    EXPECT_FALSE(backlog.reserve(0));
    EXPECT_EQ(backlog.messages(), 256);
    EXPECT_EQ(backlog.bytes(), 2560);

    backlog.completed(10);
    EXPECT_TRUE(backlog.reserve(10));
}

TEST(SendBacklogTest, ByteBoundIsInclusiveAndARefusalChangesNothing) {
    SendBacklog backlog(kMiB, 256);
    EXPECT_FALSE(backlog.reserve(kMiB + 1));  // a single oversized message never fits
    EXPECT_EQ(backlog.messages(), 0);
    EXPECT_EQ(backlog.bytes(), 0);

    EXPECT_TRUE(backlog.reserve(kMiB - 100));
    EXPECT_FALSE(backlog.reserve(101));
    EXPECT_TRUE(backlog.reserve(100));
    EXPECT_EQ(backlog.bytes(), kMiB);
    EXPECT_EQ(backlog.messages(), 2);
    EXPECT_FALSE(backlog.reserve(std::numeric_limits<std::size_t>::max()));  // no overflow
    EXPECT_EQ(backlog.bytes(), kMiB);
}

TEST(SendBacklogTest, CompletionsNeverGoBelowZero) {
    SendBacklog backlog(kMiB, 256);
    ASSERT_TRUE(backlog.reserve(300));
    ASSERT_TRUE(backlog.reserve(200));
    backlog.completed(300);
    EXPECT_EQ(backlog.messages(), 1);
    EXPECT_EQ(backlog.bytes(), 200);

    backlog.completed(500);
    EXPECT_EQ(backlog.messages(), 0);
    EXPECT_EQ(backlog.bytes(), 0);
    backlog.completed(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(backlog.messages(), 0);
    EXPECT_EQ(backlog.bytes(), 0);
}

}  // namespace
}  // namespace vantorel
