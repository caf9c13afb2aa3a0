#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/defaults.hpp"
#include "platform/eis_sender.hpp"
#include "platform/event_poster.hpp"
#include "platform/linux_key_codes.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel {

// The remote desktop portal (org.freedesktop.portal.RemoteDesktop of org.freedesktop.portal.Desktop)
// as the poster uses it. makePortalBus() gives the D-Bus one; tests record the calls instead.
class PortalBus {
  public:
    // What a Request object answered.
    struct Response {
        static constexpr quint32 success = 0;
        static constexpr quint32 cancelled = 1;  // the user said no
        static constexpr quint32 failed = 2;
        quint32 code = failed;
        QVariantMap results;
    };
    using ResponseHandler = std::function<void(const Response&)>;

    virtual ~PortalBus() = default;

    // A property of the interface ("version", "AvailableDeviceTypes"); nothing when no portal
    // answers. Waits for the answer.
    [[nodiscard]] virtual std::optional<quint32> property(const QString& name) = 0;
    // Calls a method that answers through a Request object (CreateSession, SelectDevices, Start).
    // `args` ends with the call's options, to which the bus adds the request's handle_token.
    // `onResponse` runs once, on the main thread, with the response; with code `failed` when the
    // call itself failed. Main thread only.
    virtual void request(const QString& method, QVariantList args, ResponseHandler onResponse) = 0;
    // How a Notify call ended.
    enum class Answer {
        answered,    // without an error
        refused,     // with an error: nothing was done
        unanswered,  // no answer within the call's time-out, or soon enough after a stop
    };
    // How long a call's answer is still waited for once `stop` is set: a portal that answers
    // answers within a few milliseconds.
    static constexpr std::chrono::milliseconds stopGrace{50};

    // Calls a method and waits for its answer (the Notify methods): the portal runs each call on
    // a thread of its own, so a call sent before the previous one was answered may overtake it.
    // A call that went unanswered is still waited for (with the same limits) before the next goes
    // out; while it is, the next is not sent and is unanswered. One thread at a time.
    virtual Answer notify(const QString& method, const QVariantList& args, const StopSignal& stop) = 0;
    // Runs `onClosed` on the main thread when the portal closes `session`. Main thread only.
    virtual void watchSession(const QDBusObjectPath& session, std::function<void()> onClosed) = 0;
    // Ends `session` (org.freedesktop.portal.Session.Close) and stops watching it. Any thread.
    virtual void closeSession(const QDBusObjectPath& session) = 0;
    // The EIS socket of a started `session` (ConnectToEIS, portal version 2), owned by the caller;
    // -1 when the portal gives none. Waits for the answer. Main thread.
    virtual int connectToEis(const QDBusObjectPath& /*session*/) { return -1; }

    // Whether the portal offers its clipboard interface (org.freedesktop.portal.Clipboard).
    // Waits for the answer. Main thread only.
    [[nodiscard]] virtual bool hasClipboard() { return false; }
    // Asks for the clipboard of `session` (RequestClipboard), which must be done before Start;
    // false when the portal refused. Waits for the answer. Main thread only.
    virtual bool requestClipboard(const QDBusObjectPath& /*session*/) { return false; }
};

// The portal on `connection`. Create it on the main thread, which then receives the responses;
// answers only from the owner of org.freedesktop.portal.Desktop are taken.
[[nodiscard]] std::shared_ptr<PortalBus> makePortalBus(
    QDBusConnection connection = QDBusConnection::sessionBus());

// The portal's axis directions against ScrollEvent's (up and left positive): the factor for each
// axis of NotifyPointerAxis. Measured on the real desktops with the same call
// NotifyPointerAxis(0, 40): mutter scrolls down, KWin 5.27 up; horizontally both scroll right.
struct PortalScrollSigns {
    double horizontal = -1;
    double vertical = -1;
    bool operator==(const PortalScrollSigns&) const = default;
};

