#include "inject/input_pipeline.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "vantorel/key_map.hpp"

namespace vantorel {

namespace {

// Whether adding `b` to `a` moves on the same way: zero goes with either, NaN with neither.
bool sameWay(double a, double b) {
    return a * b >= 0;
}

}  // namespace

struct InputPipeline::State {
    // A command, or releaseAll() when empty.
    struct Item {
        std::optional<InputCommand> command;
        std::optional<UUID> session;  // where the command came from; none: from no session
        std::size_t cost = 1;
    };

    // Ended sessions remembered, so that a command of theirs handed over late is dropped too.
    static constexpr std::size_t endedKept = 8;

    State(std::unique_ptr<InputInjector> inner, Limits given, std::shared_ptr<StopSignal> signal)
        : injector(std::move(inner)), limits(given), stop(std::move(signal)) {}

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) break;  // stopping, with nothing left
            Item item = std::move(queue.front());
            queue.pop_front();
            waiting -= item.cost;
            busy = true;
            inFlight = item.command.has_value();
            inFlightSession = item.session;
            const bool caughtUpNow = isBehind && waiting <= limits.caughtUpAt;
            if (caughtUpNow) isBehind = false;
            const std::function<void()> tell = caughtUpNow ? caughtUp : nullptr;
            lock.unlock();
            if (tell) tell();
            try {
                if (item.command) {
                    injector->perform(*item.command);
                } else {
                    injector->releaseAll();
                }
            } catch (const std::exception&) {
                // Never thrown by design; one command lost is better than a dead input thread.
            }
            lock.lock();
            busy = false;
            inFlight = false;
            inFlightSession.reset();
            // The stopped command is over; what follows posts normally, unless everything ends.
            if (interrupted && !finished && stop) stop->clear();
            interrupted = false;
            if (queue.empty()) idle.notify_all();
        }
        busy = false;
        idle.notify_all();
    }

    // Mutex held. During a hand-over the thread is woken at its end, not for each command.
    void push(Item item) {
        waiting += item.cost;
        const bool isCommand = item.command.has_value();
        queue.push_back(std::move(item));
        if (waiting >= limits.behindAt) isBehind = true;
        if (isCommand && handingOver && ++heldBack < limits.wakeDuringHandOverAt) return;
        heldBack = 0;
        wake.notify_one();
    }

    // Mutex held: drops what waits of `session` (every command when none), stops the command in
    // flight if it is one of them, and lets go of everything right after it.
    void cut(const std::optional<UUID>& session) {
        const auto dropped = [&session](const Item& item) {
            return !session || (item.command && item.session == session);
        };
        for (auto it = queue.begin(); it != queue.end();) {
            if (dropped(*it)) {
                waiting -= it->cost;
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        if (busy && inFlight && (!session || inFlightSession == session) && stop) {
            stop->request();
            interrupted = true;
        }
        waiting += 1;
        queue.push_front(Item{});
        wake.notify_one();
    }

    bool ended(const UUID& session) const {
        return std::find(endedSessions.begin(), endedSessions.end(), session) != endedSessions.end();
    }

    // Mutex held: adds `command` to a waiting move or scroll of the same session right before it,
    // where posting the sum gives what posting both would.
    bool merged(const InputCommand& command, const std::optional<UUID>& session) {
        if (queue.empty() || !queue.back().command || queue.back().session != session) return false;
        InputCommand& last = *queue.back().command;
        if (const auto* move = command.as<InputCommand::Move>()) {
            auto* waitingMove = std::get_if<InputCommand::Move>(&last.value);
            if (!limits.mergeMoves || !waitingMove) return false;
            if (!sameWay(waitingMove->dx, move->dx) || !sameWay(waitingMove->dy, move->dy)) return false;
            waitingMove->dx += move->dx;
            waitingMove->dy += move->dy;
            return true;
        }
        if (const auto* scroll = command.as<InputCommand::Scroll>()) {
            auto* waitingScroll = std::get_if<InputCommand::Scroll>(&last.value);
            if (!waitingScroll) return false;
            // The injector rounds every scroll to whole pixels: so does the sum, part by part.
            const double ax = std::round(waitingScroll->dx), bx = std::round(scroll->dx);
            const double ay = std::round(waitingScroll->dy), by = std::round(scroll->dy);
            if (!sameWay(ax, bx) || !sameWay(ay, by)) return false;
            if (!(std::abs(ax + bx) <= limits.maxMergedScroll) ||
                !(std::abs(ay + by) <= limits.maxMergedScroll))
                return false;
            waitingScroll->dx = ax + bx;
            waitingScroll->dy = ay + by;
            return true;
        }
        return false;
    }

    void take(const InputCommand& command, const std::optional<UUID>& session) {
        std::lock_guard lock(mutex);
        if (finished || (session && ended(*session))) return;
        if (merged(command, session)) return;
        push(Item{command, session, costOf(command)});
    }

    const std::unique_ptr<InputInjector> injector;
    const Limits limits;
    const std::shared_ptr<StopSignal> stop;

    mutable std::mutex mutex;
    std::condition_variable wake;  // something to do, or stopping
    std::condition_variable idle;  // the queue ran empty and nothing is being done
    std::deque<Item> queue;
    std::size_t waiting = 0;  // the cost of what is in `queue`
    bool busy = false;
    bool inFlight = false;                // busy with a command (not a release)
    std::optional<UUID> inFlightSession;  // the session of that command
    bool interrupted = false;             // the stop was requested for the command in flight
    std::deque<UUID> endedSessions;       // the latest `endedKept`
    bool isBehind = false;
    bool handingOver = false;
    std::size_t heldBack = 0;  // commands pushed during the hand-over that woke nothing yet
    bool stopping = false;
    bool finished = false;  // finish() was called: nothing more is taken
    std::function<void()> caughtUp;
    std::thread thread;
};

InputPipeline::InputPipeline(std::unique_ptr<InputInjector> injector)
    : InputPipeline(std::move(injector), Limits{}) {}

InputPipeline::InputPipeline(std::unique_ptr<InputInjector> injector, Limits limits,
                             std::shared_ptr<StopSignal> stop)
    : state_(std::make_shared<State>(std::move(injector), limits, std::move(stop))) {
    state_->thread = std::thread([state = state_] {
        pthread_setname_np(pthread_self(), "vantorel-input");
        state->run();
    });
}

InputPipeline::~InputPipeline() {
    const bool onOwnThread = state_->thread.get_id() == std::this_thread::get_id();
    if (!onOwnThread) finish();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (onOwnThread) {
        state_->thread.detach();  // the thread holds the state until it has finished
    } else {
        state_->thread.join();
    }
}

void InputPipeline::finish() {
    std::unique_lock lock(state_->mutex);
    if (state_->finished) return;
    state_->finished = true;
    state_->cut(std::nullopt);
    state_->idle.wait_for(lock, state_->limits.finishGrace,
                          [this] { return state_->queue.empty() && !state_->busy; });
}

void InputPipeline::perform(const InputCommand& command) {
    state_->take(command, std::nullopt);
}

void InputPipeline::performFrom(const UUID& session, const InputCommand& command) {
    state_->take(command, session);
}

void InputPipeline::releaseAll() {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->push(State::Item{});
}

void InputPipeline::beginHandOver() {
    std::lock_guard lock(state_->mutex);
    state_->handingOver = true;
}

void InputPipeline::endHandOver() {
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->handingOver = false;
        wake = std::exchange(state_->heldBack, 0) > 0;
    }
    // Outside the lock: the thread woken must not find it still held and wait once more.
    if (wake) state_->wake.notify_one();
}

