// The lock and the hand-over socket between two holders of one data folder, in a private folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"
#include "unit/keychain_folder.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = SingleInstance::Reply;
using Request = SingleInstance::Request;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Serves `instance` on this thread while `client` runs on another; returns what the client got.
std::optional<Reply> exchange(SingleInstance& instance, const SingleInstance::Handler& handler,
                              const std::function<std::optional<Reply>()>& client) {
    std::atomic<bool> done{false};
    std::optional<Reply> reply;
    std::thread thread([&] {
        reply = client();
        done = true;
    });
    while (!done) {
        pollfd entry{instance.listeningFd(), POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) instance.serveWaiting(handler);
    }
    thread.join();
    return reply;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder root;
    SingleInstance::Paths paths = SingleInstance::Paths::forDataFolder(root.path() / "data" / "vantorel",
                                                                       root.path() / "run");
    void SetUp() override { fs::create_directory(root.path() / "run"); }
};

TEST_F(SingleInstanceTest, TheFirstHoldsTheFolderAndASecondFindsItTaken) {
    SingleInstance first(paths);
    ASSERT_TRUE(first.isPrimary()) << first.problem();
    EXPECT_FALSE(first.anotherRuns());
    EXPECT_EQ(modeOf(paths.socket.parent_path()), 0700u);
    EXPECT_EQ(modeOf(paths.socket) & 0777, 0600u);
    EXPECT_EQ(fs::status(paths.socket).type(), fs::file_type::socket);

    {
        SingleInstance second(paths);
        EXPECT_FALSE(second.isPrimary());
        EXPECT_TRUE(second.anotherRuns());
        EXPECT_TRUE(second.problem().empty()) << second.problem();
        EXPECT_EQ(second.listeningFd(), -1);
    }
    // The second's end leaves the first's socket in place.
    EXPECT_TRUE(fs::exists(paths.socket));
}

TEST_F(SingleInstanceTest, TheLockGoesWithItsHolderAndAStaleSocketIsReplaced) {
    {
        SingleInstance first(paths);
        ASSERT_TRUE(first.isPrimary());
    }
    EXPECT_FALSE(fs::exists(paths.socket));
    // A socket file left by a process that was killed.
    { std::ofstream(paths.socket) << "stale"; }
    SingleInstance next(paths);
    ASSERT_TRUE(next.isPrimary()) << next.problem();
    const auto reply = exchange(next, [](const Request&) { return Reply{}; },
                                [&] { return SingleInstance::request(paths.socket, "show", 2s); });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
}

TEST_F(SingleInstanceTest, AnswersRequestsLineByLine) {
    SingleInstance first(paths);
    ASSERT_TRUE(first.isPrimary());
    std::vector<Request> seen;
    const auto handler = [&](const Request& request) {
        seen.push_back(request);
        if (request.command == "status") return Reply{true, "", {"Waiting for connection", "second line"}};
        return Reply::failure("unknown command: " + request.command);
    };

    auto reply = exchange(first, handler, [&] { return SingleInstance::request(paths.socket, "status  --long x"); });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->lines, (std::vector<std::string>{"Waiting for connection", "second line"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].command, "status");
    EXPECT_EQ(seen[0].arguments, (std::vector<std::string>{"--long", "x"}));

    reply = exchange(first, handler, [&] { return SingleInstance::request(paths.socket, "frobnicate"); });
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "unknown command: frobnicate");
    EXPECT_TRUE(reply->lines.empty());

    // An overlong request is refused without reaching the handler.
    reply = exchange(first, handler, [&] {
        return SingleInstance::request(paths.socket, std::string(SingleInstance::maxRequestBytes + 10, 'x'));
    });
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SingleInstanceTest, NobodyListeningIsNoAnswer) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SingleInstance::request(paths.socket, "show", 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SingleInstanceTest, AnotherUserCannotReachTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(paths);
    ASSERT_TRUE(first.isPrimary());
    // The folders above the socket let the other user pass, so that only the socket's own modes
    // and the private folder decide.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(root.path() / "run", fs::perms::owner_all | fs::perms::others_exec);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(SingleInstance::request(paths.socket, "show", 200ms) ? 1 : 0);
    }
    int status = 0;
    // Served meanwhile, in case the request got through.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        first.serveWaiting([](const Request&) { return Reply{}; });
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user got an answer";
}