// Posts input events through a remote desktop session of the portal, the way to reach a Wayland
// desktop: the desktop asks the user once for consent, and the consent is the input permission.
//
// Session: CreateSession, SelectDevices (keyboard and pointer, persisting until revoked), Start.
// A portal of version 2 or later then hands out a restore token, kept as the keychain item
// (restoreTokenService, restoreTokenAccount) and offered at the next start, so that the consent
// dialog is shown once rather than at every start. A token is good for one start; each start
// stores the next one. Version 1 (GNOME 43, KDE 5.27) has no tokens: there the settings remember
// that access was granted (Preferences::portalAccessGranted), and the next start asks again by
// itself, so that a restart never silently leaves phones without input. A token the desktop no
// longer honours (the user withdrew the access in its settings) brings its dialog back; the log
// and onAskedAgain() say why.
//
// What each event becomes:
// - Pointer: the pointer's place is unknown on Wayland, so pointerLocation() is the origin and
//   displayBounds() is empty; a move's position is then the requested movement itself, fraction
//   included, and goes out as NotifyPointerMotion. Buttons 0, 1, 2 are BTN_LEFT, BTN_RIGHT,
//   BTN_MIDDLE through NotifyPointerButton; the desktop tells double clicks and drags itself.
// - Scroll: NotifyPointerAxis in pixels, signed per desktop (scrollSignsFor) so that the content
//   moves the way it does on X11. The series ends, with finish set, at the next event that is not
//   a scroll and at releaseAll().
// - Keys: NotifyKeyboardKeycode with the evdev keys of LinuxKeyCodes::Keyboard (command is Meta,
//   option Alt; the switcher is Alt+Tab); media keys are their evdev keys, the overview a tap of
//   the left Meta key.
// - Text: NotifyKeyboardKeysym per character; the desktop types the characters its keyboard
//   layout has and leaves out the others.
//
// Where the portal offers an EIS connection (ConnectToEIS) and this build has libei, every event
// goes through it instead (EisSender): one ordered stream, text typed with the keys of the
// desktop keyboard's keymap, so that what the layout lacks is known, logged and, with the
// unicodeEntryForMissingCharacters setting, typed as Ctrl+Shift+U and its code. When the desktop
// ends that connection, the session is ended too and started again with the restore token; key,
// button and text commands wait for the new connection meanwhile and go out through it, in order.
//
// Stopping: at the stop signal (EventPoster::useStopSignal) a text ends before its next
// character, and a call's answer is waited for only PortalBus::stopGrace longer. A call that goes
// unanswered (a portal that hangs) ends the command: the portal is not called again until the
// next one, nor at all while the stop stays set (as at quit), so that nothing waits for it twice.
// A key or button whose press may have reached the desktop is released by releaseAll().
//
// Threads: resume(), requestAccess() and the session's setup run on the main thread; the posting
// calls come from the one thread that drives the injector (the input pipeline's) and each waits
// there for the portal's answer before the next goes out; isGranted() may be called anywhere. Own it through
// a shared_ptr: the bus's callbacks hold it weakly.
class PortalEventPoster final : public EventPoster, public std::enable_shared_from_this<PortalEventPoster> {
  public:
    static constexpr quint32 keyboardDevice = 1;
    static constexpr quint32 pointerDevice = 2;
    static constexpr quint32 persistUntilRevoked = 2;
    // The first version of the interface with persist_mode and restore_token.
    static constexpr quint32 persistenceVersion = 2;
    static constexpr const char* restoreTokenService = "com.vantorel.mac.portal";
    static constexpr const char* restoreTokenAccount = "restore-token";

    using LogLine = std::function<void(std::string_view)>;

    using ScrollSigns = PortalScrollSigns;
    // The signs for the desktop named by $XDG_CURRENT_DESKTOP (which also picks the portal's
    // backend): KDE's backend turns the vertical axis around.
    [[nodiscard]] static ScrollSigns scrollSignsFor(std::string_view currentDesktop);

    // Whether a remote desktop portal answers on `bus`. Waits for the answer.
    [[nodiscard]] static bool portalAnswers(PortalBus& bus);

