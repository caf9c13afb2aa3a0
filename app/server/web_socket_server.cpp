#include "server/web_socket_server.hpp"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inject/input_injector.hpp"
#include "platform/approval_presenting.hpp"
#include "platform/defaults.hpp"
#include "platform/main_queue.hpp"
#include "platform/pasteboard.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/system_log.hpp"
#include "platform/wake_notifier.hpp"
#include "server/connection_adapter.hpp"
#include "server/serial_queue.hpp"
#include "server/tcp_listener.hpp"
#include "vantorel/clipboard_sync.hpp"
#include "vantorel/ephemeral_key_pool.hpp"
#include "vantorel/handshake_limiter.hpp"
#include "vantorel/listener_policy.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trust_store.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {

namespace {

using Adapter = std::shared_ptr<ConnectionAdapter>;

// Seconds on a clock that never jumps: the handshake deadlines only compare two readings.
double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string describe(const NWListenerStateLike::Failure& failure) {
    return failure.kind == NWListenerStateLike::Failure::Kind::addressInUse ? "address in use"
                                                                            : failure.description;
}

std::string describe(const NWListenerStateLike& state) {
    switch (state.kind) {
        case NWListenerStateLike::Kind::waiting:
            return "waiting: " + describe(state.failure);
        case NWListenerStateLike::Kind::failed:
            return "failed: " + describe(state.failure);
        case NWListenerStateLike::Kind::setup:
            return "setup";
        case NWListenerStateLike::Kind::ready:
            return "ready";
        case NWListenerStateLike::Kind::cancelled:
            return "cancelled";
    }
    return "unknown";
}

std::string portText(std::optional<std::uint16_t> port) {
    return port ? std::to_string(*port) : std::string("any");
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds);
    return text;
}

}  // namespace

