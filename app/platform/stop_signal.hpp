#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantorel {

// Tells the input thread that what it is posting should end now: the phone's session ended,
// input was paused or lost, or the application quits. Whoever decides that calls request() from
// any thread; the poster checks requested() between strokes (a character, a move) and waits
// through waitFor() rather than sleeping, so that it returns at once. The pipeline clears it on its
// own thread once the stopped command has returned and what waited behind it is dropped.
class StopSignal {
  public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }

    void clear() { requested_.store(false, std::memory_order_release); }

    [[nodiscard]] bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

    // Waits for `duration` or until a stop is requested, whichever comes first. True when a stop
    // was requested.
    bool waitFor(std::chrono::steady_clock::duration duration) const {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, duration, [this] { return requested(); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::atomic<bool> requested_{false};
};

}  // namespace vantorel
