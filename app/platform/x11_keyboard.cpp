#include "platform/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <limits>
#include <map>

#include "platform/x11_keymap.hpp"

namespace vantorel {

namespace {

using Clock = KeyBindingPool::Clock;

// Holds the server for this connection alone while it lives: no other client changes the keyboard
// mapping between our reading it and the server's carrying out our keys.
// Lifts the locked modifiers of `mask` while it lives. The events typed meanwhile carry a state
// without them, which no later change makes a client read differently.
class LockLift {
  public:
    LockLift(Display* display, unsigned mask) : display_(display), mask_(mask) {
        if (mask_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, mask_, 0);
    }
    ~LockLift() {
        if (mask_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, mask_, mask_);
    }
    LockLift(const LockLift&) = delete;
    LockLift& operator=(const LockLift&) = delete;

  private:
    Display* display_;
    unsigned mask_;
};

class ServerGrab {
  public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab() {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

constexpr std::chrono::milliseconds kAnswerPoll{1};

}  // namespace

X11Keyboard::X11Keyboard(Connection connection, std::chrono::milliseconds hold)
    : connection_(std::move(connection)),
      pool_(hold),
      receipts_(std::make_unique<X11ReadReceipts>(connection_.display)),
      record_(std::make_unique<X11BindingRecord>(connection_.display, *connection_.faults)) {
    // Bindings left behind by a poster that went without giving them back: ours from now on.
    ServerGrab grab(connection_.display);
    if (load()) mark();
}

bool X11Keyboard::sync(std::uint64_t errors) {
    XSync(connection_.display, False);
    return connection_.faults->errors.load() == errors && !connection_.faults->lost.load();
}

void X11Keyboard::mark() {
    std::map<int, X11BindingRecord::Keysyms> ours;
    for (const auto& [keycode, key] : pool_.keys()) {
        X11BindingRecord::Keysyms syms{};
        for (std::size_t level = 0; level < syms.size() && level < key.slots.size(); ++level)
            syms[level] = key.slots[level].keysym;
        ours[keycode] = syms;
    }
    const auto now = Clock::now();
    for (const auto& [keycode, syms] : record_->write(ours, keymap_)) {
        const int type = keymap_.key(keycode).groups.at(0).type;
        const auto levels =
            static_cast<std::size_t>(keymap_.types().at(static_cast<std::size_t>(type)).levels);
        pool_.takeOver(keycode, type,
                       {syms.begin(), syms.begin() + static_cast<long>(std::min(levels, syms.size()))}, now);
    }
}

X11Keyboard::~X11Keyboard() {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
}

void X11Keyboard::handle(const XEvent& event, int xkbEventBase) {
    if (event.type == MappingNotify || (xkbEventBase >= 0 && event.type == xkbEventBase)) fresh_ = false;
    receipts_->handle(event);
}

bool X11Keyboard::load() {
    if (fresh_ && xkb_ != nullptr) return true;
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    // With the key actions: changing a key's type resizes its actions too, which reads the
    // server part of the description.
    xkb_ =
        XkbGetMap(connection_.display,
                  XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (xkb_ == nullptr) return false;
    keymap_ = keymapSnapshotOf(*xkb_);
    pool_.adopt(keymap_);
    fresh_ = true;
    return true;
}

bool X11Keyboard::readState(KeyboardState& state, std::uint8_t* locked) {
    XkbStateRec rec{};
    if (XkbGetState(connection_.display, XkbUseCoreKbd, &rec) != Success) return false;
    state = {rec.mods, rec.group};
    if (locked != nullptr) *locked = rec.locked_mods;
    return true;
}

// Sets the keys of the bindings in our copy of the description and sends the keys from the lowest
// spare keycode to the highest in one change. One range for every change: Xlib adds up the ranges
// of the mapping notifications a client has read but forgets those it reads while fetching the
// keys of earlier ones (libX11 1.8), so a change of other keys read at that moment would leave
// them stale. With every change spanning all spare keycodes, the fetch under way covers the keys
// of the change it forgot.
bool X11Keyboard::apply(const std::vector<KeyBinding>& bindings) {
    if (bindings.empty()) return true;
    const auto& spare = pool_.spareKeycodes();
    if (spare.empty()) return false;
    fresh_ = false;
    for (const KeyBinding& binding : bindings) {
        XkbMapChangesRec unused{};
        int types[XkbNumKbdGroups] = {binding.type};
        const int groups = binding.keysyms.empty() ? 0 : 1;
        if (XkbChangeTypesOfKey(xkb_, binding.keycode, groups, XkbGroup1Mask, types, &unused) != Success)
            return false;
        if (groups == 0) continue;
        KeySym* syms = XkbKeySymsPtr(xkb_, binding.keycode);
        const auto width = static_cast<std::size_t>(XkbKeyGroupWidth(xkb_, binding.keycode, 0));
        for (std::size_t level = 0; level < width; ++level)
            syms[level] = level < binding.keysyms.size() ? binding.keysyms[level] : NoSymbol;
    }
    // Marked before they are made: should we end before giving them back, the next poster knows
    // them.
    mark();
    // Counted from here: asking after a gone poster's window fails by design.
    const std::uint64_t errors = connection_.faults->errors.load();
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(*spare.begin());
    changes.num_key_syms = static_cast<unsigned char>(*spare.rbegin() - *spare.begin() + 1);
    XkbChangeMap(connection_.display, xkb_, &changes);
    return sync(errors);
}

bool X11Keyboard::takeAcknowledgements() {
    const std::vector<std::uint64_t> unanswered = receipts_->takeUnanswered();
    for (std::uint64_t batch : unanswered) pool_.giveUpAnswer(batch);
    const std::vector<std::uint64_t> batches = receipts_->takeAcknowledged();
    for (std::uint64_t batch : batches) pool_.acknowledge(batch);
    acknowledgedCount_ += batches.size();
    return !batches.empty() || !unanswered.empty();
}

bool X11Keyboard::waitForSlot(const StopSignal& stop) {
    while (true) {
        connection_.drain();
        // Copies of keys a grab held back came: the next plan asks for them (under its grab).
        if (takeAcknowledgements() || receipts_->copiedSinceAsked()) return true;
        const auto now = Clock::now();
        const auto at = pool_.nextFreeAt(now);
        // Nothing in its hold and no answer awaited: the next plan finds its slot or says why not.
        if (!at && !receipts_->waiting()) return true;
        if (at && now >= *at) return true;
        // Without an answer to wait for, sleep out the hold; else look for the answer meanwhile.
        const auto left = at ? *at - now : Clock::duration::max();
        if (stop.waitFor(receipts_->waiting() ? std::min<Clock::duration>(left, kAnswerPoll) : left))
            return false;
    }
}

bool X11Keyboard::type(std::u32string_view text, const std::set<int>& held, const StopSignal& stop,
                       std::vector<char32_t>* untypable) {
    Display* display = connection_.display;
    int idle = 0;  // plans in a row that typed nothing
    for (std::size_t i = 0; i < text.size();) {
        if (stop.requested()) return false;
        connection_.drain();
        takeAcknowledgements();
        TypingPlan plan;
        bool stopped = false;
        {
            ServerGrab grab(display);
            KeyboardState state;
            std::uint8_t locked = 0;
            if (!readState(state, &locked)) return false;
            // A locked Shift would send the layout's own letters to spare keycodes, which a client
            // far behind may read only after they were bound again ("the" read as "tΑe"): the
            // layout's keys with the lock lifted for the batch read right however late.
            const LockLift lift(display, locked & ShiftMask);
            if ((locked & ShiftMask) != 0 && !readState(state)) return false;
            connection_.drain();  // the reply came after every mapping change made before it
            for (std::uint64_t batch : receipts_->askForCopied()) pool_.awaitAnswer(batch);
            if (!load()) return false;
            if (connection_.grabbed) connection_.grabbed();
            KeyPlanner planner(keymap_, state, held);
            plan = planner.plan(text, i, pool_, Clock::now());
            if (!apply(plan.bindings)) return false;
            receipts_->beginKeys();
            // Counted from here: giving up our watch on a window that went away fails by design.
            const std::uint64_t errors = connection_.faults->errors.load();
            std::map<int, bool> down;
            std::size_t character = 0;
            for (std::size_t s = 0; s < plan.strokes.size(); ++s) {
                const KeyStroke& stroke = plan.strokes[s];
                receipts_->expectKey(static_cast<unsigned>(stroke.keycode), stroke.down);
                connection_.post(stroke.keycode, stroke.down);
                down[stroke.keycode] = stroke.down;
                if (character < plan.characterEnds.size() && s + 1 == plan.characterEnds[character]) {
                    ++character;
                    if (stop.requested()) {
                        stopped = true;
                        break;
                    }
                }
            }
            for (const auto& [keycode, isDown] : down)
                if (isDown) connection_.post(keycode, false);
            // The hold runs from when the server has handled the keys.
            if (!sync(errors)) return false;
            pool_.typed(plan.batch, Clock::now());
            connection_.drain();
            // Its slots then wait for the answer, not the hold: a client that answers may read
            // the keys long after the hold.
            if (!stopped && !plan.strokes.empty() && receipts_->askFor(plan.batch))
                pool_.awaitAnswer(plan.batch);
        }
        if (stopped) return false;
        if (untypable != nullptr)
            untypable->insert(untypable->end(), plan.untypable.begin(), plan.untypable.end());
        if (plan.end == i) {
            // Waiting ends with a level freed, though maybe not one this text can use yet.
            const bool freesLater = pool_.nextFreeAt(Clock::now()) || receipts_->waiting();
            if ((!freesLater && ++idle > 2) || !waitForSlot(stop)) return false;
        } else {
            idle = 0;
        }
        i = plan.end;
    }
    return true;
}

int X11Keyboard::plainKey(std::uint32_t keysym, const std::set<int>& held, const StopSignal& stop) {
    if (keysym == 0 || !load()) return 0;
    for (int k = keymap_.minKeycode(); k <= keymap_.maxKeycode(); ++k) {
        const auto& groups = keymap_.key(k).groups;
        if (!pool_.keys().contains(k) && !groups.empty() && !groups[0].keysyms.empty() &&
            groups[0].keysyms[0] == keysym)
            return k;
    }
    const auto oneLevel = keymap_.findType({0, 1, {}});
    if (!oneLevel) return 0;
    const auto stamp = [this](int keycode) {
        const std::uint64_t batch = pool_.beginBatch();
        pool_.use(keycode, 0);
        pool_.typed(batch, Clock::now());
    };
    for (const auto& [keycode, key] : pool_.keys()) {
        if (key.type == *oneLevel && key.slots.at(0).keysym == keysym) {
            stamp(keycode);
            return keycode;
        }
    }
    const auto fits = [&](int type, int level) { return type == *oneLevel && level == 0; };
    const auto never = [](std::uint32_t) { return std::numeric_limits<std::size_t>::max(); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            ServerGrab grab(connection_.display);
            connection_.drain();
            if (!load()) return 0;
            if (pool_.spareKeycodes().empty()) return 0;
            if (const auto place = pool_.choose(*oneLevel, 1, fits, never, Clock::now(), held)) {
                pool_.bind(*place, 1, keysym);
                if (!apply({{place->keycode, *oneLevel, {keysym}}})) return 0;
                stamp(place->keycode);
                return place->keycode;
            }
        }
        if (!waitForSlot(stop)) return 0;
    }
    return 0;
}

void X11Keyboard::releaseIdle(bool all, const std::set<int>& held) {
    if (pool_.keys().empty()) return;
    std::vector<int> codes;
    if (all) {
        for (const auto& entry : pool_.keys()) codes.push_back(entry.first);
    } else {
        codes = pool_.idleKeys(Clock::now());
    }
    std::erase_if(codes, [&](int k) { return held.contains(k); });
    if (codes.empty()) return;
    ServerGrab grab(connection_.display);
    connection_.drain();
    if (!load()) return;
    std::vector<KeyBinding> unbound;
    for (int k : codes)
        if (pool_.keys().contains(k)) unbound.push_back({k, 0, {}});  // else someone else's now
    if (!apply(unbound)) return;
    for (const KeyBinding& binding : unbound) pool_.release(binding.keycode);
    mark();
}

}  // namespace vantorel
