#include "platform/key_binding_pool.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace vantorel {

void KeyBindingPool::adopt(const KeymapSnapshot& keymap) {
    std::erase_if(keys_, [&](const auto& entry) {
        const auto& [keycode, key] = entry;
        const auto& groups = keymap.key(keycode).groups;
        if (groups.size() != 1 || groups[0].type != key.type) return true;
        const auto& syms = groups[0].keysyms;
        for (std::size_t level = 0; level < key.slots.size(); ++level) {
            const std::uint32_t sym = level < syms.size() ? syms[level] : 0;
            if (key.slots[level].keysym != 0 && sym != key.slots[level].keysym) return true;
        }
        return false;
    });
    spare_.clear();
    for (int k = keymap.minKeycode(); k <= keymap.maxKeycode(); ++k)
        // A key with modifiers would press them too, whatever it is bound to.
        if (keys_.contains(k) || (keymap.isUnbound(k) && keymap.key(k).modifiers == 0)) spare_.insert(k);
    std::erase_if(keys_, [&](const auto& entry) { return !spare_.contains(entry.first); });
}

std::vector<std::uint32_t> KeyBindingPool::keysymsOf(int keycode) const {
    std::vector<std::uint32_t> syms;
    if (const auto found = keys_.find(keycode); found != keys_.end())
        for (const Slot& slot : found->second.slots) syms.push_back(slot.keysym);
    return syms;
}

void KeyBindingPool::use(int keycode, int level) {
    const auto found = keys_.find(keycode);
    if (found == keys_.end() || level < 0 || static_cast<std::size_t>(level) >= found->second.slots.size())
        return;
    auto& uses = found->second.slots[static_cast<std::size_t>(level)].uses;
    if (uses.empty() || uses.back() != batch_) uses.push_back(batch_);
}

void KeyBindingPool::typed(std::uint64_t batch, Clock::time_point at) {
    typedAt_[batch] = at;
    if (current_ == batch) current_ = 0;
    // Forget uses that are read (acknowledged) or past their hold, and batches no slot names.
    std::set<std::uint64_t> named;
    for (auto& [keycode, key] : keys_) {
        for (Slot& slot : key.slots) {
            std::erase_if(slot.uses, [&](std::uint64_t use) {
                return use != batch && use != current_ && (acknowledged_.contains(use) || at >= holdEnd(use));
            });
            named.insert(slot.uses.begin(), slot.uses.end());
        }
    }
    std::erase_if(typedAt_, [&](const auto& entry) { return !named.contains(entry.first); });
    std::erase_if(acknowledged_, [&](std::uint64_t b) { return !named.contains(b); });
    std::erase_if(awaited_, [&](std::uint64_t b) { return !named.contains(b) && b != batch; });
}

KeyBindingPool::Clock::time_point KeyBindingPool::holdEnd(std::uint64_t batch) const {
    const auto found = typedAt_.find(batch);
    return found == typedAt_.end() || awaited_.contains(batch) ? Clock::time_point::max()
                                                               : found->second + hold_;
}

bool KeyBindingPool::isFree(const Slot& slot, Clock::time_point now) const noexcept {
    for (std::uint64_t use : slot.uses) {
        if (use == current_) return false;
        if (!acknowledged_.contains(use) && now < holdEnd(use)) return false;
    }
    return true;
}

std::optional<KeyBindingPool::Clock::time_point> KeyBindingPool::nextFreeAt(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    for (const auto& [keycode, key] : keys_) {
        for (const Slot& slot : key.slots) {
            if (isFree(slot, now)) continue;
            Clock::time_point at = Clock::time_point::min();
            bool current = false;
            for (std::uint64_t use : slot.uses) {
                current = current || use == current_;
                if (!acknowledged_.contains(use)) at = std::max(at, holdEnd(use));
            }
            if (current || at == Clock::time_point::max()) continue;
            if (!next || at < *next) next = at;
        }
    }
    return next;
}

