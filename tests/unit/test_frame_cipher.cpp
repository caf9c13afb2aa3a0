// Frame layout, limits and counter rules of the frame cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/frame_cipher.hpp"

namespace vantorel {
namespace {

SymmetricKey keyOf(std::uint8_t fill) {
    SymmetricKey k;
    k.fill(fill);
    return k;
}

std::optional<FrameError::Kind> errorOf(auto&& call) {
    try {
        call();
    } catch (const FrameError& e) {
        return e.kind();
    }
    return std::nullopt;
}

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Frames computed by another ChaCha20-Poly1305 implementation (tests/unit/data/
// make_frame_vectors.py), under the key 80 81 ... 9f.
struct FrameVector {
    std::uint64_t counter;
    Bytes plaintext;
    std::string frame;  // hex
};

std::vector<FrameVector> frameVectors() {
    std::ifstream in(std::string(VANTOREL_TEST_DATA) + "/frame_vectors.txt");
    std::vector<FrameVector> vectors;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        std::string counter, plaintext, frame;
        fields >> counter >> plaintext >> frame;
        vectors.push_back({std::stoull(counter, nullptr, 16), plaintext == "-" ? Bytes{} : fromHex(plaintext), frame});
    }
    return vectors;
}

TEST(FrameCipherVectors, FramesAreTheBytesAnotherImplementationComputes) {
    const std::vector<FrameVector> vectors = frameVectors();
    ASSERT_EQ(vectors.size(), 6u) << "tests/unit/data/frame_vectors.txt missing or changed";
    SymmetricKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);

    for (const FrameVector& vector : vectors) {
        FrameCipher sender(key, key);
        sender.setSendCounterForTesting(vector.counter);
        EXPECT_EQ(toHex(sender.seal(vector.plaintext)), vector.frame) << std::hex << vector.counter;
    }
    // And they open, in counter order, for a receiver of the same key.
    for (const Bytes& plaintext : {vectors[0].plaintext, vectors[1].plaintext}) {
        FrameCipher receiver(key, key);
        for (const FrameVector& vector : vectors) {
            if (vector.plaintext != plaintext || vector.counter > 1) continue;
            EXPECT_EQ(receiver.open(fromHex(vector.frame)), plaintext) << vector.counter;
        }
    }
}

// A desktop cipher and the phone cipher of the same session keys.
class FrameCipherTest : public ::testing::Test {
protected:
    SymmetricKey i2r = keyOf(0x11);
    SymmetricKey r2i = keyOf(0x22);
    FrameCipher mac{r2i, i2r};
    FrameCipher phone{i2r, r2i};
};

TEST_F(FrameCipherTest, FramesCarryTheBigEndianCounterAndOpenOnTheOtherSide) {
    const Bytes first = phone.seal(asBytes("hello"));
    const Bytes second = phone.seal(asBytes("world"));
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Bytes(8, 0x00));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(first.size(), 5U + 24U);
    EXPECT_EQ(mac.open(first), bytesOf("hello"));
    EXPECT_EQ(mac.open(second), bytesOf("world"));

    // The other direction has its own key and its own counter.
    const Bytes reply = mac.seal(asBytes("ack"));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), Bytes(8, 0x00));
    EXPECT_EQ(phone.open(reply), bytesOf("ack"));
}

TEST_F(FrameCipherTest, ACipherCannotOpenItsOwnFrames) {
    const Bytes frame = mac.seal(asBytes("x"));
    EXPECT_EQ(errorOf([&] { mac.open(frame); }), FrameError::authenticationFailed);
    EXPECT_EQ(phone.open(frame), bytesOf("x"));
}

TEST_F(FrameCipherTest, SizeLimits) {
    const Bytes empty = phone.seal({});
    EXPECT_EQ(empty.size(), FrameCipher::minFrameBytes);
    EXPECT_EQ(mac.open(empty), Bytes{});

    const Bytes largest(FrameCipher::maxPlaintextBytes, 0x5A);
    const Bytes frame = phone.seal(largest);
    EXPECT_EQ(frame.size(), FrameCipher::maxFrameBytes);
    EXPECT_EQ(mac.open(frame), largest);

    const Bytes tooLarge(FrameCipher::maxPlaintextBytes + 1, 0x5A);
    EXPECT_EQ(errorOf([&] { phone.seal(tooLarge); }), FrameError::tooLarge);
    EXPECT_EQ(errorOf([&] { mac.open(Bytes(FrameCipher::maxFrameBytes + 1)); }),
              FrameError::tooLarge);
    EXPECT_EQ(errorOf([&] { mac.open(Bytes(FrameCipher::minFrameBytes - 1)); }),
              FrameError::tooShort);

    // None of the refusals moved a counter.
    EXPECT_EQ(mac.open(phone.seal(asBytes("next"))), bytesOf("next"));
}

