#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/user_text.hpp"
#include "server/server_listener.hpp"
#include "server/server_model.hpp"

namespace vantorel {

class ApprovalPresenting;
class Defaults;
class InputInjector;
class MainQueue;
class Pasteboard;
class ServiceAdvertiser;
class Session;
class SerialQueue;
class SystemLog;
class TrustStore;
class WakeNotifier;

// The network face of the desktop: one WebSocket listener, advertised by DNS-SD while it listens
// (withdrawn while a restart waits) and kept alive through failures, port conflicts and sleep; the table of live connections, each with its
// Session; the performing of every action a session asks for; and a half-second tick that
// expires stalled handshakes, runs the sessions' time-outs and polls the clipboard.
//
// All server state lives on its own serial queue ("com.vantorel.mac.server"). The model, the
// approval prompt, the pasteboard and the settings are touched only through the main queue, and
// nothing on the server queue ever waits for the main thread.
class WebSocketServer {
  public:
    // Returns a new session with a fresh random id; called once per accepted connection.
    using MakeSession = std::function<std::shared_ptr<Session>()>;

    // The platform services the server uses. Everything referenced outlives the server.
    struct Platform {
        MainQueue& mainQueue;
        Pasteboard& pasteboard;  // main thread only
        Defaults& defaults;      // read at every clipboard poll
        SystemLog& log;
        ServiceAdvertiser& advertiser;
        WakeNotifier* wake = nullptr;  // none: a resume from sleep goes unnoticed
    };

    static constexpr double tickInterval = 0.5;  // seconds
    // Seconds a stop waits for the phones to answer its close frames: long enough to read what
    // they still had on the way, short enough that quitting stays prompt.
    static constexpr double stopCloseTimeout = 0.25;
    static constexpr const char* serviceType = "_vantorel._tcp";
    // Shown while the listener waits for its next attempt.
    static constexpr const char* restartingText = VANTOREL_TRANSLATE_NOOP("WebSocketServer", "Restarting listener…");
    static constexpr const char* pairingStoreFailedText =
        VANTOREL_TRANSLATE_NOOP("WebSocketServer", "Could not save pairing. Please try again.");

    // Starts nothing. `model` and `approval` outlive the server. `defaultPort` is the port asked
    // for first and again after a wake (the application passes ListenerPolicy::defaultPort); when
    // it is taken the server falls back to a port the system chooses. 0 asks for any port.
    WebSocketServer(ServerModel& model, std::shared_ptr<TrustStore> trust, MakeSession makeSession,
                    std::shared_ptr<InputInjector> injector, ApprovalPresenting& approval, std::string macId,
                    std::string serviceName, Platform platform, std::uint16_t defaultPort);
    // stop(), then ends the server queue.
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Main thread. Starts the listener and the tick on the queue and returns at once; watches for
    // wakes. A second start while running does nothing.
    void start();
    // Main thread. Stops watching for wakes, then on the queue (waiting for it): releases held
    // mouse buttons, stops the tick and the listener, withdraws the service and closes every
    // connection with a close frame after what it was sent, waiting for the phones to answer for
    // stopCloseTimeout at most; what is still open then is aborted. Idempotent.
    void stop();

    // Main thread. The input permission changed: held buttons are released when it is gone, and
    // every session hears of it. Returns at once.
    void setAccessibilityGranted(bool granted);

    // Any thread but the server queue; waits for the queue. Removes the device from the trust
    // store (its failure is thrown to the caller and nothing else happens), then ends every
    // session of that device.
    void revoke(const std::string& deviceId);

    // The server queue, for callers that must run work beside the server.
    SerialQueue& queue();

    // Test hook: the listener to build in place of the TCP one. Call before start().
    void setListenerFactoryForTesting(ListenerFactory factory);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel
