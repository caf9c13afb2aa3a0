#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/handshake_limiter.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {
namespace {

using Ids = std::vector<UUID>;

std::vector<UUID> freshIds(std::size_t count) {
    std::vector<UUID> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(UUID::random());
    return ids;
}

TEST(HandshakeLimiterTest, ThirdPendingConnectionFromOneAddressEvictsTheOldest) {
    HandshakeLimiter limiter;
    const auto ids = freshIds(5);
    EXPECT_EQ(limiter.accept(ids[0], "192.168.1.20", 0), Ids{});
    EXPECT_EQ(limiter.accept(ids[1], "192.168.1.20", 1), Ids{});
    EXPECT_EQ(limiter.accept(ids[2], "192.168.1.20", 2), Ids{ids[0]});
    EXPECT_EQ(limiter.accept(ids[3], "192.168.1.20", 3), Ids{ids[1]});
    // Addresses compare as exact strings and are counted apart.
    EXPECT_EQ(limiter.accept(ids[4], "192.168.1.21", 4), Ids{});
    EXPECT_EQ(limiter.expired(100), (Ids{ids[2], ids[3], ids[4]}));
}

TEST(HandshakeLimiterTest, NinthPendingConnectionEvictsTheOldestOverall) {
    HandshakeLimiter limiter;
    const auto ids = freshIds(10);
    for (std::size_t i = 0; i < HandshakeLimiter::maxTotal; ++i) {
        EXPECT_EQ(limiter.accept(ids[i], "10.0.0." + std::to_string(i), 0), Ids{});
    }
    EXPECT_EQ(limiter.accept(ids[8], "10.0.0.8", 1), Ids{ids[0]});
    EXPECT_EQ(limiter.accept(ids[9], "10.0.0.9", 2), Ids{ids[1]});
    EXPECT_EQ(limiter.expired(10).size(), HandshakeLimiter::maxTotal);
}

TEST(HandshakeLimiterTest, PerAddressEvictionComesBeforeTheTotalBound) {
    HandshakeLimiter limiter;
    const auto ids = freshIds(9);
    // Eight pending, the two for "a" being the 2nd and 5th accepted.
    const char* addresses[] = {"x", "a", "y", "z", "a", "v", "w", "u"};
    for (std::size_t i = 0; i < 8; ++i) limiter.accept(ids[i], addresses[i], 0);
    // A third from "a": its oldest goes first, after which the total fits again.
    EXPECT_EQ(limiter.accept(ids[8], "a", 1), Ids{ids[1]});
    EXPECT_EQ(limiter.expired(6).size(), 8u);
}

TEST(HandshakeLimiterTest, ConfirmedAndClosedConnectionsNoLongerCount) {
    HandshakeLimiter limiter;
    const auto ids = freshIds(5);
    limiter.accept(ids[0], "::1", 0);
    limiter.confirmed(ids[0]);
    limiter.accept(ids[1], "::1", 1);
    limiter.accept(ids[2], "::1", 2);
    // The established one is not evicted; only the pending ones are counted.
    EXPECT_EQ(limiter.accept(ids[3], "::1", 3), Ids{ids[1]});

    limiter.closed(ids[1]);  // already evicted: changes nothing
    limiter.closed(UUID::random());
    EXPECT_EQ(limiter.expired(100), (Ids{ids[2], ids[3]}));

    limiter.closed(ids[2]);
    EXPECT_EQ(limiter.accept(ids[4], "::1", 4), Ids{});
    EXPECT_EQ(limiter.expired(100), (Ids{ids[3], ids[4]}));
}

TEST(HandshakeLimiterTest, ExpiresAtExactlyTheDeadlineAndKeepsNamingUntilClosed) {
    HandshakeLimiter limiter;
    const auto ids = freshIds(2);
    limiter.accept(ids[0], "127.0.0.1", 100.0);
    limiter.accept(ids[1], "127.0.0.2", 101.0);

    EXPECT_EQ(limiter.expired(104.9), Ids{});
    EXPECT_EQ(limiter.expired(100.0 + HandshakeLimiter::deadline), Ids{ids[0]});
    EXPECT_EQ(limiter.expired(105.0), Ids{ids[0]});  // not removed by being named
    EXPECT_EQ(limiter.expired(106.0), (Ids{ids[0], ids[1]}));
    limiter.closed(ids[0]);
    EXPECT_EQ(limiter.expired(106.0), Ids{ids[1]});
}

}  // namespace
}  // namespace vantorel
