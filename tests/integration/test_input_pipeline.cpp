#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "inject/input_pipeline.hpp"
#include "inject/recording_event_poster.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// An injector that takes its time: each call waits while the test holds the gate shut, then
// sleeps a little, and records what it was asked (nothing for releaseAll()) together with
// whether two calls ever overlapped and which threads made them.
class SlowRecordingInjector final : public InputInjector {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable opened;
        bool gateOpen = true;
        std::vector<std::optional<InputCommand>> done;
        std::vector<std::thread::id> threads;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::chrono::microseconds pause{0};

        void shut() {
            std::lock_guard lock(mutex);
            gateOpen = false;
        }
        void open() {
            {
                std::lock_guard lock(mutex);
                gateOpen = true;
            }
            opened.notify_all();
        }
        std::vector<std::optional<InputCommand>> recorded() {
            std::lock_guard lock(mutex);
            return done;
        }
    };

    explicit SlowRecordingInjector(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void perform(const InputCommand& command) override { record(command); }
    void releaseAll() override { record(std::nullopt); }

  private:
    void record(std::optional<InputCommand> command) {
        if (shared_->inside.fetch_add(1) != 0) shared_->overlapped = true;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->opened.wait(lock, [this] { return shared_->gateOpen; });
        }
        std::this_thread::sleep_for(shared_->pause);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->done.push_back(std::move(command));
            shared_->threads.push_back(std::this_thread::get_id());
        }
        shared_->inside.fetch_sub(1);
    }

    std::shared_ptr<Shared> shared_;
};

struct Fixture {
    explicit Fixture(InputPipeline::Limits limits = {})
        : shared(std::make_shared<SlowRecordingInjector::Shared>()),
          pipeline(std::make_unique<InputPipeline>(std::make_unique<SlowRecordingInjector>(shared), limits)) {}

    std::shared_ptr<SlowRecordingInjector::Shared> shared;
    std::unique_ptr<InputPipeline> pipeline;
};

InputCommand key(std::uint16_t code, ModifierFlags flags = {}) { return InputCommand::key(KeyStroke{code, flags}); }

// Waits (bounded) until the pipeline has taken its first command and is inside the injector.
void waitUntilInside(SlowRecordingInjector::Shared& shared) {
    for (int i = 0; i < 2000 && shared.inside.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(shared.inside.load(), 1);
}

TEST(InputPipeline, RunsEveryCommandInOrderOnOneThreadOfItsOwnWithoutOverlap) {
    Fixture f;
    f.shared->pause = 200us;
    std::vector<std::optional<InputCommand>> sent;
    const auto caller = std::this_thread::get_id();
    // Handing over never waits for the injector: all of it goes in while the injector is stuck.
    f.shared->shut();
    for (int i = 0; i < 200; ++i) {
        // No two neighbours can be merged: every command arrives as it was sent.
        const InputCommand command = i % 4 == 0   ? key(static_cast<std::uint16_t>(i % 50), ModifierFlags::shift)
                                     : i % 4 == 1 ? InputCommand::move(i, -i)
                                     : i % 4 == 2 ? InputCommand::text({"h", "é"})
                                                  : InputCommand::scroll(0, i);
        f.pipeline->perform(command);
        sent.emplace_back(command);
        if (i % 50 == 49) {
            f.pipeline->releaseAll();
            sent.emplace_back(std::nullopt);
        }
    }
    EXPECT_TRUE(f.shared->recorded().empty());
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->recorded(), sent);
    EXPECT_FALSE(f.shared->overlapped);
    ASSERT_FALSE(f.shared->threads.empty());
    for (const auto& thread : f.shared->threads) {
        EXPECT_EQ(thread, f.shared->threads.front());
        EXPECT_NE(thread, caller);
    }
}

TEST(InputPipeline, WhileBackedUpMovesAndScrollsJoinTheOneWaitingRightBeforeThem) {
    Fixture f;
    f.shared->shut();
    f.pipeline->perform(InputCommand::move(1, 1));  // taken at once, held at the gate
    waitUntilInside(*f.shared);
    for (int i = 0; i < 100; ++i) f.pipeline->perform(InputCommand::move(0.5, -1));
    for (int i = 0; i < 10; ++i) f.pipeline->perform(InputCommand::scroll(0, 3));
    f.pipeline->perform(key(0));
    f.pipeline->perform(InputCommand::move(2, 0));  // not past the key
    f.pipeline->perform(InputCommand::move(2, 0));
    f.pipeline->perform(InputCommand::down(MouseButton::left));
    f.pipeline->perform(InputCommand::scroll(1, 0));
    f.pipeline->releaseAll();
    f.pipeline->perform(InputCommand::scroll(1, 0));  // not past the release either
    EXPECT_EQ(f.pipeline->waiting(), 2u + 2 + 2 + 2 + 2 + 2 + 1 + 2);
    f.shared->open();
    f.pipeline->drain();

    const std::vector<std::optional<InputCommand>> expected{
        InputCommand::move(1, 1),   InputCommand::move(50, -100), InputCommand::scroll(0, 30), key(0),
        InputCommand::move(4, 0),   InputCommand::down(MouseButton::left), InputCommand::scroll(1, 0),
        std::nullopt,               InputCommand::scroll(1, 0),
    };
    EXPECT_EQ(f.shared->recorded(), expected);
}

