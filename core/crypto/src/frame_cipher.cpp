#include "vantorel/frame_cipher.hpp"

#include <algorithm>
#include <limits>

namespace vantorel {

namespace {

constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint64_t>::max();

// nonce = 00 00 00 00 || the counter bytes as they stand in the frame.
ChaCha20Poly1305::Nonce nonceOf(std::span<const std::uint8_t, FrameCipher::counterBytes> counter) {
    ChaCha20Poly1305::Nonce nonce{};
    std::copy(counter.begin(), counter.end(), nonce.begin() + 4);
    return nonce;
}

}  // namespace

FrameCipher::FrameCipher(const SymmetricKey& sendKey, const SymmetricKey& receiveKey)
    : sender_(sendKey), receiver_(receiveKey) {}

Bytes FrameCipher::seal(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() > maxPlaintextBytes) throw FrameError(FrameError::tooLarge);

    const std::lock_guard guard(lock_);
    if (sendCounter_ == kLastCounter) throw FrameError(FrameError::counterExhausted);

    Bytes frame(minFrameBytes + plaintext.size());
    const std::span<std::uint8_t> out(frame);
    for (std::size_t i = 0; i < counterBytes; ++i) {
        out[i] = static_cast<std::uint8_t>(sendCounter_ >> (8 * (counterBytes - 1 - i)));
    }
    sender_.seal(nonceOf(out.first<counterBytes>()), plaintext, {},
                 out.subspan(counterBytes, plaintext.size()), out.last<tagBytes>());
    ++sendCounter_;
    return frame;
}

Bytes FrameCipher::open(std::span<const std::uint8_t> frame) {
    if (frame.size() > maxFrameBytes) throw FrameError(FrameError::tooLarge);
    if (frame.size() < minFrameBytes) throw FrameError(FrameError::tooShort);

    const std::lock_guard guard(lock_);
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < counterBytes; ++i) counter = counter << 8 | frame[i];
    // Only the exact next counter: repeated, older and skipped-ahead frames alike.
    if (counter == kLastCounter || counter != receiveCounter_) throw FrameError(FrameError::replay);

    const std::size_t length = frame.size() - minFrameBytes;
    Bytes plaintext(length);
    if (!receiver_.open(nonceOf(frame.first<counterBytes>()), frame.subspan(counterBytes, length),
                        {}, frame.last<tagBytes>(), plaintext)) {
        throw FrameError(FrameError::authenticationFailed);
    }
    ++receiveCounter_;
    return plaintext;
}

void FrameCipher::setSendCounterForTesting(std::uint64_t counter) {
    const std::lock_guard guard(lock_);
    sendCounter_ = counter;
}

}  // namespace vantorel
