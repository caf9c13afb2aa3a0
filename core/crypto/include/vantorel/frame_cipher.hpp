#pragma once

// The encrypted frame of every message after the handshake:
//   counter (8 bytes, big-endian) || ciphertext (as long as the plaintext) || tag (16 bytes)
// sealed with ChaCha20-Poly1305 under the direction's key, nonce 00 00 00 00 || counter, and no
// additional data. Each direction counts from 0 and accepts only the exact next counter.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>

#include "vantorel/bytes.hpp"
#include "vantorel/chacha20_poly1305.hpp"

namespace vantorel {

class FrameError : public std::exception {
public:
    enum class Kind {
        tooLarge,
        tooShort,
        replay,
        authenticationFailed,
        counterExhausted,
    };
    static constexpr Kind tooLarge = Kind::tooLarge;
    static constexpr Kind tooShort = Kind::tooShort;
    static constexpr Kind replay = Kind::replay;
    static constexpr Kind authenticationFailed = Kind::authenticationFailed;
    static constexpr Kind counterExhausted = Kind::counterExhausted;

    explicit FrameError(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "vantorel::FrameError"; }

    friend bool operator==(const FrameError& a, const FrameError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

// One per session, shared by reference. Every seal and open holds the lock for its counter test,
// its cryptography and its counter step, so a counter value is never used twice. A failed seal
// or open leaves both counters where they were.
class FrameCipher {
public:
    static constexpr std::size_t counterBytes = 8;
    static constexpr std::size_t tagBytes = ChaCha20Poly1305::tagBytes;
    static constexpr std::size_t maxFrameBytes = 65536;
    static constexpr std::size_t maxPlaintextBytes = maxFrameBytes - counterBytes - tagBytes;
    static constexpr std::size_t minFrameBytes = counterBytes + tagBytes;

    // Desktop: send = responderToInitiator, receive = initiatorToResponder; the phone swaps them.
    FrameCipher(const SymmetricKey& sendKey, const SymmetricKey& receiveKey);
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    // Throws FrameError::tooLarge above maxPlaintextBytes, FrameError::counterExhausted once
    // 2^64 - 2 has been sent, or CryptoError if the primitive fails.
    Bytes seal(std::span<const std::uint8_t> plaintext);

    // Throws FrameError::tooLarge above maxFrameBytes, tooShort below 24 bytes, replay for any
    // counter but the expected one, authenticationFailed when the frame does not verify.
    Bytes open(std::span<const std::uint8_t> frame);

    // Intended for tests only: reaching the last counter by sealing would take forever.
    void setSendCounterForTesting(std::uint64_t counter);

private:
    std::mutex lock_;
    ChaCha20Poly1305 sender_;
    ChaCha20Poly1305 receiver_;
    std::uint64_t sendCounter_ = 0;
    std::uint64_t receiveCounter_ = 0;
};

}  // namespace vantorel

template <>
struct std::hash<vantorel::FrameError> {
    std::size_t operator()(const vantorel::FrameError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
