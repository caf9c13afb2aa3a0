#pragma once

// A running WebSocketServer on loopback with a fake of every platform service it uses. The test
// thread plays the main thread: it drains the main queue whenever it waits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inject/event_injector.hpp"
#include "inject/input_injector.hpp"
#include "inject/recording_event_poster.hpp"
#include "platform/approval_presenting.hpp"
#include "platform/defaults.hpp"
#include "platform/main_queue.hpp"
#include "platform/pasteboard.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/system_log.hpp"
#include "platform/wake_notifier.hpp"
#include "server/serial_queue.hpp"
#include "server/server_model.hpp"
#include "server/web_socket_server.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"
#include "web_socket_test_client.hpp"

namespace vantorel::test {

// Main thread only.
struct RecordingModel final : ServerModel {
    void setServerStatus(ServerStatus status) override { statuses.push_back(std::move(status)); }
    void setConnectedDevice(std::optional<std::string> name) override { devices.push_back(std::move(name)); }
    void setAlert(std::optional<std::string> text) override { alerts.push_back(std::move(text)); }
    void pairingSucceeded(std::string name) override { paired.push_back(std::move(name)); }

    std::optional<std::uint16_t> readyPort() const {
        return statuses.empty() ? std::nullopt : statuses.back().port();
    }

    std::vector<ServerStatus> statuses;
    std::vector<std::optional<std::string>> devices;
    std::vector<std::optional<std::string>> alerts;
    std::vector<std::string> paired;
};

// Main thread only. Answers nothing by itself unless `autoAnswer` is set.
struct TestPresenter final : ApprovalPresenting {
    struct Request {
        UUID id;
        std::string deviceName;
        std::string sas;
        Decide decide;
    };

    void present(const UUID& id, const std::string& deviceName, const std::string& sas,
                 Decide decide) override {
        requests.push_back({id, deviceName, sas, decide});
        if (autoAnswer) decide(*autoAnswer);
    }
    void cancel(const UUID& id) override { cancelled.push_back(id); }

    std::optional<bool> autoAnswer;
    std::vector<Request> requests;
    std::vector<UUID> cancelled;
};

// Main thread only: a clipboard with a change counter, as the server sees one.
struct FakePasteboard final : Pasteboard {
    std::int64_t changeCount() const override {
        ++counterReads;
        return count;
    }
    std::vector<std::string> types() const override { return offered; }
    std::optional<std::string> plainText() const override { return text; }
    void clearAndWrite(const std::string& written) override {
        writes.push_back(written);
        copy(written);
    }

    // Another application copies something.
    void copy(std::optional<std::string> newText, std::vector<std::string> newTypes = {"text/plain"}) {
        ++count;
        text = std::move(newText);
        offered = std::move(newTypes);
    }

    std::int64_t count = 0;
    std::optional<std::string> text;
    std::vector<std::string> offered;
    std::vector<std::string> writes;
    mutable int counterReads = 0;
};

struct RecordingAdvertiser final : ServiceAdvertiser {
    void advertise(const ServiceRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
        calls.push_back("advertise " + std::to_string(record.port));
    }
    void withdraw() override {
        std::lock_guard lock(mutex);
        ++withdrawals;
        calls.push_back("withdraw");
    }
    // Every call in order: "advertise PORT" or "withdraw".
    std::vector<std::string> history() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<ServiceRecord> advertised() {
        std::lock_guard lock(mutex);
        return records;
    }
    int withdrawn() {
        std::lock_guard lock(mutex);
        return withdrawals;
    }

    std::mutex mutex;
    std::vector<ServiceRecord> records;
    int withdrawals = 0;
    std::vector<std::string> calls;
};

struct FakeWake final : WakeNotifier {
    void observe(std::function<void()> onWake) override {
        std::lock_guard lock(mutex);
        observer = std::move(onWake);
    }
    void stopObserving() override {
        std::lock_guard lock(mutex);
        observer = nullptr;
    }
    void wake() {
        std::function<void()> copy;
        {
            std::lock_guard lock(mutex);
            copy = observer;
        }
        if (copy) copy();
    }

    std::mutex mutex;
    std::function<void()> observer;
};

// The real injector over a recording poster, readable from the test thread.
class RecordingInjector final : public InputInjector {
  public:
    void perform(const InputCommand& command) override {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        injector_.perform(command);
    }
    void releaseAll() override {
        std::lock_guard lock(mutex_);
        ++releases_;
        injector_.releaseAll();
    }
    void performFrom(const UUID& session, const InputCommand& command) override {
        {
            std::lock_guard lock(mutex_);
            sessions_.push_back(session);
        }
        perform(command);
    }
    void endSession(const UUID& session) override {
        {
            std::lock_guard lock(mutex_);
            ended_.push_back(session);
        }
        releaseAll();
    }
    void stopAll() override {
        {
            std::lock_guard lock(mutex_);
            ++stops_;
        }
        releaseAll();
    }

    // The session of each command, in order; the sessions ended; the stops of all input.
    std::vector<UUID> sessions() {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    std::vector<UUID> ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    int stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }

