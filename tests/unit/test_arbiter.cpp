#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "vantorel/arbiter.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {
namespace {

using Admission = Arbiter::Admission;
using PairingAdmission = Arbiter::PairingAdmission;

// An arbiter on a clock the test moves by hand.
class ArbiterTest : public ::testing::Test {
  protected:
    double clock = 1000.0;
    Arbiter arbiter{[this] { return clock; }};

    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const std::vector<std::uint8_t> keyA = std::vector<std::uint8_t>(32, 0xA1);
    const std::vector<std::uint8_t> keyB = std::vector<std::uint8_t>(32, 0xB2);

    Arbiter::PairingToken admitPairing() {
        const PairingAdmission admission = arbiter.beginPairing();
        EXPECT_EQ(admission.kind, PairingAdmission::Kind::admit);
        return admission.token;
    }
};

TEST_F(ArbiterTest, SamePhoneOnANewSessionReplacesTheOldOne) {
    EXPECT_EQ(arbiter.requestActive(first, "phone-1", "Ann"), Admission::admit());
    EXPECT_EQ(arbiter.requestActive(first, "phone-1", "Ann again"), Admission::admit());
    EXPECT_EQ(arbiter.requestActive(second, "phone-1", "Ann"), Admission::replaced(first));

    // The displaced session cannot free its successor's slot.
    arbiter.release(first);
    EXPECT_EQ(arbiter.requestActive(UUID::random(), "phone-2", "Bob"), Admission::busy("Ann"));
    arbiter.release(second);
    EXPECT_EQ(arbiter.requestActive(UUID::random(), "phone-2", "Bob"), Admission::admit());
}

TEST_F(ArbiterTest, AnotherPhoneFindsTheSlotBusyAndCanTakeItOver) {
    ASSERT_EQ(arbiter.requestActive(first, "phone-1", "Ann"), Admission::admit());
    EXPECT_EQ(arbiter.requestActive(second, "phone-2", "Bob"), Admission::busy("Ann"));
    // Busy left the slot as it was: Ann's session still holds it under her latest name.
    EXPECT_EQ(arbiter.requestActive(first, "phone-1", "Ann"), Admission::admit());

    EXPECT_EQ(arbiter.takeover(second, "phone-2", "Bob"), first);
    EXPECT_EQ(arbiter.takeover(second, "phone-2", "Bob"), std::nullopt);  // already holds it
    EXPECT_EQ(arbiter.requestActive(first, "phone-1", "Ann"), Admission::busy("Bob"));
}

TEST_F(ArbiterTest, TakeoverOfAnEmptySlotKicksNobody) {
    EXPECT_EQ(arbiter.takeover(first, "phone-1", "Ann"), std::nullopt);
    EXPECT_EQ(arbiter.requestActive(second, "phone-2", "Bob"), Admission::busy("Ann"));
}

TEST_F(ArbiterTest, OnePairingAtATimeAndOnlyItsOwnTokenEndsIt) {
    const Arbiter::PairingToken token = admitPairing();
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::busyPairing());

    arbiter.endPairing(Arbiter::PairingToken{UUID::random()});
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::busyPairing());

    arbiter.endPairing(token);
    const Arbiter::PairingToken next = admitPairing();
    EXPECT_NE(next, token);
}

TEST_F(ArbiterTest, PairingBudgetSlidesWithExactlySixtySecondWindow) {
    // Ten starts, one second apart, each ended before the next.
    const double firstStart = clock;
    for (std::size_t i = 0; i < Arbiter::pairingBudget; ++i) {
        arbiter.endPairing(admitPairing());
        clock += 1.0;
    }
    clock = firstStart + 59.999;
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::pairingLimited());
    // A refused start is not counted, and a busy slot is refused before anything is pruned.
    clock = firstStart + 60.0;  // the oldest start is now exactly one window old
    const Arbiter::PairingToken token = admitPairing();
    clock = firstStart + 1000.0;
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::busyPairing());
    arbiter.endPairing(token);

    // Everything has aged out: a fresh budget of ten, and the eleventh is limited again.
    for (std::size_t i = 0; i < Arbiter::pairingBudget; ++i) arbiter.endPairing(admitPairing());
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::pairingLimited());
}

