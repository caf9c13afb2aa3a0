#include "server/serial_queue.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct SerialQueue::Impl {
    explicit Impl(std::string name) : label(std::move(name)) {}

    const std::string label;
    // One thread runs it: Asio then hands completions on without waking or locking for others.
    // Posting from other threads stays safe.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{io.get_executor()};

    std::mutex mutex;  // guards stopping, so that nothing is posted after the final item
    bool stopping = false;
    std::mutex joinMutex;  // one joiner at a time
    std::thread thread;
    std::vector<std::function<void()>> idleWork;  // touched on the queue only

    // Runs the queue until it stops: whatever is ready, then what waits for the queue to be idle.
    void run() {
        while (io.run_one() > 0) {
            while (io.poll_one() > 0) {
            }
            while (!idleWork.empty()) {
                for (auto& work : std::exchange(idleWork, {})) {
                    try {
                        work();
                    } catch (...) {
                        // As with posted work: dropped, and the rest still runs.
                    }
                }
            }
        }
    }

    // Posts unless stop() has begun; says which.
    template <class Work>
    bool tryPost(Work&& work) {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        asio::post(io, std::forward<Work>(work));
        return true;
    }
};

struct SerialQueue::Timer::State {
    State(Impl& owner, Clock::duration period, bool repeats, std::function<void()> job)
        : queue(owner), timer(owner.io), interval(period), repeating(repeats), work(std::move(job)) {}

    Impl& queue;
    asio::steady_timer timer;  // touched on the queue only
    const Clock::duration interval;
    const bool repeating;
    const std::function<void()> work;
    std::atomic<bool> cancelled{false};
};

namespace {

thread_local const void* currentQueue = nullptr;

template <class State>
void armImpl(const std::shared_ptr<State>& state, Clock::time_point at) {
    state->timer.expires_at(at);
    state->timer.async_wait([state](const boost::system::error_code& error) {
        if (error || state->cancelled) return;
        if (state->repeating) {
            // Keep the beat, but skip ticks that are already past instead of catching up.
            auto next = state->timer.expiry() + state->interval;
            if (const auto now = Clock::now(); next <= now) next = now + state->interval;
            armImpl(state, next);
        }
        state->work();
    });
}

Clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {
    // The thread keeps the state alive, so that a queue destroyed on its own thread can finish.
    impl_->thread = std::thread([impl = impl_] {
        currentQueue = impl.get();
        ::pthread_setname_np(::pthread_self(), impl->label.substr(0, 15).c_str());
        for (;;) {
            try {
                impl->run();
                break;
            } catch (...) {
                // A failed item must not take the server down with it; go on with the next one.
            }
        }
        currentQueue = nullptr;
    });
}

SerialQueue::~SerialQueue() {
    stop();
    if (isCurrent()) {
        std::lock_guard lock(impl_->joinMutex);
        if (impl_->thread.joinable()) impl_->thread.detach();
    }
}

const std::string& SerialQueue::label() const {
    return impl_->label;
}

void SerialQueue::post(std::function<void()> work) {
    impl_->tryPost(std::move(work));
}

void SerialQueue::whenIdle(std::function<void()> work) {
    impl_->idleWork.push_back(std::move(work));
}

bool SerialQueue::isCurrent() const {
    return currentQueue == impl_.get();
}

void SerialQueue::runAndWait(const std::function<void()>& work) {
    if (isCurrent()) throw CalledOnQueue();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool posted = impl_->tryPost([done, &work] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!posted) throw Stopped();
    // A promise dropped without an answer means the item was discarded unrun.
    try {
        finished.get();
    } catch (const std::future_error& error) {
        if (error.code() == std::future_errc::broken_promise) throw Stopped();
        throw;
    }
}

SerialQueue::Timer SerialQueue::after(double seconds, std::function<void()> work) {
    return schedule(seconds, false, std::move(work));
}

SerialQueue::Timer SerialQueue::every(double seconds, std::function<void()> work) {
    return schedule(seconds, true, std::move(work));
}

SerialQueue::Timer SerialQueue::schedule(double seconds, bool repeating, std::function<void()> work) {
    const auto interval = toDuration(seconds);
    const auto due = Clock::now() + interval;
    auto state = std::make_shared<Timer::State>(*impl_, interval, repeating, std::move(work));
    // Armed on the queue: an Asio timer is touched by one thread only.
    if (!impl_->tryPost([state, due] { armImpl(state, due); })) return Timer();
    return Timer(state);
}

void SerialQueue::Timer::cancel() {
    const auto state = state_.lock();
    if (!state) return;
    state->cancelled = true;
    if (currentQueue == &state->queue) {
        state->timer.cancel();
    } else {
        // Frees the wait early; the flag already keeps the work from starting again.
        state->queue.tryPost([state] { state->timer.cancel(); });
    }
}

void SerialQueue::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stopping) {
            impl_->stopping = true;
            // The last item: what was posted before still runs, pending waits and I/O do not.
            asio::post(impl_->io, [impl = impl_.get()] {
                impl->keepRunning.reset();
                impl->io.stop();
            });
        }
    }
    if (isCurrent()) return;
    std::lock_guard lock(impl_->joinMutex);
    if (impl_->thread.joinable()) impl_->thread.join();
}

asio::io_context& SerialQueue::ioContext() {
    return impl_->io;
}

}  // namespace vantorel