    std::vector<InputCommand> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::set<MouseButton> held() {
        std::lock_guard lock(mutex_);
        return injector_.held();
    }
    int releases() {
        std::lock_guard lock(mutex_);
        return releases_;
    }

    // Back-pressure as the test sets it: behind, and the word that it caught up again.
    bool behind() const override { return behind_; }
    void onCaughtUp(std::function<void()> caughtUp) override {
        std::lock_guard lock(mutex_);
        caughtUp_ = std::move(caughtUp);
    }
    void setBehind(bool behind) { behind_ = behind; }
    void catchUp() {
        behind_ = false;
        std::function<void()> caughtUp;
        {
            std::lock_guard lock(mutex_);
            caughtUp = caughtUp_;
        }
        if (caughtUp) caughtUp();
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<RecordingEventPoster> poster_ = std::make_shared<RecordingEventPoster>();
    EventInjector injector_{poster_};
    std::vector<InputCommand> commands_;
    std::vector<UUID> sessions_;
    std::vector<UUID> ended_;
    int releases_ = 0;
    int stops_ = 0;
    std::atomic<bool> behind_{false};
    std::function<void()> caughtUp_;
};

// A trust store whose changes can be made to fail.
class FallibleTrustStore final : public TrustStore {
  public:
    struct AddFailed : std::exception {};
    struct RemoveFailed : std::exception {};

    std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const override {
        return store_.device(publicKey);
    }
    void add(const TrustedDevice& device) override {
        if (failAdd) throw AddFailed();
        store_.add(device);
    }
    void remove(const std::string& id) override {
        if (failRemove) throw RemoveFailed();
        store_.remove(id);
    }
    std::vector<TrustedDevice> all() const override { return store_.all(); }
    void touch(const std::string& id, double at) override { store_.touch(id, at); }

    std::atomic<bool> failAdd{false};
    std::atomic<bool> failRemove{false};

  private:
    InMemoryTrustStore store_;
};

inline double wallClock() {
    return timestampOf(std::chrono::system_clock::now());
}

class ServerHarness {
  public:
    static constexpr const char* macName = "Test Desk";

    // `advertiserInstead` replaces the recording advertiser (a real one, for the system tests).
    explicit ServerHarness(std::uint16_t defaultPort = 0, ListenerFactory factory = {},
                           ServiceAdvertiser* advertiserInstead = nullptr)
        : server_(std::make_unique<WebSocketServer>(
              model, trust,
              [this] {
                  return std::make_shared<Session>(UUID::random(), macName, macKey, trust, arbiter, wallClock,
                                                   [this] { return permission.load(); });
              },
              injector, approval, macId(), macName,
              WebSocketServer::Platform{main, pasteboard, defaults, log,
                                        advertiserInstead ? *advertiserInstead : advertiser, &wake},
              defaultPort)) {
        if (factory) server_->setListenerFactoryForTesting(std::move(factory));
    }

    ~ServerHarness() { server_.reset(); }

    WebSocketServer& server() { return *server_; }

    std::string macId() const { return Handshake::macId(macKey.publicKey()); }

    // Starts the server and waits until it listens; returns the port (0 if it never did).
    std::uint16_t start() {
        server_->start();
        main.runUntil([this] { return model.readyPort().has_value(); });
        return model.readyPort().value_or(0);
    }

    bool until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        return main.runUntil(done, timeout);
    }
    std::function<void()> pump() {
        return [this] { main.runPending(); };
    }

    int logCount(const std::string& line) const {
        const auto lines = log.lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    bool logHas(const std::string& line) const { return logCount(line) > 0; }
    int logCountStartingWith(const std::string& prefix) const {
        const auto lines = log.lines();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    // A phone key that is in the trust store already.
    X25519PrivateKey trustedIdentity(const std::string& name) {
        const auto identity = X25519PrivateKey::generate();
        const auto& raw = identity.publicKey().raw();
        trust->add(TrustedDevice(deriveDeviceId(raw), name, Bytes(raw.begin(), raw.end()), wallClock()));
        return identity;
    }
    TestPhone trustedPhone(const std::string& name) {
        return TestPhone(trustedIdentity(name), Hello::Mode::resume, name, pump());
    }
    TestPhone newPhone(const std::string& name) {
        return TestPhone(X25519PrivateKey::generate(), Hello::Mode::pair, name, pump());
    }
    WebSocketTestClient client() { return WebSocketTestClient(pump()); }

    // Handshake of a trusted phone until its "connected".
    bool resume(TestPhone& phone, std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
        if (!phone.handshake(port, receiveBuffer)) return false;
        const auto message = phone.next();
        return message && message->is<MacMessage::Connected>();
    }

    ManualMainQueue main;
    FakePasteboard pasteboard;
    InMemoryDefaults defaults;
    RecordingSystemLog log;
    RecordingAdvertiser advertiser;
    FakeWake wake;
    RecordingModel model;
    TestPresenter approval;
    std::shared_ptr<FallibleTrustStore> trust = std::make_shared<FallibleTrustStore>();
    std::shared_ptr<Arbiter> arbiter = std::make_shared<Arbiter>(wallClock);
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::atomic<bool> permission{true};

  private:
    std::unique_ptr<WebSocketServer> server_;
};

}  // namespace vantorel::test
