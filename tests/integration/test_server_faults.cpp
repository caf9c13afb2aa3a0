// The application's server when the machine lets it down: a trusted-devices item that cannot be
// written when the user approves a phone, a key item that does not hold a key, the default port
// taken by someone else, and the real binary killed at random while it rewrites the trusted list.
// The trusted list and the computer's key must never be lost or torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inject/recording_event_poster.hpp"
#include "phone/phone_client.hpp"
#include "raw_web_socket_client.hpp"
#include "shell/app_delegate.hpp"
#include "unit/keychain_folder.hpp"
#include "vantorel/keychain_identity_store.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/trusted_device_codec.hpp"
#include "web_socket_server_harness.hpp"

extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestPhone;
using test::wallClock;
using testing::TemporaryFolder;
using testing::writeFile;

std::optional<Bytes> fileBytes(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    return testing::readFile(path);
}

// Hidden leftovers of interrupted writes beside an item.
int temporaryFiles(const fs::path& folder) {
    int n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        n += entry.path().filename().string().starts_with(".") ? 1 : 0;
    }
    return n;
}

// A listening socket that holds a port on every address, as another server would.
class PortHolder {
  public:
    PortHolder() : fd_(::socket(AF_INET6, SOCK_STREAM, 0)) {
        const int no = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin6_port);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A port nothing listens on: held a moment ago, free now.
std::uint16_t unusedPort() {
    return PortHolder().port();
}

bool somethingListensOn(std::uint16_t port) {
    PhoneClient probe;
    try {
        probe.connect("127.0.0.1", port, 1s);
        return true;
    } catch (const PhoneClientError&) {
        return false;
    }
}

class NoLoginItems final : public LoginItems {
  public:
    bool isEnabled() const override { return false; }
    void registerItem() override {}
    void unregisterItem() override {}
};

// The application as the delegate builds it, over a keychain folder of the test's own.
class FaultTest : public ::testing::Test {
  protected:
    AppDelegate::Platform platform(std::uint16_t port = 0) {
        return AppDelegate::Platform{
            .mainQueue = main,
            .defaults = defaults,
            .loginItems = loginItems,
            .log = log,
            .pasteboard = pasteboard,
            .advertiser = advertiser,
            .wake = nullptr,
            .openUrl = {},
            .keychainRoot = keychain.path(),
            .permissionCheck = [] { return true; },
            .startTimer = {},
            .hostName = [] { return std::string("Test Desk"); },
            .makeEventPoster = [] { return std::make_shared<RecordingEventPoster>(); },
            .requestPermission = {},
            .makeApprovalPresenter = [this] { return approval; },
            .makeUpdateChecker = {},
            .onboarding = {},
            .defaultPort = port,
            .now = {},
        };
    }

    std::shared_ptr<AppDelegate> launch(std::uint16_t port = 0) {
        auto delegate = AppDelegate::create(platform(port));
        delegate->applicationDidFinishLaunching();
        if (delegate->server()) {
            EXPECT_TRUE(main.runUntil([&] { return delegate->model().serverStatus().isReady(); }));
        }
        main.runPending();
        return delegate;
    }

    fs::path trustedFolder() const { return keychain.path() / KeychainTrustStore::applicationService; }
    fs::path trustedItem() const { return trustedFolder() / KeychainTrustStore::account; }
    fs::path identityItem() const {
        return keychain.path() / AppDelegate::identityService / KeychainIdentityStore::account;
    }

    // A phone the desktop trusted before this run.
    X25519PrivateKey trustBeforehand(const std::string& name) {
        auto key = X25519PrivateKey::generate();
        KeychainTrustStore store(std::string(KeychainTrustStore::applicationService), keychain.path());
        const auto& raw = key.publicKey().raw();
        store.add(TrustedDevice(deriveDeviceId(raw), name, Bytes(raw.begin(), raw.end()), 1000.0));
        return key;
    }

    std::vector<TrustedDevice> storedList() const {
        const auto bytes = fileBytes(trustedItem());
        return bytes ? TrustedDeviceCodec::decode(*bytes) : std::vector<TrustedDevice>{};
    }

    std::function<void()> pump() {
        return [this] { main.runPending(); };
    }

    bool resumes(const X25519PrivateKey& key, const std::string& name, std::uint16_t port) {
        TestPhone phone(key, Hello::Mode::resume, name, pump());
        if (!phone.handshake(port)) return false;
        const auto first = phone.next();
        return first && first->is<MacMessage::Connected>();
    }

