#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace vantorel {

// One thread that runs posted work in order, one item at a time: the server's queue. Everything
// of the server lives on it, so that needs no locks. post() and the timers may be called from any
// thread; the Asio context behind it may only be used by code that runs on the queue (or to create
// I/O objects bound to it).
class SerialQueue {
  public:
    static constexpr std::string_view serverLabel = "com.vantorel.mac.server";

    // sync() called on the queue itself, which could never finish.
    struct CalledOnQueue : std::logic_error {
        CalledOnQueue() : std::logic_error("SerialQueue::sync called on its own queue") {}
    };
    // sync() after stop(): the work cannot run any more.
    struct Stopped : std::runtime_error {
        Stopped() : std::runtime_error("SerialQueue stopped") {}
    };

    // A scheduled timer. Copies refer to the same timer. cancel() on the queue guarantees that the
    // work does not run again once it returns; from another thread the work may be running at that
    // moment, but does not start again afterwards. Dropping the handle does not cancel.
    class Timer {
      public:
        Timer() = default;
        void cancel();

      private:
        friend class SerialQueue;
        struct State;
        explicit Timer(std::weak_ptr<State> state) : state_(std::move(state)) {}
        std::weak_ptr<State> state_;
    };

    // Starts the thread, named after `label` (the system keeps its first 15 characters).
    explicit SerialQueue(std::string label = std::string(serverLabel));
    // stop(), then waits for the thread, unless called on the queue itself: then the thread ends
    // on its own right after the work that destroyed the queue.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Runs `work` later on the queue, after everything posted before. Dropped after stop(). An
    // exception that escapes `work` is dropped; the queue keeps running.
    void post(std::function<void()> work);

    // Runs `work` on the queue after everything posted before and waits for it; returns its result
    // or rethrows its exception on the caller. Throws CalledOnQueue on the queue itself (it would
    // wait for itself) and Stopped once stop() has begun.
    template <class F>
    std::invoke_result_t<F&> sync(F&& work) {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            runAndWait([&work] { work(); });
        } else {
            std::optional<Result> result;
            runAndWait([&work, &result] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Runs `work` on the queue once nothing posted or ready is left to run: after the burst of
    // work it is asked in, before the queue sleeps. Only on the queue itself.
    void whenIdle(std::function<void()> work);

    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;

    // Runs `work` once on the queue after `seconds`. After stop() the timer never fires.
    Timer after(double seconds, std::function<void()> work);
    // Runs `work` on the queue every `seconds`, first after `seconds`. Ticks missed while the
    // queue was busy (or the machine slept) are skipped, not run in a burst.
    Timer every(double seconds, std::function<void()> work);

    // Lets the work already posted run, ends the thread and waits for it (unless called on the
    // queue itself, which only asks). Timers stop firing; later posts are dropped. Idempotent.
    void stop();

    // The Asio context for the server's sockets and Beast streams. Only for code on the queue.
    boost::asio::io_context& ioContext();

  private:
    struct Impl;
    void runAndWait(const std::function<void()>& work);
    Timer schedule(double seconds, bool repeating, std::function<void()> work);

    std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel
