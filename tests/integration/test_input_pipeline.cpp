#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "inject/input_pipeline.hpp"
#include "inject/recording_event_poster.hpp"
#include "platform/uinput_event_poster.hpp"
#include "platform/x11_event_poster.hpp"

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
        // The signal the pipeline stops a command with; a command (not a release) waiting at the
        // gate gives up when it is set, and is recorded in `stopped` instead.
        std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
        std::vector<std::optional<InputCommand>> stopped;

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
        bool stopped = false;
        {
            std::unique_lock lock(shared_->mutex);
            while (!shared_->gateOpen && !stopped) {
                shared_->opened.wait_for(lock, 1ms);
                stopped = command && shared_->stop->requested();  // a release waits it out
            }
        }
        if (!stopped) std::this_thread::sleep_for(shared_->pause);
        {
            std::lock_guard lock(shared_->mutex);
            (stopped ? shared_->stopped : shared_->done).push_back(std::move(command));
            shared_->threads.push_back(std::this_thread::get_id());
        }
        shared_->inside.fetch_sub(1);
    }

    std::shared_ptr<Shared> shared_;
};

struct Fixture {
    explicit Fixture(InputPipeline::Limits limits = {})
        : shared(std::make_shared<SlowRecordingInjector::Shared>()),
          pipeline(std::make_unique<InputPipeline>(std::make_unique<SlowRecordingInjector>(shared), limits,
                                                   shared->stop)) {}

    std::shared_ptr<SlowRecordingInjector::Shared> shared;
    std::unique_ptr<InputPipeline> pipeline;
};

InputCommand key(std::uint16_t code, ModifierFlags flags = {}) {
    return InputCommand::key(KeyStroke{code, flags});
}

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
        const InputCommand command = i % 4 == 0
                                         ? key(static_cast<std::uint16_t>(i % 50), ModifierFlags::shift)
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
        InputCommand::move(1, 1),    InputCommand::move(50, -100),
        InputCommand::scroll(0, 30), key(0),
        InputCommand::move(4, 0),    InputCommand::down(MouseButton::left),
        InputCommand::scroll(1, 0),  std::nullopt,
        InputCommand::scroll(1, 0),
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

// At the end nothing that waits is posted any more, what is in flight stops, and everything is
// let go of; a command that does not stop holds the end up no longer than the grace.
TEST(InputPipeline, FinishingStopsWhatIsInFlightDropsWhatWaitsAndReleasesOnItsThread) {
    Fixture f(InputPipeline::Limits{.finishGrace = 50ms});
    f.shared->shut();
    f.pipeline->perform(InputCommand::text({"long"}));
    waitUntilInside(*f.shared);
    for (int i = 0; i < 50; ++i) f.pipeline->perform(InputCommand::text({"x"}));
    f.pipeline->finish();  // the release waits at the gate past the grace
    f.pipeline->perform(InputCommand::text({"late"}));
    f.pipeline->releaseAll();
    f.pipeline->endSession(UUID::random());
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->stopped, std::vector<std::optional<InputCommand>>{InputCommand::text({"long"})});
    EXPECT_EQ(f.shared->recorded(), std::vector<std::optional<InputCommand>>{std::nullopt});
    // Quitting leaves the stop set, so that the release waits for nothing either.
    EXPECT_TRUE(f.shared->stop->requested());
}

TEST(InputPipeline, AnInjectorThatDoesNotStopHoldsTheEndUpOnlyForTheGrace) {
    Fixture f(InputPipeline::Limits{.finishGrace = 50ms});
    f.shared->stop = std::make_shared<StopSignal>();  // one the pipeline never sets
    f.shared->shut();
    f.pipeline->perform(InputCommand::down(MouseButton::left));
    waitUntilInside(*f.shared);
    const auto started = std::chrono::steady_clock::now();
    f.pipeline->finish();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not until the gate opens
    f.shared->open();
    f.pipeline.reset();
    const std::vector<std::optional<InputCommand>> expected{InputCommand::down(MouseButton::left),
                                                            std::nullopt};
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

TEST(InputPipeline, ASessionThatEndsLosesWhatWaitsItsCommandInFlightStopsAndTheReleaseComesFirst) {
    Fixture f;
    const UUID phone = UUID::random();
    const UUID other = UUID::random();
    f.shared->shut();
    f.pipeline->performFrom(phone, InputCommand::text({"a long text"}));
    waitUntilInside(*f.shared);
    f.pipeline->performFrom(phone, key(1));
    f.pipeline->performFrom(other, key(2));
    f.pipeline->performFrom(phone, InputCommand::move(1, 1));
    f.pipeline->perform(key(3));
    f.pipeline->endSession(phone);
    f.pipeline->performFrom(phone, InputCommand::text({"late"}));  // dropped: the session is over
    EXPECT_EQ(f.pipeline->waiting(), 1u + 2 + 2);
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->stopped,
              std::vector<std::optional<InputCommand>>{InputCommand::text({"a long text"})});
    const std::vector<std::optional<InputCommand>> expected{std::nullopt, key(2), key(3)};
    EXPECT_EQ(f.shared->recorded(), expected);
    // The stop belonged to that command only: the next one runs to its end.
    EXPECT_FALSE(f.shared->stop->requested());
    f.shared->shut();
    f.pipeline->performFrom(other, key(4));
    waitUntilInside(*f.shared);
    std::this_thread::sleep_for(5ms);
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->recorded().back(), key(4));
    EXPECT_EQ(f.shared->stopped.size(), 1u);
}