std::optional<KeyBindingPool::Place> KeyBindingPool::choose(int newType, int newLevels, const Fits& fits,
                                                            const NextUse& nextUse, Clock::time_point now,
                                                            const std::set<int>& excluded) const {
    const auto firstFit = [&](int type, int levels) -> std::optional<int> {
        for (int level = 0; level < levels; ++level)
            if (fits(type, level)) return level;
        return std::nullopt;
    };
    // An empty level of a key of ours.
    for (const auto& [keycode, key] : keys_) {
        if (excluded.contains(keycode)) continue;
        for (std::size_t level = 0; level < key.slots.size(); ++level)
            if (key.slots[level].keysym == 0 && fits(key.type, static_cast<int>(level)))
                return Place{keycode, static_cast<int>(level), key.type};
    }
    // An unbound keycode.
    for (int keycode : spare_) {
        if (keys_.contains(keycode) || excluded.contains(keycode)) continue;
        if (const auto level = firstFit(newType, newLevels)) return Place{keycode, *level, newType};
        break;  // a key of newType cannot carry it: no unbound keycode will
    }
    // Evict: the slot needed last, the oldest first among equals.
    std::optional<Place> best;
    std::tuple<std::size_t, std::uint64_t> bestScore{};
    // Among equals the oldest: the one whose last use is the earliest batch.
    const auto consider = [&](const Place& place, std::size_t next, std::uint64_t lastUse) {
        const std::tuple<std::size_t, std::uint64_t> score{
            next, std::numeric_limits<std::uint64_t>::max() - lastUse};
        if (!best || score > bestScore) {
            best = place;
            bestScore = score;
        }
    };
    for (const auto& [keycode, key] : keys_) {
        if (excluded.contains(keycode)) continue;
        bool allFree = true;
        std::size_t keyNext = std::numeric_limits<std::size_t>::max();
        std::uint64_t keyLastUse = 0;
        for (std::size_t level = 0; level < key.slots.size(); ++level) {
            const Slot& slot = key.slots[level];
            if (!isFree(slot, now)) {
                allFree = false;
                continue;
            }
            const std::size_t next = nextUse(slot.keysym);
            keyNext = std::min(keyNext, next);
            const std::uint64_t lastUse = slot.uses.empty() ? 0 : slot.uses.back();
            keyLastUse = std::max(keyLastUse, lastUse);
            if (fits(key.type, static_cast<int>(level)))
                consider({keycode, static_cast<int>(level), key.type}, next, lastUse);
        }
        if (allFree && key.type != newType)
            if (const auto level = firstFit(newType, newLevels))
                consider({keycode, *level, newType}, keyNext, keyLastUse);
    }
    return best;
}

void KeyBindingPool::bind(const Place& place, int levels, std::uint32_t keysym) {
    Key& key = keys_[place.keycode];
    if (key.slots.empty() || key.type != place.type)
        key = Key{place.type, std::vector<Slot>(static_cast<std::size_t>(levels))};
    spare_.insert(place.keycode);
    key.slots.at(static_cast<std::size_t>(place.level)) = Slot{keysym, {}};
}

void KeyBindingPool::takeOver(int keycode, int type, const std::vector<std::uint32_t>& keysyms,
                              Clock::time_point now) {
    // A batch of its own that is over: no answer to a ping of ours covers it, only the hold.
    const std::uint64_t batch = ++batch_;
    typedAt_[batch] = now;
    Key key{type, {}};
    for (std::uint32_t sym : keysyms)
        key.slots.push_back(Slot{sym, sym == 0 ? std::vector<std::uint64_t>{} : std::vector{batch}});
    keys_[keycode] = std::move(key);
    spare_.insert(keycode);
}

std::vector<int> KeyBindingPool::idleKeys(Clock::time_point now) const {
    std::vector<int> idle;
    for (const auto& [keycode, key] : keys_)
        if (std::all_of(key.slots.begin(), key.slots.end(), [&](const Slot& slot) {
                return std::all_of(slot.uses.begin(), slot.uses.end(),
                                   [&](std::uint64_t use) { return use != current_ && now >= holdEnd(use); });
            }))
            idle.push_back(keycode);
    return idle;
}

}  // namespace vantorel