    // `restoreToken` is where the token is kept; `log` receives the diagnostic lines and may be
    // empty; `settings` (may be null) remembers a consent where the portal keeps none. Starts
    // nothing by itself.
    PortalEventPoster(std::shared_ptr<PortalBus> bus, KeychainItem restoreToken, LogLine log,
                      Defaults* settings = nullptr, ScrollSigns scrollSigns = {});
    // Lets go of what is pressed and closes the session.
    ~PortalEventPoster() override;

    PortalEventPoster(const PortalEventPoster&) = delete;
    PortalEventPoster& operator=(const PortalEventPoster&) = delete;

    // Main thread, at start: starts a session when a restore token is stored, which the portal
    // normally grants without asking, or, on a portal without tokens, when access was granted at
    // an earlier start (GNOME then shows its dialog again, KDE grants it silently); otherwise
    // waits for requestAccess().
    void resume();
    // Main thread: starts a session, showing the desktop's consent dialog unless the portal
    // restores an earlier consent. While a session is started or starting, only adds `done`.
    // `done` (may be empty) runs on the main thread with whether the session started.
    // `parentWindow` names the window the dialog belongs to ("x11:<XID in hex>"), or is empty.
    void requestAccess(std::function<void(bool)> done = {}, QString parentWindow = {});
    // Any thread: a session is started, so input can be posted (or its EIS connection is being
    // made again, and input waits for it).
    [[nodiscard]] bool isGranted() const;
    // Any thread: input goes through an EIS connection.
    [[nodiscard]] bool usesEis() const;
    // For tests of a dropped connection: ends the EIS connection from this side after the
    // `texts`-th text typed through it, as the desktop ending it looks from here. Before the
    // first event.
    void hangUpEisAfterTextsForTesting(std::size_t texts) { hangUpAfterTexts_ = texts; }
    // Why characters of a text were not typed.
    enum class NotTyped {
        layoutLacks,     // the desktop's layout has no key for them
        connectionLost,  // the EIS connection ended and was not made again
    };
    // Told, on the injector's thread, how many characters of a text were not typed and why. Set
    // before the first event.
    void onTextNotTyped(std::function<void(NotTyped, std::size_t)> listener) {
        notTypedListener_ = std::move(listener);
    }
    // While the EIS connection is made again, key, button and text commands wait for it at most
    // this long (pointer moves and scrolls in the gap are dropped: they would be stale).
    static constexpr std::chrono::seconds reconnectWait{10};
    // How long after its EIS connection ends a session may still be closed by the desktop, which
    // is then a Stop there (not made again).
    static constexpr std::chrono::milliseconds stopGrace{300};
    // A session made again that fails (the desktop's portal starting again too) is asked for
    // again after this, up to reconnectTriesLimit times in all.
    static constexpr std::chrono::milliseconds reconnectRetry{2000};
    static constexpr int reconnectTriesLimit = 4;
    // Main thread, before resume(): the sessions also ask for the desktop's clipboard where the
    // portal offers it (for a Wayland session without another way to it).
    void wantClipboard() { clipboardWanted_ = true; }
    // Main thread: `changed` runs with the session and whether its clipboard was granted each
    // time a session starts, and with an empty path when it ends.
    void onSessionChanged(std::function<void(const QDBusObjectPath& session, bool clipboard)> changed);
    // Main thread: `asked` runs when a start that offered a restore token is still waiting after
    // restoreWait, that is when the desktop no longer had the consent and shows its dialog again.
    void onAskedAgain(std::function<void()> asked);
    // A restored start is answered within milliseconds; one that takes this long is the dialog.
    static constexpr std::chrono::milliseconds restoreWait{2000};

    EventPoint pointerLocation() override;
    bool knowsPointerLocation() const override { return false; }
    std::vector<DisplayRect> displayBounds() override;
    bool postMouse(const MouseEvent& event) override;
    bool postScroll(const ScrollEvent& event) override;
    bool postKey(const KeyEvent& event) override;
    bool postMediaKey(const MediaKeyEvent& event) override;
    void openOverview() override;
    void flush() override;
    void releaseAll() override;

  private:
    enum class Phase { idle, creating, selecting, starting, started };