// A child under another user, for the peer checks below; its exit status, or -1.
int asAnotherUser(const std::function<int()>& body, const std::function<void()>& meanwhile = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads from `fd` until the end of the stream or `limit`: how many bytes came, -1 on a timeout.
int bytesUntilEnd(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int total = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return -1;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return total;
        total += static_cast<int>(n);
    }
}

int connectTo(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// The socket made reachable for everyone, so that only the server's peer check can turn another
// user away: a connection that gets in, and is closed unanswered with its request unread.
TEST_F(SingleInstanceTest, TheServerDropsAPeerOfAnotherUserUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(paths);
    ASSERT_TRUE(first.isPrimary()) << first.problem();
    for (const auto& folder : {root.path(), root.path() / "run", paths.socket.parent_path()})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(paths.socket, fs::perms::all);
    int handled = 0;
    const int exit = asAnotherUser(
        [&] {
            const int fd = connectTo(paths.socket);
            if (fd < 0) return 3;  // not reached: the test proves nothing
            if (::send(fd, "status\n", 7, MSG_NOSIGNAL) != 7) return 4;
            const int answered = bytesUntilEnd(fd, 5s);
            return answered == 0 ? 0 : answered < 0 ? 2 : 1;
        },
        [&] { first.serveWaiting([&](const Request&) { return ++handled, Reply{}; }); });
    EXPECT_EQ(exit, 0) << "3: could not connect, 2: left hanging, 1: answered";
    EXPECT_EQ(handled, 0) << "another user's request reached the handler";
}

// The other way round: a socket in the right place, served by another user. The client sends it
// nothing, not even the command, and takes it for no answer.
TEST_F(SingleInstanceTest, TheClientSendsNothingToASocketOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const auto folder = root.path() / "theirs";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    const auto socket = folder / "instance.socket";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0)
            ::_exit(101);
        (void)::write(ready[1], "r", 1);
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) ::_exit(2);  // nobody came
        const int fd = ::accept(listener, nullptr, nullptr);
        const int received = bytesUntilEnd(fd, 5s);
        if (received > 0) (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL);
        ::_exit(received == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user's server did not start";
    ::close(ready[0]);
    EXPECT_FALSE(SingleInstance::request(socket, "quit", 2s)) << "took another user's answer";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the command was sent, 2: no connection came";
}

// A command takes no lock: it asks the kernel's lock table whether one is held.
TEST_F(SingleInstanceTest, TheLockIsSeenHeldWithoutTakingIt) {
    EXPECT_FALSE(SingleInstance::lockHeld(paths));
    {
        SingleInstance first(paths);
        ASSERT_TRUE(first.isPrimary());
        EXPECT_TRUE(SingleInstance::lockHeld(paths));
        EXPECT_TRUE(SingleInstance::lockHeld(paths)) << "asking took the lock";
    }
    EXPECT_FALSE(SingleInstance::lockHeld(paths));
}