TEST(InputPipeline, AHandOverWakesTheThreadAtItsEndOrEverySoManyCommandsAndAStopActsAtOnce) {
    InputPipeline::Limits limits;
    limits.wakeDuringHandOverAt = 8;
    Fixture f(limits);
    using Recorded = std::vector<std::optional<InputCommand>>;
    const auto waitFor = [&f](std::size_t count) {
        for (int i = 0; i < 2000 && f.shared->recorded().size() < count; ++i)
            std::this_thread::sleep_for(1ms);
        return f.shared->recorded().size();
    };

    // The thread waits for work.
    f.pipeline->perform(key(0));
    f.pipeline->drain();

    f.pipeline->beginHandOver();
    for (std::uint16_t code : {1, 2, 3}) f.pipeline->perform(key(code));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.shared->recorded().size(), 1u);  // nothing woke the thread yet
    f.pipeline->endHandOver();
    EXPECT_EQ(waitFor(4), 4u);
    EXPECT_EQ(f.shared->recorded(), (Recorded{key(0), key(1), key(2), key(3)}));

    // A long hand-over: the thread starts on it before the end.
    f.pipeline->beginHandOver();
    for (std::uint16_t code = 10; code < 18; ++code) f.pipeline->perform(key(code));
    EXPECT_EQ(waitFor(12), 12u);
    f.pipeline->endHandOver();

    // A stop during a hand-over stops what is in flight, drops what waits and releases at once.
    f.shared->shut();
    f.pipeline->perform(key(20));
    waitUntilInside(*f.shared);
    f.pipeline->beginHandOver();
    f.pipeline->perform(key(21));
    f.pipeline->stopAll();
    f.shared->open();
    EXPECT_EQ(waitFor(13), 13u);
    EXPECT_EQ(f.shared->recorded().back(), std::nullopt);
    f.pipeline->endHandOver();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->recorded().size(), 13u);
    EXPECT_EQ(f.shared->stopped, Recorded{key(20)});
}

TEST(InputPipeline, StoppingAllDropsEveryoneThenTakesInputAgain) {
    Fixture f;
    const UUID phone = UUID::random();
    f.shared->shut();
    f.pipeline->performFrom(phone, InputCommand::down(MouseButton::left));
    waitUntilInside(*f.shared);
    for (int i = 0; i < 20; ++i) f.pipeline->performFrom(phone, key(static_cast<std::uint16_t>(i)));
    f.pipeline->perform(key(30));
    f.pipeline->stopAll();
    f.shared->open();
    f.pipeline->drain();
    EXPECT_EQ(f.shared->stopped.size(), 1u);
    EXPECT_EQ(f.shared->recorded(), std::vector<std::optional<InputCommand>>{std::nullopt});
    // Paused, not ended: once input flows again, the same phone's commands are posted.
    f.pipeline->performFrom(phone, key(40));
    f.pipeline->drain();
    EXPECT_EQ(f.shared->recorded().back(), key(40));
}

// Wheel clicks as the X11 poster makes them of the scrolls posted: pixels add up per axis, each
// event turns at most 100 clicks of 20 pixels, the rest of a capped event is dropped.
std::pair<std::int64_t, std::int64_t> wheelClicks(const std::vector<RecordingEventPoster::Event>& events) {
    std::int64_t x = 0, y = 0, clicksX = 0, clicksY = 0;
    const auto turn = [](std::int64_t& accumulated, std::int32_t pixels) {
        accumulated += pixels;
        const std::int64_t n = accumulated / X11EventPoster::pixelsPerWheelClick;
        accumulated -= n * X11EventPoster::pixelsPerWheelClick;
        return std::clamp(n, -X11EventPoster::maxWheelClicksPerEvent, X11EventPoster::maxWheelClicksPerEvent);
    };
    for (const auto& event : events) {
        if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
            clicksY += turn(y, scroll->wheel1);
            clicksX += turn(x, scroll->wheel2);
        }
    }
    return {clicksX, clicksY};
}

static_assert(InputPipeline::Limits{}.maxMergedScroll <=
                      X11EventPoster::maxWheelClicksPerEvent * X11EventPoster::pixelsPerWheelClick &&
                  InputPipeline::Limits{}.maxMergedScroll <=
                      UinputEventPoster::maxNotchesPerEvent * UinputEventPoster::pixelsPerNotch,
              "a merged scroll must fit in one event of every backend");