void InputPipeline::endSession(const UUID& session) {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    if (!state_->ended(session)) {
        state_->endedSessions.push_back(session);
        if (state_->endedSessions.size() > State::endedKept) state_->endedSessions.pop_front();
    }
    state_->cut(session);
}

void InputPipeline::stopAll() {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->cut(std::nullopt);
}

bool InputPipeline::behind() const {
    std::lock_guard lock(state_->mutex);
    return state_->isBehind;
}

void InputPipeline::onCaughtUp(std::function<void()> caughtUp) {
    std::lock_guard lock(state_->mutex);
    state_->caughtUp = std::move(caughtUp);
}

void InputPipeline::drain() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->queue.empty() && !state_->busy; });
}

std::size_t InputPipeline::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
}

std::size_t InputPipeline::costOf(const InputCommand& command) {
    if (const auto* key = command.as<InputCommand::Key>())
        return 2 + 2 * KeyMap::modifierKeyCodes(key->stroke.flags).size();
    if (const auto* click = command.as<InputCommand::Click>())
        return 2 * static_cast<std::size_t>(std::clamp<std::int64_t>(click->count, 1, 3));
    if (const auto* text = command.as<InputCommand::Text>()) {
        // A press and a release for each character; bytes stand in for characters here.
        std::size_t bytes = 0;
        for (const std::string& piece : text->pieces) bytes += piece.size();
        return 2 * std::max<std::size_t>(bytes, 1);
    }
    if (command.is<InputCommand::AppSwitch>()) return 4;
    return 2;  // a move, a scroll, a press or release, a media key, the overview
}

}  // namespace vantorel
