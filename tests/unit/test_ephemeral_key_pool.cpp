// The pool of ephemeral keys made ahead: each key handed out once, refilled by its own idle
// thread once the taker had its time, emptied when stopped, generating on the spot when empty;
// and a session that takes its handshake key from it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "vantorel/ephemeral_key_pool.hpp"
#include "vantorel/hello_ack.hpp"

namespace vantorel {
namespace {

// The ids of this process's threads named `name`.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ids.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
    }
    return ids;
}

// A key works when it agrees with another key from both sides.
bool agrees(const X25519PrivateKey& key) {
    const X25519PrivateKey other = X25519PrivateKey::generate();
    return key.sharedSecret(other.publicKey()) == other.sharedSecret(key.publicKey());
}

TEST(EphemeralKeyPool, EveryKeyLeavesOnceAndThePoolRefillsOnAnIdleThread) {
    EphemeralKeyPool pool(3);
    pool.start();
    std::set<X25519PublicKey::Raw> seen;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pool.waitUntilHolding(3));
        EXPECT_EQ(pool.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const X25519PrivateKey key = pool.take();
            EXPECT_TRUE(agrees(key));
            EXPECT_TRUE(seen.insert(key.publicKey().raw()).second) << "a key came out twice";
        }
    }
    EXPECT_EQ(seen.size(), 9u);

    // One refilling thread, scheduled only when nothing else wants the CPU.
    const auto refillers = threadsNamed("vantorel.keys");
    ASSERT_EQ(refillers.size(), 1u);
    EXPECT_EQ(::sched_getscheduler(refillers.front()), SCHED_IDLE);
}

// A take's replacement waits until the handshake that took the key has had the CPU to itself.
TEST(EphemeralKeyPool, TheReplacementIsMadeOnlyAfterTheRefillDelay) {
    using namespace std::chrono_literals;
    EphemeralKeyPool pool(2, 300ms);
    pool.start();
    ASSERT_TRUE(pool.waitUntilHolding(2));
    const auto taken = std::chrono::steady_clock::now();
    (void)pool.take();
    std::this_thread::sleep_for(50ms);
    // Nothing is made within the delay, however the machine is loaded: the thread waits on the clock.
    if (std::chrono::steady_clock::now() - taken < 300ms) {
        EXPECT_EQ(pool.size(), 1u);
    }
    EXPECT_TRUE(pool.waitUntilHolding(2));
    EXPECT_GE(std::chrono::steady_clock::now() - taken, 300ms);
}

TEST(EphemeralKeyPool, StopDropsTheKeysAndEndsTheThreadAndTakingStillWorks) {
    EphemeralKeyPool pool(2);
    pool.start();
    ASSERT_TRUE(pool.waitUntilHolding(2));
    const X25519PublicKey::Raw pooled = pool.take().publicKey().raw();
    pool.stop();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_TRUE(threadsNamed("vantorel.keys").empty());
    EXPECT_FALSE(pool.waitUntilHolding(1));  // stopped: returns at once, not filled

    // Empty: each take generates a new key, and nothing refills behind it.
    std::set<X25519PublicKey::Raw> fresh{pooled};
    for (int i = 0; i < 4; ++i) {
        const X25519PrivateKey key = pool.take();
        EXPECT_TRUE(agrees(key));
        EXPECT_TRUE(fresh.insert(key.publicKey().raw()).second);
    }
    EXPECT_EQ(pool.size(), 0u);

    // Started again, it fills again.
    pool.start();
    EXPECT_TRUE(pool.waitUntilHolding(2));
    pool.stop();
    EXPECT_EQ(pool.size(), 0u);
}

TEST(EphemeralKeyPool, ANeverStartedPoolGenerates) {
    EphemeralKeyPool pool;
    EXPECT_EQ(pool.size(), 0u);
    const X25519PrivateKey a = pool.take();
    const X25519PrivateKey b = pool.take();
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_TRUE(agrees(a));
}

using SessionKeySourceTest = testing::SessionTest;

// The session's hello-ack carries the key the source gave, and the handshake completes with it.
TEST_F(SessionKeySourceTest, TheHandshakeUsesTheKeyFromItsSource) {
    const X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    trustPhone(phoneKey, "Pixel");
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    int taken = 0;
    testing::Conversation c = connect(phoneKey, Hello::Mode::resume, "Pixel");
    c.session->setEphemeralKeySource([&] {
        ++taken;
        return ephemeral;
    });
    const Session::Actions answer = c.hello();
    ASSERT_EQ(answer.size(), 1u);
    const auto* text = answer.front().as<Outbound::SendText>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(HelloAck::decode(std::string_view(text->text)).e, ephemeral.publicKey().raw());
    EXPECT_TRUE(c.reveal(answer).empty());
    EXPECT_THAT(c.seen(c.confirm()),
                ::testing::ElementsAre("confirmed", testing::kConnected, "connected Pixel"));
    EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace vantorel
