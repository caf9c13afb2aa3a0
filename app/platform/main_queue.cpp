#include "platform/main_queue.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {

void ManualMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    posted_.notify_all();
}

std::size_t ManualMainQueue::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) return ran;
            next = std::move(work_.front());
            work_.pop_front();
            runner_ = std::this_thread::get_id();
        }
        // Run without the lock: the work may post more.
        next();
        ++ran;
        std::lock_guard lock(mutex_);
        runner_ = {};
    }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Wake for new work, and now and then for conditions that other threads change directly.
        std::unique_lock lock(mutex_);
        posted_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                           [this] { return !work_.empty(); });
    }
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

bool ManualMainQueue::isRunningWork() const {
    std::lock_guard lock(mutex_);
    return runner_ == std::this_thread::get_id();
}

}  // namespace vantorel