    int logCount(const std::string& line) const {
        int n = 0;
        for (const auto& l : log.lines()) n += l == line ? 1 : 0;
        return n;
    }

    TemporaryFolder keychain;
    ManualMainQueue main;
    InMemoryDefaults defaults;
    NoLoginItems loginItems;
    RecordingSystemLog log;
    test::FakePasteboard pasteboard;
    test::RecordingAdvertiser advertiser;
    std::shared_ptr<test::TestPresenter> approval = std::make_shared<test::TestPresenter>();
};

// ---- The trusted list cannot be written when the user allows a phone

struct UnwritableCase {
    const char* name;
    // Makes writing the item fail for real (root included); returns what puts things back.
    std::function<std::function<void()>(const fs::path& folder, const fs::path& item)> spoil;
};

const UnwritableCase kUnwritable[] = {
    {"ServiceFolderIsAFile",
     [](const fs::path& folder, const fs::path&) -> std::function<void()> {
         const auto aside = fs::path(folder.string() + ".aside");
         fs::rename(folder, aside);
         writeFile(folder, "not a folder");
         return [folder, aside] {
             fs::remove(folder);
             fs::rename(aside, folder);
         };
     }},
    {"FolderWhereTheItemIs",
     [](const fs::path&, const fs::path& item) -> std::function<void()> {
         const auto aside = fs::path(item.string() + "-aside");
         fs::rename(item, aside);
         fs::create_directory(item);
         writeFile(item / "inside", "x");  // a folder that a rename cannot replace
         return [item, aside] {
             fs::remove_all(item);
             fs::rename(aside, item);
         };
     }},
    {"EveryWriteFails",
     [](const fs::path&, const fs::path&) -> std::function<void()> {
         auto limit = std::make_shared<testing::FileSizeLimitOfZero>();
         return [limit]() mutable { limit.reset(); };
     }},
};

class UnwritableTest : public FaultTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTest, AlertsTheUserStoresNothingAndClosesThePhone) {
    const auto old = trustBeforehand("Old Phone");
    const auto before = storedList();
    ASSERT_EQ(before.size(), 1u);
    const auto delegate = launch();
    const auto port = *delegate->model().serverStatus().port();

    const auto newKey = X25519PrivateKey::generate();
    TestPhone phone(newKey, Hello::Mode::pair, "New Phone", pump());
    ASSERT_TRUE(phone.handshake(port));
    ASSERT_TRUE(main.runUntil([&] { return approval->requests.size() == 1; }));

    auto restore = GetParam().spoil(trustedFolder(), trustedItem());
    approval->requests.front().decide(true);
    const bool alerted = main.runUntil([&] {
        return delegate->model().alert() ==
               std::optional<std::string>("Could not save pairing. Please try again.");
    });
    const bool closed = !phone.next() && phone.client.ended();
    restore();
    ASSERT_TRUE(alerted) << "the user was not told";
    EXPECT_EQ(logCount("Vantorel: approved pairing could not be saved to the trusted devices"), 1);
    EXPECT_TRUE(closed) << "the phone heard something or stayed connected";

    // Nothing stored, in memory or on disk, and the old list is whole.
    EXPECT_EQ(delegate->model().trust()->all(), before);
    EXPECT_EQ(storedList(), before);
    EXPECT_EQ(temporaryFiles(trustedFolder()), 0);
    EXPECT_TRUE(resumes(old, "Old Phone", port));

    // Trying again once the disk behaves stores the phone.
    TestPhone again(newKey, Hello::Mode::pair, "New Phone", pump());
    ASSERT_TRUE(again.handshake(port));
    ASSERT_TRUE(main.runUntil([&] { return approval->requests.size() == 2; }));
    approval->requests.back().decide(true);
    const auto result = again.next();
    ASSERT_TRUE(result && result->is<MacMessage::PairResult>());
    EXPECT_TRUE(result->as<MacMessage::PairResult>()->approved);
    EXPECT_EQ(storedList().size(), 2u);
}

