#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/http_fetch.hpp"
#include "platform/main_queue.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// Looks for a newer version once at start and then once a day, and publishes what it finds in the
// model (updateAvailable, updateURL). Nothing is downloaded; every failure is silent and changes
// nothing. An answer that is not newer leaves an earlier find in place.
//
// Main thread only, apart from the fetch's completion, which may run on any thread: it only
// parses and compares there and posts the two model assignments to the main queue.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
  public:
    static constexpr std::chrono::seconds checkInterval{86400};
    static constexpr std::chrono::seconds requestTimeout{15};

    // A repeating timer on the main thread. Destroying it stops it.
    class Timer {
      public:
        virtual ~Timer() = default;
    };
    // Starts calling `tick` on the main thread every `interval`.
    using StartTimer =
        std::function<std::unique_ptr<Timer>(std::chrono::seconds interval, std::function<void()> tick)>;

    struct Platform {
        HttpFetch& http;
        MainQueue& mainQueue;
        StartTimer startTimer;
        // Where the manifest is published; a constant of the build.
        std::string manifestURL;
        // The version of this build, compared with the manifest's.
        std::string runningVersion;
    };

    // The build's own manifest location and version.
    static Platform platformFor(HttpFetch& http, MainQueue& mainQueue, StartTimer startTimer);

    // A checker with no timer yet. `model` outlives it, and so does everything `platform` refers to.
    static std::shared_ptr<UpdateChecker> create(AppModel& model, Platform platform);

    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // One check now, then one every checkInterval until invalidate().
    void start();

    // Sends one manifest request; the answer is handled when it arrives.
    void check();

    // Stops the daily timer. A request already on its way may still publish its answer while the
    // checker exists.
    void invalidate();

    bool hasTimer() const { return timer_ != nullptr; }

  private:
    UpdateChecker(AppModel& model, Platform platform);

    void handle(const HttpResponse& response);

    AppModel& model_;
    Platform platform_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace vantorel
