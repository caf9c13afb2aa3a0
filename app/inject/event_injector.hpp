#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "inject/input_injector.hpp"
#include "inject/shortcut_table.hpp"
#include "platform/event_poster.hpp"
#include "vantorel/mouse_button.hpp"

namespace vantorel {

// The injector over an event poster: remembers the buttons the phone holds, so that moves become
// drags and held buttons can be released, keeps the pointer on the desktop, and spells out every
// command as the sequence of events a real mouse or keyboard would produce. With Command as Ctrl,
// key strokes go through the shortcut table first (see ShortcutTable).
//
// It has no lock: it and its poster are used from one thread only (in the application the input
// pipeline's, see InputPipeline).
class EventInjector final : public InputInjector {
  public:
    struct Shortcuts {
        // Asked at every key stroke, so that a changed setting holds from the next key on. Empty:
        // Super, every stroke posted as the phone sent it.
        std::function<CommandKey()> commandKey;
        ShortcutTable::Desktop desktop = ShortcutTable::Desktop::gnome;
    };

    explicit EventInjector(std::shared_ptr<EventPoster> poster);
    EventInjector(std::shared_ptr<EventPoster> poster, Shortcuts shortcuts);

    void perform(const InputCommand& command) override;
    void releaseAll() override;

    // The buttons pressed by `down` and not yet released.
    [[nodiscard]] const std::set<MouseButton>& held() const noexcept { return held_; }

  private:
    void move(const InputCommand::Move& move);
    void click(const InputCommand::Click& click);
    void down(MouseButton button);
    void up(MouseButton button);
    void scroll(const InputCommand::Scroll& scroll);
    void key(const KeyStroke& stroke);
    void press(const KeyStroke& stroke);
    void text(const InputCommand::Text& text);
    void media(MediaAction action);
    void appSwitch();

    void postButton(MouseButton button, bool down, EventPoint position, std::int64_t clickState);
    std::optional<DisplayRect> desktopBounds();

    std::shared_ptr<EventPoster> poster_;
    Shortcuts shortcuts_;
    std::set<MouseButton> held_;
};

}  // namespace vantorel
