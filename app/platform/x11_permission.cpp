#include "platform/x11_permission.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/x11_io_errors.hpp"

namespace vantorel {

namespace {

using namespace std::chrono_literals;

// A guarded connection to the display; none when it does not open or lacks XTEST.
class CheckedConnection {
  public:
    explicit CheckedConnection(const std::string& displayName)
        : display_(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str())) {
        if (display_ == nullptr) return;
        // The server may go away during the question; that is a no, not the end of the process.
        guardX11Connection(display_, faults_);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor) || faults_.lost.load()) close();
    }
    ~CheckedConnection() { close(); }
    CheckedConnection(const CheckedConnection&) = delete;
    CheckedConnection& operator=(const CheckedConnection&) = delete;

    [[nodiscard]] bool open() const { return display_ != nullptr; }

    // Reads what the server sent, without waiting for it: a closed connection shows here.
    bool stillOpen() {
        if (display_ == nullptr) return false;
        (void)XPending(display_);
        if (faults_.lost.load()) close();
        return open();
    }

  private:
    void close() {
        if (display_ == nullptr) return;
        XCloseDisplay(display_);
        unguardX11Connection(display_, faults_);
        display_ = nullptr;
    }

    Display* display_ = nullptr;
    X11ConnectionFaults faults_;
};

}  // namespace

bool x11InputPermitted(const std::string& displayName) {
    return CheckedConnection(displayName).open();
}

struct X11InputAccessWatch::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool stopping = false;
    bool ended = false;
    std::atomic<bool> permitted{false};
};

X11InputAccessWatch::X11InputAccessWatch(std::string displayName, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()) {
    std::thread([state = state_, displayName = std::move(displayName), interval] {
        std::unique_ptr<CheckedConnection> connection;
        std::unique_lock lock(state->mutex);
        while (!state->stopping) {
            lock.unlock();
            if (!connection || !connection->stillOpen())
                connection = std::make_unique<CheckedConnection>(displayName);
            const bool permitted = connection->open();
            lock.lock();
            state->permitted.store(permitted);
            state->answered = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, interval, [&] { return state->stopping; });
        }
        lock.unlock();
        connection.reset();
        lock.lock();
        state->ended = true;
        state->changed.notify_all();
    }).detach();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, 3s, [this] { return state_->answered; });
}

X11InputAccessWatch::~X11InputAccessWatch() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    state_->changed.wait_for(lock, 1s, [this] { return state_->ended; });
}

bool X11InputAccessWatch::permitted() const {
    return state_->permitted.load();
}

}  // namespace vantorel