// Commands look in both places: an instance started without a runtime folder listens in the data
// folder, and one with it elsewhere.
TEST_F(SingleInstanceTest, ARequestFindsTheInstanceInEitherPlace) {
    const auto withoutRuntime = SingleInstance::Paths::forDataFolder(paths.dataFolder, std::nullopt);
    SingleInstance first(withoutRuntime);
    ASSERT_TRUE(first.isPrimary());
    ASSERT_EQ(paths.allSockets().size(), 2u);
    std::optional<SingleInstance::Reached> reached;
    (void)exchange(first, [](const Request&) { return Reply{true, "", {"here"}}; }, [&] {
        reached = SingleInstance::request(paths.allSockets(), "status", 2s);
        return std::optional<Reply>();
    });
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->socket, withoutRuntime.socket);
    EXPECT_EQ(reached->reply.lines, std::vector<std::string>{"here"});
    EXPECT_FALSE(SingleInstance::request(std::vector<fs::path>{root.path() / "none.socket"}, "status", 0ms));
}

// In a new mount namespace, makes the mount that holds `folder` private to it, so that what is
// mounted there stays in this namespace. Inside a chroot / is no mount point, and the nearest one
// above the folder (a tmpfs on /tmp, say) serves; false where there is none.
bool privateMountAbove(fs::path folder) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    for (;; folder = folder.parent_path()) {
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
        if (folder == folder.root_path()) return false;
    }
}

// A data folder on a read-only file system that cannot be made: one instance still serves, with
// its lock beside the socket, and says what really went wrong. A private mount namespace holds
// the read-only mount, in a child.
TEST_F(SingleInstanceTest, AReadOnlyHomeStillHasOneInstance) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private read-only mount";
    const auto home = root.path() / "home";
    fs::create_directory(home);
    const auto readOnly = SingleInstance::Paths::forDataFolder(home / ".local" / "share" / "vantorel", root.path() / "run");
    const pid_t child = ::fork();
    if (child == 0) {
        if (!privateMountAbove(home) || ::mount("tmpfs", home.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        SingleInstance first(readOnly);
        if (!first.isPrimary() || first.listeningFd() < 0) ::_exit(1);
        if (first.holdsDataFolder()) ::_exit(2);
        if (first.problem().find("Read-only file system") == std::string::npos) ::_exit(3);
        SingleInstance second(readOnly);
        if (!second.anotherRuns() || second.isPrimary()) ::_exit(4);
        if (!SingleInstance::lockHeld(readOnly)) ::_exit(5);
        std::optional<Reply> reply;
        exchange(first, [](const Request&) { return Reply{true, "", {"served"}}; },
                 [&] { return reply = SingleInstance::request(readOnly.socket, "status", 2s); });
        ::_exit(reply && reply->lines == std::vector<std::string>{"served"} ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount above the test folder can be made private here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not serving, 2: claims the data folder, 3: another reason logged, "
                                         "4: a second instance, 5: the lock not seen, 6: no answer";
}

TEST(SingleInstancePaths, OneSocketPerDataFolderInTheRuntimeFolder) {
    const auto a = SingleInstance::Paths::forDataFolder("/home/a/.local/share/vantorel", fs::path("/run/user/1000"));
    const auto b = SingleInstance::Paths::forDataFolder("/tmp/other/vantorel", fs::path("/run/user/1000"));
    EXPECT_EQ(a.socket.parent_path(), "/run/user/1000/vantorel");
    EXPECT_NE(a.socket, b.socket);
    EXPECT_EQ(a.socket.extension(), ".socket");
    EXPECT_EQ(a.otherSockets, std::vector<fs::path>{"/home/a/.local/share/vantorel/instance.socket"});
    const auto none = SingleInstance::Paths::forDataFolder("/home/a/.local/share/vantorel", std::nullopt);
    EXPECT_EQ(none.socket, "/home/a/.local/share/vantorel/instance.socket");
    EXPECT_TRUE(none.otherSockets.empty());
    // Without a runtime folder of its own, a command also looks where a desktop session's would be.
    const auto guessed = SingleInstance::Paths::forDataFolder("/home/a/.local/share/vantorel", std::nullopt,
                                                              fs::path("/run/user/1000"));
    EXPECT_EQ(guessed.allSockets(), (std::vector<fs::path>{none.socket, a.socket}));
}

}  // namespace
}  // namespace vantorel