struct WebSocketServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(ServerModel& serverModel, std::shared_ptr<TrustStore> trustStore, MakeSession sessionFactory,
         std::shared_ptr<InputInjector> inputInjector, ApprovalPresenting& approvalPresenter, std::string mac,
         std::string service, Platform services, std::uint16_t port)
        : model(serverModel),
          makeSession(std::move(sessionFactory)),
          injector(std::move(inputInjector)),
          approval(approvalPresenter),
          trust(std::move(trustStore)),
          macId(std::move(mac)),
          serviceName(std::move(service)),
          platform(services),
          defaultPort(port),
          makeListener([](SerialQueue& onQueue, std::optional<std::uint16_t> requested) {
              return std::shared_ptr<ServerListener>(TcpListener::create(onQueue, requested));
          }) {}

    // ---- Hops between the threads. Deferred work holds the server weakly and does nothing
    // once it is gone.

    template <class Work>
    void onMain(Work work) {
        platform.mainQueue.post([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    template <class Work>
    void onQueue(Work work) {
        queue.post([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    void log(const std::string& line) { platform.log.log(line); }

    void publish(ServerStatus status) {
        onMain([status = std::move(status)](Impl& self) { self.model.setServerStatus(status); });
    }

    // ---- Life cycle

    void startOnQueue() {
        if (running) return;
        running = true;
        requestedPort = defaultPort;
        ephemeralKeys->start();
        startListener();
        if (timer) timer->cancel();
        timer = queue.every(tickInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    // True while a connection is still closing.
    bool stopOnQueue() {
        injector->stopAll();
        running = false;
        ephemeralKeys->stop();
        if (timer) {
            timer->cancel();
            timer.reset();
        }
        stopListener();
        // A phone's input may wait unread in its connection (reading is held while input is
        // behind). Closed so, the socket would be reset, and the phone's side may throw away what
        // it was told last before reading it; a close reads and drops what the phone still sends
        // until it answers, bounded by stopCloseTimeout. Each reports closed, which
        // takes the connection out of the table.
        for (const auto& adapter : snapshot()) adapter->close();
        return !connections.empty();
    }

    void abortAll() {
        for (const auto& adapter : snapshot()) adapter->abort();
    }

    // ---- The listener

    void startListener() {
        stopListener();
        const auto generation = listenerGeneration;
        publish(ServerStatus::starting());
        std::shared_ptr<ServerListener> next;
        try {
            next = makeListener(queue, requestedPort);
        } catch (const std::system_error& error) {
            log("Vantorel: cannot create listener on " + portText(requestedPort) + ": " +
                error.code().message());
            handleListenerState(NWListenerStateLike::failed(ListenerPolicy::failure(error.code())),
                                generation);
            return;
        } catch (const std::exception& error) {
            log("Vantorel: cannot create listener on " + portText(requestedPort) + ": " + error.what());
            handleListenerState(
                NWListenerStateLike::failed(NWListenerStateLike::Failure::other(error.what())), generation);
            return;
        }
        listener = next;
        next->start({
            .stateChanged =
                [weak = weak_from_this(), generation](const NWListenerStateLike& state) {
                    if (auto self = weak.lock()) self->listenerStateChanged(state, generation);
                },
            .newConnection =
                [weak = weak_from_this()](int nativeSocket) {
                    if (auto self = weak.lock()) {
                        self->accept(nativeSocket);
                    } else {
                        ::close(nativeSocket);
                    }
                },
        });
    }

    void stopListener() {
        // Callbacks already on their way compare against the generation and find it changed.
        ++listenerGeneration;
        if (listener) {
            listener->cancel();
            listener.reset();
        }
        // No phone may find a port that nobody answers on, for instance while a restart waits;
        // the next listener to be ready advertises again.
        withdrawService();
    }

    void listenerStateChanged(const NWListenerStateLike& state, std::int64_t generation) {
        if (generation != listenerGeneration || !running) return;
        if (state.kind == NWListenerStateLike::Kind::ready && listener) {
            if (const auto port = listener->port()) {
                consecutiveFailures = 0;
                advertise(*port);
                publish(ServerStatus::ready(*port, requestedPort || *port == defaultPort
                                                       ? std::nullopt
                                                       : std::optional<std::uint16_t>(defaultPort)));
            }
        }
        handleListenerState(state, generation);
    }

    void handleListenerState(const NWListenerStateLike& state, std::int64_t generation) {
        if (generation != listenerGeneration || !running) return;
        // The server asks only for its default port or for any port; the policy knows the
        // default port by its own constant.
        const std::optional<std::uint16_t> policyPort =
            requestedPort ? std::optional<std::uint16_t>(ListenerPolicy::defaultPort) : std::nullopt;
        const auto action = ListenerPolicy::nextAction(state, policyPort, consecutiveFailures);
        switch (action.kind) {
            case ListenerAction::Kind::restart: {
                ++consecutiveFailures;
                log("Vantorel: listener stopped (" + describe(state) + "), restarting in " +
                    secondsText(action.after) + "s");
                stopListener();
                publish(ServerStatus::failed(UserText::translate("WebSocketServer", restartingText)));
                // Any start or stop in between changes the generation and so cancels this one.
                queue.after(action.after, [weak = weak_from_this(), expected = listenerGeneration] {
                    auto self = weak.lock();
                    if (self && self->running && self->listenerGeneration == expected) self->startListener();
                });
                break;
            }
            case ListenerAction::Kind::fallbackToAnyPort:
                log("Vantorel: port " + std::to_string(requestedPort.value_or(0)) +
                    " in use, falling back to a system-chosen port");
                requestedPort.reset();
                startListener();
                break;
            case ListenerAction::Kind::none:
                break;
        }
    }

    void withdrawService() {
        if (!advertisedPort) return;
        platform.advertiser.withdraw();
        advertisedPort.reset();
    }

    void advertise(std::uint16_t port) {
        if (advertisedPort == port) return;
        advertisedPort = port;
        platform.advertiser.advertise({serviceName, serviceType, port, {{"v", "1"}, {"id", macId}}});
    }

    void handleWake() {
        if (!running) return;
        std::optional<NWListenerStateLike> state;
        if (listener) state = listener->state();
        if (!ListenerPolicy::shouldRestartOnWake(state)) {
            log("Vantorel: woke from sleep, listener still ready");
            return;
        }
        log("Vantorel: woke from sleep, restarting listener");
        requestedPort = defaultPort;
        consecutiveFailures = 0;
        startListener();
    }

    void tick() {
        inputCaughtUp();  // should the injector's word have gone astray
        expireHandshakes();
        tickSessions();
        pollClipboard();
    }

    // ---- Connections

    std::vector<Adapter> snapshot() const {
        std::vector<Adapter> adapters;
        adapters.reserve(connections.size());
        for (const auto& [id, adapter] : connections) adapters.push_back(adapter);
        return adapters;
    }

    Adapter find(const UUID& id) const {
        const auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second;
    }

    void accept(int nativeSocket) {
        std::shared_ptr<Session> session;
        try {
            session = makeSession();
        } catch (const std::exception&) {
            session.reset();
        }
        if (!session) {
            ::close(nativeSocket);
            return;
        }
        session->setEphemeralKeySource([keys = ephemeralKeys] { return keys->take(); });
        Adapter adapter;
        try {
            adapter = ConnectionAdapter::create(
                session, nativeSocket, queue,
                [weak = weak_from_this()](ConnectionAdapter& from, const Inbound& event) {
                    if (auto self = weak.lock()) self->handleEvent(event, from);
                },
                platform.log);
        } catch (const std::system_error&) {
            return;  // the socket is closed already
        }
        const auto id = session->id();
        connections[id] = adapter;
        for (const auto& evicted : limiter.accept(id, adapter->ip(), monotonicNow())) {
            if (const auto victim = find(evicted)) victim->abort();
        }
        if (find(id) == adapter) adapter->start();
    }

    void handleEvent(const Inbound& event, ConnectionAdapter& from) {
        const auto id = from.session()->id();
        const auto adapter = find(id);
        if (adapter.get() != &from) return;
        const auto actions = adapter->session()->receive(event);
        if (event.is<Inbound::Closed>()) {
            connections.erase(id);
            limiter.closed(id);
            approvedPairings.erase(id);
            heldReaders.erase(id);
        }
        performActions(actions, adapter);
    }

    void expireHandshakes() {
        for (const auto& id : limiter.expired(monotonicNow())) {
            if (const auto adapter = find(id)) {
                adapter->abort();
            } else {
                limiter.closed(id);
            }
        }
    }

    void tickSessions() {
        for (const auto& adapter : snapshot()) performActions(adapter->session()->tick(), adapter);
    }

    void setAccessibilityGranted(bool granted) {
        if (!granted) injector->stopAll();
        for (const auto& adapter : snapshot()) {
            performActions(adapter->session()->permissionChanged(granted), adapter);
        }
    }

    void revoke(const std::string& deviceId) {
        trust->remove(deviceId);
        for (const auto& adapter : snapshot()) {
            const auto& session = adapter->session();
            if (session->deviceId() != deviceId) continue;
            log("Vantorel: revoked " + deviceId + ", closing session " + session->id().uuidString());
            performActions(session->revoked(), adapter);
            adapter->close();
        }
    }

    void approvalDecided(const UUID& id, bool allowed, const std::string& name) {
        // The phone may have left while the prompt was up: the answer is dropped.
        const auto adapter = find(id);
        if (!adapter) return;
        if (allowed) approvedPairings.insert(id);
        const auto actions = adapter->session()->approvalDecided(allowed);
        performActions(actions, adapter);
        // Allowed and stored: the phone is told it paired (the pair result goes out first), so
        // the pairing window can say so.
        const bool stored = allowed && !actions.empty() && std::none_of(actions.begin(), actions.end(), [](const auto& a) {
                                return std::holds_alternative<Outbound::PairingStoreFailed>(a.value);
                            });
        if (stored) onMain([name](Impl& self) { self.model.pairingSucceeded(name); });
    }

    // ---- Actions, strictly in list order

    void performActions(const Session::Actions& actions, const Adapter& adapter) {
        for (const auto& action : actions) {
            std::visit([&](const auto& value) { perform(value, adapter); }, action.value);
        }
    }

    void perform(const Outbound::SendText& action, const Adapter& adapter) { adapter->send(action.text); }

    void perform(const Outbound::SendBinary& action, const Adapter& adapter) {
        adapter->send(action.frame, ConnectionAdapter::Opcode::binary);
    }

    void perform(const Outbound::RequestApproval& action, const Adapter& adapter) {
        const auto id = adapter->session()->id();
        onMain([id, name = action.deviceName, sas = action.sas](Impl& self) {
            self.approval.present(id, name, sas, [weak = self.weak_from_this(), id, name](bool allowed) {
                if (auto server = weak.lock()) {
                    server->onQueue(
                        [id, allowed, name](Impl& onQueue) { onQueue.approvalDecided(id, allowed, name); });
                }
            });
        });
    }

    void perform(const Outbound::Input& action, const Adapter& adapter) {
        const auto id = adapter->session()->id();
        // What the phones sent in one go reaches the input thread in one go: the hand-over ends
        // once the queue has nothing else ready to run.
        if (!handingOver) {
            handingOver = true;
            injector->beginHandOver();
            queue.whenIdle([weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->handingOver = false;
                    self->injector->endHandOver();
                }
            });
        }
        for (const auto& command : action.commands) injector->performFrom(id, command);
        // The phone's further messages wait in its connection until the input has caught up;
        // what was read already, its pings included, is answered meanwhile. Every phone that
        // delivers input meanwhile waits so, the one that takes over from a held one too.
        if (injector->behind() && heldReaders.insert(id).second) adapter->holdReading();
    }

    void inputCaughtUp() {
        if (heldReaders.empty() || injector->behind()) return;
        for (const auto& id : std::exchange(heldReaders, {}))
            if (const auto adapter = find(id)) adapter->resumeReading();
    }

    void perform(const Outbound::DeviceConnected& action, const Adapter& adapter) {
        const auto id = adapter->session()->id();
        log("Vantorel: device connected: " + action.name);
        activeId = id;
        clipboard.reset();
        lastChangeCount.reset();
        captureClipboardBaseline(id);
        const bool paired = approvedPairings.erase(id) > 0;
        onMain([name = action.name, deviceId = adapter->session()->deviceId().value_or(""), paired](Impl& self) {
            self.model.setConnectedDevice(name);
            self.model.phoneConnected(deviceId, name, paired);
        });
    }

    void perform(const Outbound::KickSession& action, const Adapter&) {
        injector->endSession(action.session);
        // The displaced phone hears "taken_over" before the new one is announced.
        if (const auto other = find(action.session)) performActions(other->session()->takenOver(), other);
    }

    void perform(const Outbound::ClipboardFromPhone& action, const Adapter& adapter) {
        if (activeId != adapter->session()->id()) return;
        onMain([text = clipboard.remoteReceived(action.text)](Impl& self) {
            self.platform.pasteboard.clearAndWrite(text);
        });
    }

    void perform(const Outbound::Close&, const Adapter& adapter) { adapter->close(); }

    void perform(const Outbound::Confirmed&, const Adapter& adapter) {
        limiter.confirmed(adapter->session()->id());
    }

    void perform(const Outbound::CancelApproval&, const Adapter& adapter) {
        onMain([id = adapter->session()->id()](Impl& self) { self.approval.cancel(id); });
    }

    void perform(const Outbound::DeviceDisconnected&, const Adapter& adapter) {
        injector->endSession(adapter->session()->id());
        if (activeId == adapter->session()->id()) activeId.reset();
        log("Vantorel: device disconnected");
        onMain([deviceId = adapter->session()->deviceId().value_or("")](Impl& self) {
            self.model.setConnectedDevice(std::nullopt);
            self.model.phoneDisconnected(deviceId);
        });
    }

    void perform(const Outbound::PairingStoreFailed&, const Adapter&) {
        log("Vantorel: approved pairing could not be saved to the trusted devices");
        onMain([](Impl& self) { self.model.setAlert(UserText::translate("WebSocketServer", pairingStoreFailedText)); });
    }

    // ---- Clipboard

    // What is on the clipboard when a phone becomes active is never sent: only later changes.
    void captureClipboardBaseline(const UUID& id) {
        onMain([id](Impl& self) {
            const auto count = self.platform.pasteboard.changeCount();
            self.onQueue([id, count](Impl& onQueue) {
                if (onQueue.activeId == id && !onQueue.lastChangeCount) onQueue.lastChangeCount = count;
            });
        });
    }

    void pollClipboard() {
        if (!activeId || !find(*activeId)) return;
        if (!lastChangeCount || pollInFlight) return;
        const auto last = *lastChangeCount;
        const auto id = *activeId;
        pollInFlight = true;
        onMain([id, last](Impl& self) {
            auto& pasteboard = self.platform.pasteboard;
            const auto count = pasteboard.changeCount();
            std::optional<std::vector<std::string>> types;
            std::optional<std::string> text;
            // The types and the text are read only when the counter moved, and only while the
            // user lets the clipboard go to the phone.
            if (count != last && self.platform.defaults.preference(Preferences::sendMacClipboardToPhone)) {
                types = pasteboard.types();
                if (ClipboardSync::shouldSync(*types)) text = pasteboard.plainText();
            }
            self.onQueue([id, last, count, types = std::move(types), text = std::move(text)](Impl& onQueue) {
                onQueue.finishPoll(id, last, count, types, text);
            });
        });
    }

    void finishPoll(const UUID& id, std::int64_t last, std::int64_t count,
                    const std::optional<std::vector<std::string>>& types,
                    const std::optional<std::string>& text) {
        pollInFlight = false;
        if (activeId != id) return;
        if (lastChangeCount != last) return;
        const auto adapter = find(id);
        if (!adapter) return;
        if (count == last) return;
        // A change that is not sent (setting off, marked, not text) is swallowed, not sent later.
        lastChangeCount = count;
        if (types && text && ClipboardSync::shouldSync(*types)) {
            if (clipboard.localChanged(*text))
                performActions(adapter->session()->sendClipboard(*text), adapter);
        } else {
            clipboard.changeSkipped();
        }
    }

    // Declared first so that it goes last: every socket and timer bound to it dies before it.
    SerialQueue queue;

    ServerModel& model;
    const MakeSession makeSession;
    const std::shared_ptr<InputInjector> injector;
    ApprovalPresenting& approval;
    const std::shared_ptr<TrustStore> trust;
    const std::string macId;
    const std::string serviceName;
    HandshakeLimiter limiter;
    // Made ahead on a low-priority thread of their own while the server runs.
    const std::shared_ptr<EphemeralKeyPool> ephemeralKeys = std::make_shared<EphemeralKeyPool>();
    const Platform platform;
    const std::uint16_t defaultPort;
    ListenerFactory makeListener;

    // Server queue only.
    std::shared_ptr<ServerListener> listener;
    std::int64_t listenerGeneration = 0;
    std::optional<std::uint16_t> requestedPort;
    int consecutiveFailures = 0;
    bool running = false;
    std::unordered_map<UUID, Adapter> connections;
    std::optional<SerialQueue::Timer> timer;
    ClipboardSync clipboard;
    std::optional<UUID> activeId;
    // Sessions whose pairing the user allowed and that have not taken control yet.
    std::unordered_set<UUID> approvedPairings;
    std::unordered_set<UUID> heldReaders;  // the phones whose messages wait for the injector to catch up
    bool handingOver = false;              // between the injector's beginHandOver() and endHandOver()
    std::optional<std::int64_t> lastChangeCount;
    bool pollInFlight = false;
    std::optional<std::uint16_t> advertisedPort;

    // Main thread only.
    bool observingWake = false;
};

WebSocketServer::WebSocketServer(ServerModel& model, std::shared_ptr<TrustStore> trust,
                                 MakeSession makeSession, std::shared_ptr<InputInjector> injector,
                                 ApprovalPresenting& approval, std::string macId, std::string serviceName,
                                 Platform platform, std::uint16_t defaultPort)
    : impl_(std::make_shared<Impl>(model, std::move(trust), std::move(makeSession), std::move(injector),
                                   approval, std::move(macId), std::move(serviceName), platform,
                                   defaultPort)) {
    impl_->injector->onCaughtUp([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) self->onQueue([](Impl& server) { server.inputCaughtUp(); });
    });
}

WebSocketServer::~WebSocketServer() {
    stop();
    // Nothing runs on the queue any more once this returns, so the server dies here, on this
    // thread, with no handler in the middle of using it.
    impl_->queue.stop();
}

void WebSocketServer::start() {
    impl_->onQueue([](Impl& self) { self.startOnQueue(); });
    if (auto* wake = impl_->platform.wake; wake && !impl_->observingWake) {
        impl_->observingWake = true;
        wake->observe([weak = std::weak_ptr<Impl>(impl_)] {
            if (auto self = weak.lock()) self->onQueue([](Impl& server) { server.handleWake(); });
        });
    }
}

void WebSocketServer::stop() {
    if (auto* wake = impl_->platform.wake; wake && impl_->observingWake) {
        wake->stopObserving();
        impl_->observingWake = false;
    }
    try {
        if (impl_->queue.sync([this] { return impl_->stopOnQueue(); })) {
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(stopCloseTimeout));
            while (!impl_->queue.sync([this] { return impl_->connections.empty(); }) &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            impl_->queue.sync([this] { impl_->abortAll(); });
        }
    } catch (const SerialQueue::Stopped&) {
        // Stopped before: nothing is left to stop.
    }
}

void WebSocketServer::setAccessibilityGranted(bool granted) {
    impl_->onQueue([granted](Impl& self) { self.setAccessibilityGranted(granted); });
}

void WebSocketServer::revoke(const std::string& deviceId) {
    impl_->queue.sync([this, &deviceId] { impl_->revoke(deviceId); });
}

SerialQueue& WebSocketServer::queue() {
    return impl_->queue;
}

void WebSocketServer::setListenerFactoryForTesting(ListenerFactory factory) {
    impl_->queue.sync([this, &factory] { impl_->makeListener = std::move(factory); });
}

}  // namespace vantorel