// The injector behind a gate that holds its first command until the test opens it, so that what
// comes behind waits and merges.
class GatedInjector final : public InputInjector {
  public:
    GatedInjector(std::shared_ptr<EventPoster> poster, std::shared_ptr<SlowRecordingInjector::Shared> gate)
        : injector_(std::move(poster)), gate_(std::move(gate)) {}
    void perform(const InputCommand& command) override {
        {
            std::unique_lock lock(gate_->mutex);
            ++gate_->inside;
            gate_->opened.wait(lock, [this] { return gate_->gateOpen; });
            --gate_->inside;
        }
        injector_.perform(command);
    }
    void releaseAll() override { injector_.releaseAll(); }

  private:
    EventInjector injector_;
    std::shared_ptr<SlowRecordingInjector::Shared> gate_;
};

struct Posted {
    EventPoint pointer;
    std::pair<std::int64_t, std::int64_t> clicks;
    std::size_t events = 0;
    // Adding in another order may change the last bit of a fraction of a pixel, no more.
    bool operator==(const Posted& other) const {
        return std::abs(pointer.x - other.pointer.x) < 1e-6 && std::abs(pointer.y - other.pointer.y) < 1e-6 &&
               clicks == other.clicks;
    }
};

Posted oneByOne(const std::vector<InputCommand>& commands, EventPoint start) {
    auto poster = std::make_shared<RecordingEventPoster>();
    poster->pointer = start;
    EventInjector injector(poster);
    for (const auto& command : commands) injector.perform(command);
    return {poster->pointer, wheelClicks(poster->events), poster->events.size()};
}

Posted behindAGate(const std::vector<InputCommand>& commands, EventPoint start, bool mergeMoves) {
    auto poster = std::make_shared<RecordingEventPoster>();
    poster->pointer = start;
    auto gate = std::make_shared<SlowRecordingInjector::Shared>();
    gate->shut();
    InputPipeline::Limits limits;
    limits.mergeMoves = mergeMoves;
    InputPipeline pipeline(std::make_unique<GatedInjector>(poster, gate), limits);
    const UUID phone = UUID::random();
    pipeline.performFrom(phone, InputCommand::key(KeyStroke{0, {}}));  // held at the gate
    for (int i = 0; i < 2000 && gate->inside.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    for (const auto& command : commands) pipeline.performFrom(phone, command);
    gate->open();
    pipeline.drain();
    return {poster->pointer, wheelClicks(poster->events), poster->events.size() - 2};
}

TEST(InputPipeline, MergingGivesTheDesktopWhatPostingOneByOneWould) {
    struct Row {
        const char* name;
        std::vector<InputCommand> commands;
        EventPoint start;
    };
    const std::vector<Row> rows{
        {"half pixels", std::vector<InputCommand>(10, InputCommand::scroll(0, 0.5)), {}},
        {"fifths", std::vector<InputCommand>(10, InputCommand::scroll(0.4, 0.4)), {}},
        {"past one event's clicks", {InputCommand::scroll(0, 1500), InputCommand::scroll(0, 1500)}, {}},
        {"there and back", {InputCommand::scroll(0, 30), InputCommand::scroll(0, -30)}, {}},
        {"to the edge and back", {InputCommand::move(100, 0), InputCommand::move(-100, 0)}, {1900, 500}},
        {"into the corner", {InputCommand::move(15, 15), InputCommand::move(15, 15)}, {1900, 1070}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(behindAGate(row.commands, row.start, true), oneByOne(row.commands, row.start)) << row.name;
    }
    EXPECT_EQ(oneByOne(rows[0].commands, {}).clicks.second, 0);  // ten of 1 pixel: no click yet
    EXPECT_EQ(behindAGate(rows[4].commands, {1900, 500}, true).pointer, (EventPoint{1819, 500}));

    // Randomized: moves and scrolls of every size and way from near the edge, merged wherever the
    // pipeline may; the desktop ends in the same state, with fewer events.
    std::mt19937 random(22);
    std::uniform_real_distribution<double> small(-3, 3);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int round = 0; round < 20; ++round) {
        std::vector<InputCommand> commands;
        for (int i = 0; i < 300; ++i) {
            const int k = kind(random);
            if (k < 4)
                commands.push_back(InputCommand::move(small(random) * (k == 0 ? 100 : 1), small(random)));
            else if (k < 8)
                commands.push_back(InputCommand::scroll(small(random), small(random) * (k == 4 ? 400 : 3)));
            else if (k == 8)
                commands.push_back(InputCommand::move(std::abs(small(random)) * 10, 0));
            else
                commands.push_back(InputCommand::scroll(0, std::abs(small(random)) * 10));
        }
        const EventPoint start{1910, 5};
        const Posted expected = oneByOne(commands, start);
        const Posted merged = behindAGate(commands, start, true);
        EXPECT_EQ(merged, expected) << round;
        EXPECT_LT(merged.events, expected.events) << round;
        // Where moves are not merged, every move arrives as it was sent.
        const Posted unmergedMoves = behindAGate(commands, start, false);
        EXPECT_EQ(unmergedMoves, expected) << round;
    }
}

}  // namespace
}  // namespace vantorel
