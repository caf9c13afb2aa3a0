#include "server_fixture.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "inject/input_injector.hpp"
#include "platform/approval_presenting.hpp"
#include "platform/defaults.hpp"
#include "platform/main_queue.hpp"
#include "platform/pasteboard.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/system_log.hpp"
#include "server/server_model.hpp"
#include "server/web_socket_server.hpp"
#include "vantorel/arbiter.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/deferred_touch_trust_store.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"

namespace vantorel::bench {

namespace {

double wallClock() { return timestampOf(std::chrono::system_clock::now()); }

struct PortModel final : ServerModel {
    void setServerStatus(ServerStatus status) override { port.store(status.port().value_or(0)); }
    void setConnectedDevice(std::optional<std::string>) override {}
    void setAlert(std::optional<std::string>) override {}
    std::atomic<std::uint16_t> port{0};
};

// No pairing is measured: every request is refused.
struct RefusingPresenter final : ApprovalPresenting {
    void present(const UUID&, const std::string&, const std::string&, Decide decide) override { decide(false); }
    void cancel(const UUID&) override {}
};

struct EmptyPasteboard final : Pasteboard {
    std::int64_t changeCount() const override { return 0; }
    std::vector<std::string> types() const override { return {}; }
    std::optional<std::string> plainText() const override { return std::nullopt; }
    void clearAndWrite(const std::string&) override {}
};

struct SilentAdvertiser final : ServiceAdvertiser {
    void advertise(const ServiceRecord&) override {}
    void withdraw() override {}
};

struct CountingLog final : SystemLog {
    void log(std::string_view) override { lines.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t> lines{0};
};

struct CountingInjector final : InputInjector {
    void perform(const InputCommand&) override { performed.fetch_add(1, std::memory_order_relaxed); }
    void releaseAll() override {}
    std::atomic<std::uint64_t> performed{0};
};

}  // namespace

struct ServerFixture::Impl {
    static constexpr const char* macName = "Bench Desk";

    explicit Impl(const std::filesystem::path& keychainRoot) {
        // As the application does: the file-backed store, its visits written off the server queue.
        if (!keychainRoot.empty())
            trust = std::make_shared<DeferredTouchTrustStore>(std::make_shared<KeychainTrustStore>(
                std::string(KeychainTrustStore::applicationService), keychainRoot));
        mainThread = std::thread([this] {
            while (!stopping.load()) main.runUntil([this] { return stopping.load(); }, std::chrono::milliseconds(100));
        });
        server = std::make_unique<WebSocketServer>(
            model, trust,
            [this] {
                return std::make_shared<Session>(UUID::random(), macName, macKey, trust, arbiter, wallClock,
                                                 [] { return true; });
            },
            injector, presenter, Handshake::macId(macKey.publicKey()), macName,
            WebSocketServer::Platform{main, pasteboard, defaults, log, advertiser, nullptr}, 0);
        server->start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (model.port.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (model.port.load() == 0) throw std::runtime_error("the server did not start listening");
    }

    ~Impl() {
        server->stop();
        server.reset();
        stopping.store(true);
        mainThread.join();
    }

    ManualMainQueue main;
    std::atomic<bool> stopping{false};
    std::thread mainThread;
    EmptyPasteboard pasteboard;
    InMemoryDefaults defaults;
    CountingLog log;
    SilentAdvertiser advertiser;
    PortModel model;
    RefusingPresenter presenter;
    std::shared_ptr<TrustStore> trust = std::make_shared<InMemoryTrustStore>();
    std::shared_ptr<Arbiter> arbiter = std::make_shared<Arbiter>(wallClock);
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    std::string macId = Handshake::macId(macKey.publicKey());
    std::shared_ptr<CountingInjector> injector = std::make_shared<CountingInjector>();
    std::unique_ptr<WebSocketServer> server;
};

ServerFixture::ServerFixture(const std::filesystem::path& keychainRoot)
    : impl_(std::make_unique<Impl>(keychainRoot)) {}

ServerFixture::~ServerFixture() = default;

std::uint16_t ServerFixture::port() const noexcept { return impl_->model.port.load(); }

const std::string& ServerFixture::macId() const noexcept { return impl_->macId; }

X25519PrivateKey ServerFixture::trustedPhone(const std::string& name) {
    auto identity = X25519PrivateKey::generate();
    const auto raw = identity.publicKey().raw();
    impl_->trust->add(TrustedDevice(deriveDeviceId(raw), name, Bytes(raw.begin(), raw.end()), wallClock()));
    return identity;
}

std::uint64_t ServerFixture::performed() const noexcept {
    return impl_->injector->performed.load(std::memory_order_relaxed);
}

std::uint64_t ServerFixture::logLines() const noexcept { return impl_->log.lines.load(std::memory_order_relaxed); }

}  // namespace vantorel::bench
