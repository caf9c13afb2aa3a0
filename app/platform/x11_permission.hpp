#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vantorel {

// Whether input can be posted to the X server: its display opens and offers the XTEST extension.
// Opens and closes a connection of its own for the question, and waits as long as the server
// takes to answer: ask from a thread that may wait, never from one that serves windows. An empty
// display name means $DISPLAY.
[[nodiscard]] bool x11InputPermitted(const std::string& displayName = {});

// The same answer, kept on a thread of its own so that asking never waits for the X server. The
// thread keeps one connection while the server answers, notices the connection's end within
// `interval`, and then tries a new one every `interval`. An X server that stalls holds up that
// thread alone; meanwhile the answer stays what it was.
class X11InputAccessWatch {
  public:
    static constexpr std::chrono::milliseconds defaultInterval{1000};

    // Waits for the first answer, a few seconds at most.
    explicit X11InputAccessWatch(std::string displayName = {},
                                 std::chrono::milliseconds interval = defaultInterval);
    // Does not wait for a server that stalls: the thread then ends by itself once it answers.
    ~X11InputAccessWatch();

    X11InputAccessWatch(const X11InputAccessWatch&) = delete;
    X11InputAccessWatch& operator=(const X11InputAccessWatch&) = delete;

    // The latest answer, at once, from any thread.
    [[nodiscard]] bool permitted() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantorel
