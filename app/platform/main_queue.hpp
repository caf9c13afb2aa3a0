#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorel {

// The main thread: the model, the views, the prompt and the clipboard live there. Other threads
// reach it only through post(). Safe to call from any thread, including the main thread itself
// (the work then runs later, never inside the call).
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// A main queue for tests: posted work waits until the test drains it on its own thread, which
// then plays the main thread. post() is safe from any thread.
class ManualMainQueue final : public MainQueue {
  public:
    void post(std::function<void()> work) override;

    // Runs posted work on the calling thread until none is left, including work posted by the work
    // itself. Returns how many items ran.
    std::size_t runPending();

    // Runs posted work as it arrives until `done()` is true or `timeout` has passed; `done` is
    // checked on the calling thread after each batch and every few milliseconds. Returns whether
    // `done()` became true.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::size_t pendingCount() const;

    // True while the calling thread is running work of this queue.
    bool isRunningWork() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
    std::thread::id runner_;
};

}  // namespace vantorel