TEST_F(FrameCipherTest, OnlyTheExactNextCounterOpens) {
    const Bytes f0 = phone.seal(asBytes("zero"));
    const Bytes f1 = phone.seal(asBytes("one"));

    EXPECT_EQ(errorOf([&] { mac.open(f1); }), FrameError::replay);  // skips ahead
    EXPECT_EQ(mac.open(f0), bytesOf("zero"));
    EXPECT_EQ(errorOf([&] { mac.open(f0); }), FrameError::replay);  // repeated
    EXPECT_EQ(mac.open(f1), bytesOf("one"));
    EXPECT_EQ(errorOf([&] { mac.open(f0); }), FrameError::replay);  // older

    Bytes allFF = phone.seal(asBytes("two"));
    std::fill(allFF.begin(), allFF.begin() + 8, 0xFF);
    EXPECT_EQ(errorOf([&] { mac.open(allFF); }), FrameError::replay);
}

TEST_F(FrameCipherTest, AnyFlippedBitFailsAndTheUntouchedFrameStillOpens) {
    const Bytes frame = phone.seal(asBytes("pointer move"));
    const std::size_t tagStart = frame.size() - 16;
    struct Flip {
        const char* where;
        std::size_t byte;
    };
    const Flip flips[] = {{"first ciphertext byte", 8},
                          {"last ciphertext byte", tagStart - 1},
                          {"first tag byte", tagStart},
                          {"last tag byte", frame.size() - 1}};
    for (const Flip& f : flips) {
        for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Bytes bad = frame;
            bad[f.byte] ^= bit;
            EXPECT_EQ(errorOf([&] { mac.open(bad); }), FrameError::authenticationFailed)
                << f.where;
        }
    }
    Bytes truncated(frame.begin(), frame.end() - 1);
    EXPECT_EQ(errorOf([&] { mac.open(truncated); }), FrameError::authenticationFailed);
    EXPECT_EQ(mac.open(frame), bytesOf("pointer move"));
}

// The expected tag is handed to the cipher with each frame's nonce; a wrong one must fail on
// every frame of a session, not only the first, and leave the counter for the genuine frame.
TEST_F(FrameCipherTest, ATamperedTagIsRefusedAndTheCounterDoesNotMove) {
    Bytes previousTag(16, 0x00);
    for (int n = 0; n < 3; ++n) {
        const Bytes frame = phone.seal(asBytes("move " + std::to_string(n)));
        const std::size_t tagStart = frame.size() - 16;
        std::vector<std::pair<std::string, Bytes>> forgeries;
        for (std::size_t i = 0; i < 16; ++i) {
            Bytes bad = frame;
            bad[tagStart + i] ^= 0x01;
            forgeries.emplace_back("tag byte " + std::to_string(i), bad);
        }
        Bytes zeroTag = frame;
        std::fill(zeroTag.begin() + static_cast<std::ptrdiff_t>(tagStart), zeroTag.end(), 0x00);
        forgeries.emplace_back("all-zero tag", zeroTag);
        Bytes staleTag = frame;
        std::copy(previousTag.begin(), previousTag.end(), staleTag.begin() + static_cast<std::ptrdiff_t>(tagStart));
        forgeries.emplace_back("the previous frame's tag", staleTag);
        for (const auto& [what, bad] : forgeries)
            EXPECT_EQ(errorOf([&] { mac.open(bad); }), FrameError::authenticationFailed) << what << ", frame " << n;
        EXPECT_EQ(mac.open(frame), bytesOf("move " + std::to_string(n)));
        previousTag.assign(frame.begin() + static_cast<std::ptrdiff_t>(tagStart), frame.end());
    }
}

TEST_F(FrameCipherTest, CounterBytesAreBoundThroughTheNonce) {
    // Frame 1 relabelled as frame 0 passes the counter test but not the tag.
    (void)phone.seal(asBytes("zero"));
    Bytes relabelled = phone.seal(asBytes("one"));
    relabelled[7] = 0x00;
    EXPECT_EQ(errorOf([&] { mac.open(relabelled); }), FrameError::authenticationFailed);
}

TEST_F(FrameCipherTest, LastCounterIsNeverSent) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    phone.setSendCounterForTesting(kMax - 1);
    const Bytes last = phone.seal(asBytes("last"));
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 8),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(errorOf([&] { phone.seal(asBytes("more")); }), FrameError::counterExhausted);
    }
}

TEST_F(FrameCipherTest, ConcurrentSealsNeverShareACounter) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kFramesEach = 250;
    std::vector<std::vector<Bytes>> sealed(kThreads);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = 0; i < kFramesEach; ++i) {
                    sealed[t].push_back(phone.seal(asBytes("m")));
                }
            });
        }
    }
    std::map<Bytes, Bytes> byCounter;
    for (const auto& frames : sealed) {
        for (const Bytes& f : frames) byCounter.emplace(Bytes(f.begin(), f.begin() + 8), f);
    }
    ASSERT_EQ(byCounter.size(), kThreads * kFramesEach);
    for (const auto& [counter, frame] : byCounter) EXPECT_EQ(mac.open(frame), bytesOf("m"));
}

}  // namespace
}  // namespace vantorel