TEST_F(ArbiterTest, BusyPairingAddsNoTimestamp) {
    const Arbiter::PairingToken held = admitPairing();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::busyPairing());
    arbiter.endPairing(held);
    // Only the one admitted start counts: nine more fit in the window.
    for (std::size_t i = 1; i < Arbiter::pairingBudget; ++i) arbiter.endPairing(admitPairing());
    EXPECT_EQ(arbiter.beginPairing(), PairingAdmission::pairingLimited());
}

TEST_F(ArbiterTest, ThreeDenialsBlockTheKeyForExactlySixtySeconds) {
    arbiter.recordDenial(keyA);
    clock += 10;
    arbiter.recordDenial(keyA);
    EXPECT_TRUE(arbiter.canRequestPairing(keyA));
    clock += 10;
    const double blockedAt = clock;
    arbiter.recordDenial(keyA);

    EXPECT_FALSE(arbiter.canRequestPairing(keyA));
    EXPECT_TRUE(arbiter.canRequestPairing(keyB));  // keys are blocked one by one
    clock = blockedAt + 59.999;
    EXPECT_FALSE(arbiter.canRequestPairing(keyA));
    clock = blockedAt + 60.0;
    EXPECT_TRUE(arbiter.canRequestPairing(keyA));

    // The count started from zero with the block: two more denials do not block again.
    arbiter.recordDenial(keyA);
    arbiter.recordDenial(keyA);
    EXPECT_TRUE(arbiter.canRequestPairing(keyA));
    arbiter.recordDenial(keyA);
    EXPECT_FALSE(arbiter.canRequestPairing(keyA));
}

TEST_F(ArbiterTest, OnlyDenialsYoungerThanTheWindowCount) {
    arbiter.recordDenial(keyA);
    clock += 30;
    arbiter.recordDenial(keyA);
    clock += 30;  // the first denial is now exactly 60 seconds old and no longer counts
    arbiter.recordDenial(keyA);
    EXPECT_TRUE(arbiter.canRequestPairing(keyA));
    clock += 1;
    arbiter.recordDenial(keyA);
    EXPECT_FALSE(arbiter.canRequestPairing(keyA));
}

TEST_F(ArbiterTest, KeysCompareByteForByte) {
    std::vector<std::uint8_t> almostA = keyA;
    almostA.back() ^= 0x01;
    for (int i = 0; i < 3; ++i) arbiter.recordDenial(keyA);
    EXPECT_FALSE(arbiter.canRequestPairing(keyA));
    EXPECT_TRUE(arbiter.canRequestPairing(almostA));
    EXPECT_TRUE(arbiter.canRequestPairing(std::vector<std::uint8_t>(keyA.begin(), keyA.end() - 1)));
}

TEST(UUIDTest, RandomIdsAreVersionFourAndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID id = UUID::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(id).second);
    }
    EXPECT_TRUE(UUID().isNil());
}

TEST(UUIDTest, PrintsUpperCaseAndReadsBothCases) {
    const UUID id(UUID::Bytes{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14,
                              0x17, 0x40, 0x00});
    EXPECT_EQ(id.uuidString(), "123E4567-E89B-12D3-A456-426614174000");
    EXPECT_EQ(UUID::fromString("123e4567-e89b-12d3-a456-426614174000"), id);
    EXPECT_EQ(UUID::fromString(id.uuidString()), id);

    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                            "123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456_426614174000",
                            "g23e4567-e89b-12d3-a456-426614174000"}) {
        EXPECT_EQ(UUID::fromString(bad), std::nullopt) << bad;
    }

    std::set<UUID> ordered{UUID(UUID::Bytes{2}), UUID(UUID::Bytes{1}), UUID()};
    EXPECT_EQ(*ordered.begin(), UUID());
}

}  // namespace
}  // namespace vantorel