    // Session setup, main thread.
    void startSession(bool onlyWithToken, QString parentWindow);
    void sessionCreated(std::uint64_t attempt, const PortalBus::Response& response);
    void devicesSelected(std::uint64_t attempt, const PortalBus::Response& response);
    void sessionStarted(std::uint64_t attempt, const PortalBus::Response& response);
    void sessionClosed(const QDBusObjectPath& session);
    void restoreOverdue(std::uint64_t attempt);
    // `mayPass`: not a refusal, so a session being made again is asked for once more.
    void fail(std::string_view line, bool mayPass = false);
    void restartSessionAfter(std::chrono::milliseconds delay);
    void remember(bool granted);
    void finishAttempt(bool granted);
    void sessionChanged(const QDBusObjectPath& session, bool clipboard);
    std::optional<QString> storedToken();
    void storeToken(const QString& token);
    void say(std::string_view line) const;
    QDBusObjectPath currentSession() const;
    void connectEis(const QDBusObjectPath& session);
    void eisEnded();
    void restartAfterEisClosed(std::uint64_t connection);
    void reconnectEnded();

    // Posting, on the injector's thread.
    PortalBus::Answer call(const char* method, QVariantList values, QVariantMap options = {});
    bool keycode(LinuxKeyCodes::Code code, bool down);
    bool keysym(qint32 sym, bool down);
    std::shared_ptr<EisSender> eis() const;
    bool started() const;  // the session has started and is not being made again
    void holdWhileReconnecting();
    void notTyped(NotTyped reason, std::size_t characters);
    bool typeThroughEis(EisSender& eis, const std::u16string& text);
    void endScroll();
    void releaseEverything();

    const std::shared_ptr<PortalBus> bus_;
    const KeychainItem restoreToken_;
    const LogLine log_;
    Defaults* const settings_;
    const ScrollSigns scrollSigns_;

    // Main thread.
    Phase phase_ = Phase::idle;
    std::uint64_t attempt_ = 0;  // answers of an earlier attempt are ignored
    quint32 version_ = 0;
    quint32 devices_ = 0;             // the device types asked for
    std::optional<QString> offered_;  // the restore token offered to this attempt
    QString parentWindow_;            // of this attempt's dialog
    std::vector<std::function<void(bool)>> waiting_;
    std::uint64_t eisConnection_ = 0;  // counts connections, so that a late restart is ignored
    // Set by a sender's reading thread when its connection ends.
    struct EventFd {
        EventFd();
        ~EventFd();
        EventFd(const EventFd&) = delete;
        EventFd& operator=(const EventFd&) = delete;
        void signal() const;
        void clear() const;
        const int fd;
    };
    std::shared_ptr<EventFd> eisEnded_;
    std::unique_ptr<QSocketNotifier> eisEndedNotifier_;
    std::chrono::steady_clock::time_point lastEisRestart_{};
    std::function<void(NotTyped, std::size_t)> notTypedListener_;
    std::size_t hangUpAfterTexts_ = 0;  // the injector's thread, like the counter
    std::size_t textsThroughEis_ = 0;
    std::function<void()> onAskedAgain_;
    bool clipboardWanted_ = false;
    std::function<void(const QDBusObjectPath&, bool)> onSessionChanged_;

    // Guarded by mutex_: the session being set up or started (empty when there is none), and
    // whether it has started.
    mutable std::mutex mutex_;
    QDBusObjectPath session_;
    bool started_ = false;
    std::shared_ptr<EisSender> eis_;  // the session's EIS connection, where it has one
    bool reconnecting_ = false;       // from the connection's end until the new session is settled
    bool eisLost_ = false;            // ended, and no new connection since
    int reconnectTries_ = 0;          // sessions asked for since it ended
    std::condition_variable reconnected_;

    // The injector's thread.
    LinuxKeyCodes::Keyboard keyboard_;
    std::set<LinuxKeyCodes::Code> buttons_;  // pressed, or maybe pressed (unanswered)
    std::optional<qint32> keysym_;           // a text's character pressed and not yet released
    bool scrolling_ = false;
    bool unansweredInCommand_ = false;  // a call went unanswered since the last flush()
    bool unansweredAtStop_ = false;     // one went unanswered while the stop was set
};

}  // namespace vantorel