TEST(InputPipeline, IsBehindBeyondItsBoundKeepsEveryKeyAndSaysOnceWhenItHasCaughtUp) {
    Fixture f(InputPipeline::Limits{.behindAt = 40, .caughtUpAt = 10});
    std::atomic<int> caughtUp{0};
    std::atomic<bool> behindWhenTold{true};
    InputPipeline* pipeline = f.pipeline.get();
    f.pipeline->onCaughtUp([&] {
        behindWhenTold = pipeline->behind();
        ++caughtUp;
    });
    f.shared->shut();
    f.pipeline->perform(key(1));
    waitUntilInside(*f.shared);
    // Keys with shift are four events each: the tenth reaches 40.
    for (int i = 0; i < 9; ++i) {
        f.pipeline->perform(key(2, ModifierFlags::shift));
        EXPECT_FALSE(f.pipeline->behind()) << i;
    }
    f.pipeline->perform(key(2, ModifierFlags::shift));
    EXPECT_TRUE(f.pipeline->behind());
    // Behind, it still takes what it is given; the server is what stops reading.
    for (int i = 0; i < 90; ++i) f.pipeline->perform(key(3, ModifierFlags::shift));
    EXPECT_EQ(f.pipeline->waiting(), 100u * 4);
    EXPECT_EQ(caughtUp, 0);
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(caughtUp, 1);
    EXPECT_FALSE(behindWhenTold);
    EXPECT_FALSE(f.pipeline->behind());
    EXPECT_EQ(f.shared->recorded().size(), 101u);
}

TEST(InputPipeline, LettingGoDropsWhatWaitsTooLongAndReleasesEverythingOnItsThread) {
    Fixture f(InputPipeline::Limits{.finishGrace = 50ms});
    f.shared->shut();
    f.pipeline->perform(InputCommand::down(MouseButton::left));
    waitUntilInside(*f.shared);
    for (int i = 0; i < 50; ++i) f.pipeline->perform(InputCommand::text({"x"}));
    std::thread opener([shared = f.shared] {
        std::this_thread::sleep_for(100ms);  // past the grace
        shared->open();
    });
    f.pipeline.reset();
    opener.join();
    const std::vector<std::optional<InputCommand>> expected{InputCommand::down(MouseButton::left),
                                                            std::nullopt};
    EXPECT_EQ(f.shared->recorded(), expected);
}

TEST(InputPipeline, FinishingLetsWhatWaitsRunFirstThenTakesNothingMore) {
    Fixture f;
    f.pipeline->perform(InputCommand::down(MouseButton::left));
    f.pipeline->perform(InputCommand::text({"a"}));
    f.pipeline->finish();
    f.pipeline->perform(InputCommand::text({"late"}));
    f.pipeline->releaseAll();
    f.pipeline->drain();
    const std::vector<std::optional<InputCommand>> expected{InputCommand::down(MouseButton::left),
                                                            InputCommand::text({"a"}), std::nullopt};
    EXPECT_EQ(f.shared->recorded(), expected);
}

// A recording poster that takes 100 µs for every event.
struct SlowPoster final : EventPoster {
    RecordingEventPoster recording;
    EventPoint pointerLocation() override { return recording.pointerLocation(); }
    std::vector<DisplayRect> displayBounds() override { return recording.displayBounds(); }
    bool postMouse(const MouseEvent& e) override { return pause(), recording.postMouse(e); }
    bool postScroll(const ScrollEvent& e) override { return pause(), recording.postScroll(e); }
    bool postKey(const KeyEvent& e) override { return pause(), recording.postKey(e); }
    bool postMediaKey(const MediaKeyEvent& e) override { return pause(), recording.postMediaKey(e); }
    void openOverview() override { recording.openOverview(); }
    void flush() override { recording.flush(); }
    void releaseAll() override { recording.releaseAll(); }
    static void pause() { std::this_thread::sleep_for(100us); }
};

// The real injector behind the pipeline, over a poster that takes 100 µs an event: every key's
// press comes before its release and nothing of one combination mixes into the next.
TEST(InputPipeline, KeysThroughTheEventInjectorStayPairedBehindASlowPoster) {
    auto poster = std::make_shared<SlowPoster>();
    auto pipeline = std::make_unique<InputPipeline>(std::make_unique<EventInjector>(poster));
    const ModifierFlags commandShift = ModifierFlags::command | ModifierFlags::shift;
    for (int i = 0; i < 30; ++i) {
        pipeline->perform(key(17, commandShift));  // command shift t
        pipeline->perform(InputCommand::text({"h", "e", "l", "l", "o"}));
    }
    pipeline->drain();

    const auto& events = poster->recording.events;
    ASSERT_EQ(events.size(), 30u * (6 + 10));
    for (std::size_t at = 0; at < events.size(); at += 16) {
        const auto flags = [&](std::size_t i) { return std::get<KeyEvent>(events[at + i]); };
        // The two modifiers down, t down and up, the modifiers up in reverse.
        EXPECT_TRUE(flags(0).keyDown && flags(1).keyDown);
        EXPECT_EQ(flags(0).keyCode + flags(1).keyCode, 55 + 56);
        EXPECT_TRUE(flags(2).keyDown && flags(2).keyCode == 17);
        EXPECT_TRUE(!flags(3).keyDown && flags(3).keyCode == 17);
        EXPECT_TRUE(!flags(4).keyDown && flags(4).keyCode == flags(1).keyCode);
        EXPECT_TRUE(!flags(5).keyDown && flags(5).keyCode == flags(0).keyCode);
        std::u16string typed;
        for (std::size_t i = 6; i < 16; i += 2) {
            EXPECT_TRUE(flags(i).keyDown);
            EXPECT_FALSE(flags(i + 1).keyDown);
            EXPECT_EQ(flags(i).text, flags(i + 1).text);
            typed += flags(i).text;
        }
        EXPECT_EQ(typed, u"hello");
    }
}

}  // namespace
}  // namespace vantorel