// The other writers of the list meet the same disk: a visit goes unrecorded but the phone is
// served, and a deletion fails without ending the phone's session; the list stays as it was.
TEST_P(UnwritableTest, ResumeIsServedAndDeletionRefusedWithTheListKept) {
    const auto old = trustBeforehand("Old Phone");
    const auto before = storedList();
    const auto delegate = launch();
    const auto port = *delegate->model().serverStatus().port();

    auto restore = GetParam().spoil(trustedFolder(), trustedItem());
    TestPhone phone(old, Hello::Mode::resume, "Old Phone", pump());
    const bool handshook = phone.handshake(port);
    const auto connected = phone.next();
    bool refused = false;
    try {
        delegate->model().revokeDevice()(before.front().id);
    } catch (const std::exception&) {
        refused = true;
    }
    const bool served = phone.send(ControlMessage::ping()) && phone.next() == MacMessage::pong();
    restore();

    ASSERT_TRUE(handshook);
    EXPECT_TRUE(connected && connected->is<MacMessage::Connected>())
        << "an unrecorded visit kept the phone out";
    EXPECT_TRUE(refused) << "the deletion reported success";
    EXPECT_TRUE(served) << "the failed deletion ended the phone's session";
    // The visit is written off the server queue and may land once the disk is back: the list
    // keeps its devices, only lastSeen may have moved.
    const auto withoutVisits = [](std::vector<TrustedDevice> devices) {
        for (auto& device : devices) device.lastSeen.reset();
        return devices;
    };
    EXPECT_EQ(withoutVisits(delegate->model().trust()->all()), withoutVisits(before));
    EXPECT_EQ(withoutVisits(storedList()), withoutVisits(before));
    EXPECT_EQ(temporaryFiles(trustedFolder()), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableTest, ::testing::ValuesIn(kUnwritable),
                         [](const ::testing::TestParamInfo<UnwritableCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- The key item holds no key

struct IdentityCase {
    const char* name;
    std::function<void(const fs::path& item)> spoil;
};

const IdentityCase kIdentities[] = {
    {"Empty", [](const fs::path& item) { writeFile(item, ""); }},
    {"ThirtyOneBytes", [](const fs::path& item) { writeFile(item, std::string(31, 'k')); }},
    {"ThirtyThreeBytes", [](const fs::path& item) { writeFile(item, std::string(33, 'k')); }},
    {"AFolder", [](const fs::path& item) { fs::create_directories(item); }},
    {"AFifo",
     [](const fs::path& item) {
         fs::create_directories(item.parent_path());
         ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
     }},
};

class IdentityTest : public FaultTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, StartsNoServerAndLeavesTheItemAsItWas) {
    (void)trustBeforehand("Old Phone");
    const auto trustedBefore = fileBytes(trustedItem());
    GetParam().spoil(identityItem());
    const auto identityBefore = fileBytes(identityItem());
    const auto kindBefore = fs::symlink_status(identityItem()).type();
    const auto port = unusedPort();

    const auto delegate = launch(port);

    EXPECT_EQ(delegate->server(), nullptr);
    const auto message = delegate->model().serverStatus().failureMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("Could not load this computer's key (") && message->ends_with(")")) << *message;
    EXPECT_FALSE(somethingListensOn(port));
    // A key that did not load is never replaced by a new one: the phones paired with it would
    // no longer recognise this computer.
    EXPECT_EQ(fs::symlink_status(identityItem()).type(), kindBefore);
    EXPECT_EQ(fileBytes(identityItem()), identityBefore);
    EXPECT_EQ(fileBytes(trustedItem()), trustedBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, IdentityTest, ::testing::ValuesIn(kIdentities),
                         [](const ::testing::TestParamInfo<IdentityCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- The default port is taken

TEST_F(FaultTest, TakenDefaultPortFallsBackOnceAndServes) {
    const auto old = trustBeforehand("Old Phone");
    PortHolder other;
    ASSERT_NE(other.port(), 0);

    const auto delegate = launch(other.port());

    const auto port = delegate->model().serverStatus().port();
    ASSERT_TRUE(port) << "not serving";
    EXPECT_NE(*port, other.port());
    // The menu, the pairing window and --status name the port to allow in a firewall.
    EXPECT_EQ(delegate->model().serverStatus().takenPort(), other.port());
    EXPECT_EQ(logCount("Vantorel: port " + std::to_string(other.port()) +
                       " in use, falling back to a system-chosen port"),
              1);
    EXPECT_TRUE(resumes(old, "Old Phone", *port));
    main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(logCount("Vantorel: port " + std::to_string(other.port()) +
                       " in use, falling back to a system-chosen port"),
              1);
    ASSERT_FALSE(advertiser.advertised().empty());
    EXPECT_EQ(advertiser.advertised().back().port, *port);
}

// ---- The real binary killed while it rewrites the trusted list

// build/tests/<test> beside build/app/vantorel.
fs::path binary() {
    if (const char* given = std::getenv("VANTOREL_BINARY")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vantorel";
}

// One run of the binary without a display, so that it serves from the terminal; its standard
// input is a pipe that takes the terminal's commands.
class TerminalBinary {
  public:
    TerminalBinary(const fs::path& home, std::uint16_t port, const fs::path& output) {
        // No display to open, and folders and a port of its own.
        const auto replaced = [](std::string_view entry) {
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_DATA_HOME=",
                                     "XDG_CONFIG_HOME=", "VANTOREL_TEST_PORT="}) {
                if (entry.starts_with(name)) return true;
            }
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (!replaced(*e)) env.emplace_back(*e);
        }
        env.push_back("XDG_DATA_HOME=" + (home / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env.push_back("VANTOREL_TEST_PORT=" + std::to_string(port));
        env.push_back("VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        input_ = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string path = binary().string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
    }
    TerminalBinary(const TerminalBinary&) = delete;
    TerminalBinary& operator=(const TerminalBinary&) = delete;
    ~TerminalBinary() {
        kill();
        if (input_ >= 0) ::close(input_);
    }

    bool started() const { return pid_ > 0; }
    // Types on its terminal; false once it no longer reads.
    bool type(std::string_view text) const {
        return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // SIGKILL, and the wait for it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// A trusted phone resumed (in control, or told the desktop is busy), from a host of its own: the
// handshake limiter would cut more than two handshakes at a time from one address.
bool resumeOnce(std::uint16_t port, const X25519PrivateKey& key, const std::string& source) {
    test::RawPhone phone(key, Hello::Mode::resume, "Resumer");
    if (!phone.handshake(port, source)) return false;
    try {
        const auto first = phone.next(1s);
        return first && (first->is<MacMessage::Connected>() || first->is<MacMessage::Busy>());
    } catch (const std::exception&) {
        return false;
    }
}

TEST(TrustedListUnderSigkill, EveryKillLeavesOneWholeListOldOrNew) {
    // A build of the test targets alone (the sanitizer runs) has no application to kill.
    if (!fs::exists(binary())) GTEST_SKIP() << binary() << " is not built";
    TemporaryFolder home;
    const auto keychain = home.path() / "data" / "vantorel" / "keychain";
    const auto item = keychain / KeychainTrustStore::applicationService / KeychainTrustStore::account;
    const auto identity = keychain / AppDelegate::identityService / KeychainIdentityStore::account;
    writeFile(home.path() / "config" / "vantorel" / "vantorel.conf",
              "[General]\ndidShowOnboarding=true\ndidSetUpLoginItem=true\n");

    // The list the kills work on: many devices, so that a rewrite is many kilobytes. The first
    // ones are deleted one by one from the terminal; the last four keep resuming, each resume
    // rewriting the list with a new "last seen".
    constexpr std::size_t maxRounds = 20;
    constexpr std::size_t maxDeletionsPerRound = 12;
    constexpr std::size_t resumers = 4;
    constexpr std::size_t total = resumers + maxRounds * maxDeletionsPerRound + 20;
    std::vector<TrustedDevice> seeded;
    std::vector<X25519PrivateKey> keys;
    {
        KeychainTrustStore store(std::string(KeychainTrustStore::applicationService), keychain);
        for (std::size_t i = 0; i < total; ++i) {
            keys.push_back(X25519PrivateKey::generate());
            const auto& raw = keys.back().publicKey().raw();
            seeded.emplace_back(deriveDeviceId(raw),
                                "Phone " + std::to_string(i) + " " + std::string(40, 'n'),
                                Bytes(raw.begin(), raw.end()), 1000.0 + static_cast<double>(i));
        }
        for (const auto& device : seeded) store.add(device);
    }
    const double seededAt = wallClock();

    std::mt19937 random(std::random_device{}());
    std::size_t deleted = 0;  // the first `deleted` devices are gone for good
    std::vector<std::optional<double>> lastSeen(total);
    std::optional<Bytes> key;
    int roundsInsideAWrite = 0;
    int rounds = 0;
    const auto testStarted = std::chrono::steady_clock::now();
    int resumes = 0;
    // Until a few kills have landed inside a write (a temporary file is left) and a deletion has
    // reached the list, within bounds; the time bound never cuts the rounds below four, which take
    // longer on a loaded machine.
    constexpr int minRounds = 4;
    const auto enough = [&] { return rounds >= 6 && roundsInsideAWrite >= 3 && deleted > 0; };
    for (; rounds < static_cast<int>(maxRounds) && !enough() &&
           (rounds < minRounds || std::chrono::steady_clock::now() - testStarted < 6s || deleted == 0);
         ++rounds) {
        const auto port = unusedPort();
        const int leftoversBefore = temporaryFiles(item.parent_path());
        TerminalBinary app(home.path(), port, home.path() / "output.txt");
        ASSERT_TRUE(app.started());
        // It loads the list as the last kill left it, and serves.
        bool serving = false;
        for (auto until = std::chrono::steady_clock::now() + 5s;
             !serving && std::chrono::steady_clock::now() < until;) {
            serving = resumeOnce(port, keys[total - 1], "127.0.0.1");
            if (!serving) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(serving) << "round " << rounds << ": the binary did not serve a trusted phone";
        if (!key) key = fileBytes(identity);

        std::atomic<bool> churning{true};
        std::atomic<int> resumed{0};
        std::vector<std::thread> phones;
        for (std::size_t p = 0; p < resumers; ++p) {
            phones.emplace_back([&, p] {
                const auto host = test::loopbackHost(50 + static_cast<int>(p));
                while (churning) resumed += resumeOnce(port, keys[total - 1 - p], host) ? 1 : 0;
            });
        }
        // The resumers' rewrites first, then a burst of deletions on top, rewritten back to back (a few
        // milliseconds each, mostly syncing), and the kill at a random moment of it.
        std::string burst;
        for (std::size_t d = 0; d < maxDeletionsPerRound; ++d) burst += "d\nx 1\n";
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(app.type(burst));
        // On a loaded machine the burst may not have begun within the random wait of any round:
        // from the fourth on, until a deletion has reached the list, that wait starts once the
        // list is shorter.
        if (rounds >= 3 && deleted == 0) {
            const auto shorter = [&] {
                const auto bytes = fileBytes(item);
                try {
                    return bytes && TrustedDeviceCodec::decode(*bytes).size() < total;
                } catch (const std::exception&) {
                    return false;
                }
            };
            for (auto until = std::chrono::steady_clock::now() + 3s;
                 !shorter() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
        app.kill();
        churning = false;
        for (auto& t : phones) t.join();
        roundsInsideAWrite += temporaryFiles(item.parent_path()) > leftoversBefore ? 1 : 0;
        resumes += resumed;

        // One whole list: the devices not deleted yet, in order and exactly as stored, none
        // back from the dead, and last-seen times that only ever move forward.
        const auto bytes = fileBytes(item);
        ASSERT_TRUE(bytes) << "round " << rounds << ": the item is gone";
        std::vector<TrustedDevice> list;
        ASSERT_NO_THROW(list = TrustedDeviceCodec::decode(*bytes)) << "round " << rounds << ": torn list";
        ASSERT_GE(list.size(), resumers);
        const std::size_t firstKept = total - list.size();
        ASSERT_GE(firstKept, deleted) << "round " << rounds << ": a deleted device came back";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& expected = seeded[firstKept + i];
            const auto& got = list[i];
            ASSERT_EQ(got.id, expected.id) << "round " << rounds << ", entry " << i;
            EXPECT_EQ(got.name, expected.name);
            EXPECT_EQ(got.publicKey, expected.publicKey);
            EXPECT_EQ(got.pairedAt, expected.pairedAt);
            if (firstKept + i < total - resumers) {
                EXPECT_FALSE(got.lastSeen) << "a device that never connected was seen";
                continue;
            }
            ASSERT_TRUE(got.lastSeen || !lastSeen[firstKept + i]) << "a last-seen time was lost";
            if (got.lastSeen) {
                EXPECT_GE(*got.lastSeen, lastSeen[firstKept + i].value_or(seededAt - 1));
                EXPECT_LE(*got.lastSeen, wallClock() + 1);
            }
            lastSeen[firstKept + i] = got.lastSeen;
        }
        deleted = firstKept;
        EXPECT_EQ(fileBytes(identity), key) << "the computer's key changed";
    }
    ::testing::Test::RecordProperty("rounds", std::to_string(rounds));
    ::testing::Test::RecordProperty("killsInsideAWrite", std::to_string(roundsInsideAWrite));
    ::testing::Test::RecordProperty("devicesDeleted", std::to_string(deleted));
    ::testing::Test::RecordProperty("resumes", std::to_string(resumes));
    std::printf("%d kills, %d of them inside a write; %zu devices deleted, %d resumes\n", rounds,
                roundsInsideAWrite, deleted, resumes);
    EXPECT_GT(deleted, 0u) << "no deletion reached the list";
}

}  // namespace
}  // namespace vantorel
