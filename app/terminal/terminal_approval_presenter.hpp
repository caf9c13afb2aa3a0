#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/approval_presenting.hpp"
#include "platform/user_text.hpp"
#include "terminal/terminal_screen.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

// The pairing prompt on the terminal, with the rules of the window's: one prompt at a time (a
// second request is denied at once), the same texts, the code to compare, Allow refused during
// the first second so that a key pressed just before cannot approve a phone, Enter and Escape
// deny. Main thread only.
class TerminalApprovalPresenter final : public ApprovalPresenting {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long after the prompt appears "a" starts to count.
    static constexpr std::chrono::milliseconds allowDelay{1000};
    static constexpr const char* question =
        VANTOREL_TRANSLATE_NOOP("TerminalApprovalPresenter", "Allow? [a = allow, Enter/Esc = deny]");

    // What a key press says to a shown prompt.
    enum class Answer { allow, deny };

    // `clock` empty: the steady clock. Not `answerable` (no terminal to answer on): every request
    // is denied at once, with a line saying why instead of the question.
    explicit TerminalApprovalPresenter(std::shared_ptr<TerminalScreen> screen, Clock clock = {},
                                       bool answerable = true);

    void present(const UUID& id, const std::string& deviceName, const std::string& sas,
                 Decide decide) override;
    void cancel(const UUID& id) override;

    bool shown() const { return currentId_.has_value(); }
    bool answerable() const { return answerable_; }
    // Answers the shown prompt; an allow within the first second is ignored. False when it was
    // not taken (no prompt, or too early).
    bool answer(Answer answer);

  private:
    void dismiss();

    std::shared_ptr<TerminalScreen> screen_;
    Clock clock_;
    bool answerable_;
    std::optional<UUID> currentId_;
    Decide decide_;
    std::chrono::steady_clock::time_point shownAt_{};
};

}  // namespace vantorel
