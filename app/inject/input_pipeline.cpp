#include "inject/input_pipeline.hpp"

#include <pthread.h>

#include <algorithm>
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

struct InputPipeline::State {
    // A command, or releaseAll() when empty.
    struct Item {
        std::optional<InputCommand> command;
        std::size_t cost = 1;
    };

    State(std::unique_ptr<InputInjector> inner, Limits given) : injector(std::move(inner)), limits(given) {}

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) break;  // stopping, with nothing left
            Item item = std::move(queue.front());
            queue.pop_front();
            waiting -= item.cost;
            busy = true;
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
            if (queue.empty()) idle.notify_all();
        }
        busy = false;
        idle.notify_all();
    }

    // Mutex held.
    void push(Item item) {
        waiting += item.cost;
        queue.push_back(std::move(item));
        if (waiting >= limits.behindAt) isBehind = true;
        wake.notify_one();
    }

    // Mutex held: adds `command` to a waiting move or scroll right before it, if there is one.
    bool merged(const InputCommand& command) {
        if (queue.empty() || !queue.back().command) return false;
        InputCommand& last = *queue.back().command;
        if (const auto* move = command.as<InputCommand::Move>()) {
            if (auto* waitingMove = std::get_if<InputCommand::Move>(&last.value)) {
                waitingMove->dx += move->dx;
                waitingMove->dy += move->dy;
                return true;
            }
        } else if (const auto* scroll = command.as<InputCommand::Scroll>()) {
            if (auto* waitingScroll = std::get_if<InputCommand::Scroll>(&last.value)) {
                waitingScroll->dx += scroll->dx;
                waitingScroll->dy += scroll->dy;
                return true;
            }
        }
        return false;
    }

    const std::unique_ptr<InputInjector> injector;
    const Limits limits;

    mutable std::mutex mutex;
    std::condition_variable wake;  // something to do, or stopping
    std::condition_variable idle;  // the queue ran empty and nothing is being done
    std::deque<Item> queue;
    std::size_t waiting = 0;  // the cost of what is in `queue`
    bool busy = false;
    bool isBehind = false;
    bool stopping = false;
    bool finished = false;  // finish() was called: nothing more is taken
    std::function<void()> caughtUp;
    std::thread thread;
};

InputPipeline::InputPipeline(std::unique_ptr<InputInjector> injector)
    : InputPipeline(std::move(injector), Limits{}) {}

InputPipeline::InputPipeline(std::unique_ptr<InputInjector> injector, Limits limits)
    : state_(std::make_shared<State>(std::move(injector), limits)) {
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
    state_->push(State::Item{});
    const auto done = [this] { return state_->queue.empty() && !state_->busy; };
    if (state_->idle.wait_for(lock, state_->limits.finishGrace, done)) return;
    state_->queue.clear();
    state_->waiting = 0;
    state_->push(State::Item{});
    state_->idle.wait(lock, done);
}

void InputPipeline::perform(const InputCommand& command) {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    if (state_->merged(command)) return;
    state_->push(State::Item{command, costOf(command)});
}

void InputPipeline::releaseAll() {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->push(State::Item{});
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
