#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/keymap_snapshot.hpp"

namespace vantorel {

// The spare keycodes a poster binds to characters the layout lacks, and when each binding may be
// changed again. Every level of a spare key is a slot of its own: a client that has not read a key
// event yet reads its level later, from the mapping as it is then, so one level may change while
// events on the key's other levels still wait, as long as the key keeps its type.
//
// A slot that keys were typed on stays as it is until the clients have read them: for each batch
// of keys that used it, until `hold` after the server handled the batch, or sooner when the client
// acknowledged that batch (acknowledge()). A batch whose acknowledgement is awaited (awaitAnswer())
// is held until it comes, however long past the hold, or until the wait is given up
// (giveUpAnswer()): a client that will answer may be far more than the hold behind. Batches are
// numbered; the slots of the batch under way are never taken. An acknowledgement covers its batch
// only: the one before may have gone to another client, or through a grab.
//
// Pure: the time comes in as an argument.
class KeyBindingPool {
  public:
    using Clock = std::chrono::steady_clock;

    struct Slot {
        std::uint32_t keysym = 0;         // 0: empty
        std::vector<std::uint64_t> uses;  // the batches that typed it and may not be read yet

        bool operator==(const Slot&) const = default;
    };

    // A spare keycode bound by us: its type (an index into the keymap's types) and a slot per level.
    struct Key {
        int type = 0;
        std::vector<Slot> slots;

        bool operator==(const Key&) const = default;
    };

    // Where a keysym goes: a level of a keycode, of `type` (the key's, or a new one for the key).
    struct Place {
        int keycode = 0;
        int level = 0;
        int type = 0;

        bool operator==(const Place&) const = default;
    };

    // Whether a keysym read from `level` of a key of `type` comes out as the keysym.
    using Fits = std::function<bool(int type, int level)>;
    // Where a keysym is next needed in the text waiting to be typed (larger is later);
    // SIZE_MAX when never.
    using NextUse = std::function<std::size_t(std::uint32_t keysym)>;

    explicit KeyBindingPool(Clock::duration hold) : hold_(hold) {}

    // Takes in the keyboard mapping as the server holds it now: a key of ours that someone else
    // changed is theirs (forgotten), and the spare keycodes are the unbound ones and ours.
    void adopt(const KeymapSnapshot& keymap);
    [[nodiscard]] const std::map<int, Key>& keys() const noexcept { return keys_; }
    [[nodiscard]] const std::set<int>& spareKeycodes() const noexcept { return spare_; }
    // The keysyms of a key of ours, one per level, as the keymap is to hold them.
    [[nodiscard]] std::vector<std::uint32_t> keysymsOf(int keycode) const;

    // Starts the next batch of keys; its number.
    std::uint64_t beginBatch() noexcept { return current_ = ++batch_; }
    [[nodiscard]] std::uint64_t batch() const noexcept { return batch_; }
    // The batch under way types on `level` of `keycode` (a key of ours; others are ignored).
    void use(int keycode, int level);
    // The server handled every key of `batch` at `at`: the holds of its slots run from there, and
    // the batch is no longer under way.
    void typed(std::uint64_t batch, Clock::time_point at);
    // The receiving client has read every key of `batch`.
    void acknowledge(std::uint64_t batch) {
        acknowledged_.insert(batch);
        awaited_.erase(batch);
    }
    // The receiving client was asked to acknowledge `batch` (typed already): its slots wait for
    // the answer rather than the hold.
    void awaitAnswer(std::uint64_t batch) {
        if (typedAt_.contains(batch)) awaited_.insert(batch);
    }
    // No answer for `batch` will come: its hold alone counts again.
    void giveUpAnswer(std::uint64_t batch) { awaited_.erase(batch); }
    [[nodiscard]] bool isAcknowledged(std::uint64_t batch) const { return acknowledged_.contains(batch); }

    // True when the slot may be changed now.
    [[nodiscard]] bool isFree(const Slot& slot, Clock::time_point now) const noexcept;
    // When the next slot now in use frees by its hold; nullopt when none will (no slot in use
    // outside the batch under way, or only slots that wait for an answer).
    [[nodiscard]] std::optional<Clock::time_point> nextFreeAt(Clock::time_point now) const;

    // Where to bind a keysym now, or nullopt when no slot is free: first an empty level of a key
    // of ours, then an unbound keycode (of `newType`), then the free slot whose keysym the text
    // needs last or never, the oldest first among equals, or a whole free key given `newType`.
    // `newType` has `newLevels` levels. `excluded`: keycodes that must not change (held down).
    [[nodiscard]] std::optional<Place> choose(int newType, int newLevels, const Fits& fits,
                                              const NextUse& nextUse, Clock::time_point now,
                                              const std::set<int>& excluded = {}) const;
    // Binds `keysym` at `place`; a key that takes a new type gets `levels` empty slots first.
    void bind(const Place& place, int levels, std::uint32_t keysym);
    // Takes over a key bound by someone gone, whose clients may still read keys typed with it:
    // ours now, each level in its hold from `now`.
    void takeOver(int keycode, int type, const std::vector<std::uint32_t>& keysyms, Clock::time_point now);
    // The key is given back (unbound); it stays spare.
    void release(int keycode) { keys_.erase(keycode); }

    // Keys of ours all of whose slots are past their hold: what can be given back now. Answers
    // only speed up reuse: giving keys back at the end of every answered message would change
    // the mapping of every client twice a message.
    [[nodiscard]] std::vector<int> idleKeys(Clock::time_point now) const;

  private:
    Clock::duration hold_;
    std::map<int, Key> keys_;
    std::set<int> spare_;
    std::uint64_t batch_ = 0;
    std::uint64_t current_ = 0;                           // the batch under way, 0 between batches
    std::map<std::uint64_t, Clock::time_point> typedAt_;  // batches typed, while a slot names them
    std::set<std::uint64_t> acknowledged_;
    std::set<std::uint64_t> awaited_;  // typed batches whose acknowledgement is asked for
    // When `batch`'s hold is over; its end for a batch not typed yet or awaiting an answer.
    [[nodiscard]] Clock::time_point holdEnd(std::uint64_t batch) const;
};

}  // namespace vantorel
