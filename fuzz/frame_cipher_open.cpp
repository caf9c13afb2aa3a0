// FrameCipher::open against a model of what it must answer. The input is a list of steps: frames
// of raw bytes, frames the peer sealed (delivered, held back, replayed, altered, cut or padded),
// and frames sealed in the wrong direction. Every step's outcome is predicted from the frame's
// size and counter alone, and a frame that opens gives back exactly what was sealed.
#include <optional>

#include "fuzz_support.hpp"
#include "vantorel/frame_cipher.hpp"

using namespace vantorel;

namespace {

constexpr SymmetricKey kPhoneToDesktop = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a,
                                          0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                          0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};
constexpr SymmetricKey kDesktopToPhone = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
                                          0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5,
                                          0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
constexpr std::size_t kMaxSteps = 48;
// Frames kept for replays; sent_[k] holds the frame of counter k.
constexpr std::size_t kKept = 16;

struct Sealed {
    Bytes frame;
    Bytes plaintext;
};

std::uint64_t counterOf(std::span<const std::uint8_t> frame) {
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < FrameCipher::counterBytes; ++i) c = c << 8 | frame[i];
    return c;
}

class Harness {
  public:
    Harness() { sent_.reserve(kKept); }

    // Opens `frame` on the desktop side; `authentic` names what was sealed into it, if it is a
    // frame the phone sealed and nobody changed.
    void deliver(std::span<const std::uint8_t> frame, const Sealed* authentic) {
        std::optional<FrameError::Kind> expected;
        if (frame.size() > FrameCipher::maxFrameBytes) {
            expected = FrameError::tooLarge;
        } else if (frame.size() < FrameCipher::minFrameBytes) {
            expected = FrameError::tooShort;
        } else if (counterOf(frame) != received_) {
            expected = FrameError::replay;
        } else if (authentic == nullptr) {
            expected = FrameError::authenticationFailed;
        }

        Bytes plaintext;
        try {
            plaintext = desktop_.open(frame);
        } catch (const FrameError& e) {
            FUZZ_CHECK(expected.has_value() && e.kind() == *expected);
            return;
        }
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(plaintext == authentic->plaintext);
        ++received_;
    }

    void run(fuzz::Input& in) {
        for (std::size_t step = 0; step < kMaxSteps && !in.empty(); ++step) {
            switch (in.byte() % 9) {
                case 0: {  // raw bytes off the network
                    const auto raw = in.sized();
                    deliver(raw, nullptr);
                    break;
                }
                case 1:  // the peer seals and the frame arrives
                    if (const Sealed* s = seal(in.sized())) deliver(s->frame, s);
                    break;
                case 2:  // the peer seals and the frame is held back (lost or delayed)
                    seal(in.sized());
                    break;
                case 3: {  // an earlier frame arrives (again, or late)
                    if (sent_.empty()) break;
                    const Sealed& s = sent_[in.u16() % sent_.size()];
                    deliver(s.frame, &s);
                    break;
                }
                case 4: {  // an earlier frame with one bit flipped
                    if (sent_.empty()) break;
                    const Sealed& s = sent_[in.u16() % sent_.size()];
                    Bytes frame = s.frame;
                    const std::size_t bit = in.u16() % (frame.size() * 8);
                    frame[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                    deliver(frame, nullptr);
                    break;
                }
                case 5: {  // an earlier frame cut short or with bytes added
                    if (sent_.empty()) break;
                    const Sealed& s = sent_[in.u16() % sent_.size()];
                    Bytes frame = s.frame;
                    const std::uint8_t how = in.byte();
                    if (how & 1) {
                        // At least one byte, so the frame is never the authentic one.
                        const std::size_t cut = std::max<std::size_t>(1, how >> 1);
                        frame.resize(frame.size() - std::min(frame.size(), cut));
                    } else {
                        const auto extra = in.sized();
                        frame.insert(frame.end(), extra.begin(), extra.end());
                        if (extra.empty()) frame.push_back(how);
                    }
                    deliver(frame, nullptr);
                    break;
                }
                case 6: {  // a frame around the size limit
                    const std::size_t size = FrameCipher::maxFrameBytes - 2 + in.byte() % 5;
                    if (in.byte() & 1) {
                        const Bytes plaintext(size - FrameCipher::minFrameBytes, 0x5a);
                        if (const Sealed* s = seal(plaintext)) deliver(s->frame, s);
                    } else {
                        Bytes frame(size, in.byte());
                        deliver(frame, nullptr);
                    }
                    break;
                }
                case 7: {  // the desktop's own frame reflected back to it
                    const auto plaintext = in.sized();
                    const Bytes frame = desktop_.seal(plaintext);
                    FUZZ_CHECK(frame.size() == plaintext.size() + FrameCipher::minFrameBytes);
                    FUZZ_CHECK(counterOf(frame) == desktopSent_++);
                    deliver(frame, nullptr);
                    break;
                }
                case 8: {  // the phone reads what the desktop sealed
                    const auto plaintext = in.sized();
                    const Bytes frame = desktop_.seal(plaintext);
                    ++desktopSent_;
                    if (desktopSent_ - 1 == phoneReceived_) {
                        FUZZ_CHECK(phone_.open(frame) == Bytes(plaintext.begin(), plaintext.end()));
                        ++phoneReceived_;
                    }
                    break;
                }
            }
        }
        // Whatever happened, the frame the desktop expects next still opens: a fresh one when
        // nothing is held back, else the held-back one with the expected counter.
        const std::uint64_t before = received_;
        if (phoneSent_ == received_) {
            if (const Sealed* s = seal(Bytes{'o', 'k'})) deliver(s->frame, s);
            FUZZ_CHECK(received_ == before + 1);
        } else if (received_ < sent_.size()) {
            deliver(sent_[received_].frame, &sent_[received_]);
            FUZZ_CHECK(received_ == before + 1);
        }
    }

  private:
    // The phone seals; nullptr when the plaintext is too large, which seal must refuse.
    const Sealed* seal(std::span<const std::uint8_t> plaintext) {
        Bytes frame;
        try {
            frame = phone_.seal(plaintext);
        } catch (const FrameError& e) {
            FUZZ_CHECK(e.kind() == FrameError::tooLarge && plaintext.size() > FrameCipher::maxPlaintextBytes);
            return nullptr;
        }
        FUZZ_CHECK(plaintext.size() <= FrameCipher::maxPlaintextBytes);
        FUZZ_CHECK(frame.size() == plaintext.size() + FrameCipher::minFrameBytes);
        FUZZ_CHECK(counterOf(frame) == phoneSent_++);
        if (sent_.size() < kKept) {
            sent_.push_back({std::move(frame), Bytes(plaintext.begin(), plaintext.end())});
            return &sent_.back();
        }
        scratch_ = {std::move(frame), Bytes(plaintext.begin(), plaintext.end())};
        return &scratch_;
    }

    FrameCipher phone_{kPhoneToDesktop, kDesktopToPhone};
    FrameCipher desktop_{kDesktopToPhone, kPhoneToDesktop};
    std::uint64_t phoneSent_ = 0;
    std::uint64_t received_ = 0;  // the desktop's model: frames opened so far
    std::uint64_t desktopSent_ = 0;
    std::uint64_t phoneReceived_ = 0;
    std::vector<Sealed> sent_;
    Sealed scratch_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in({data, size});
    Harness harness;
    harness.run(in);
    return 0;
}
