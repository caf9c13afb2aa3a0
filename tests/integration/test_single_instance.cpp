// The lock and the hand-over socket between two holders of one data folder, in a private folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

TEST(SingleInstancePaths, OneSocketPerDataFolderInTheRuntimeFolder) {
    const auto a = SingleInstance::Paths::forDataFolder("/home/a/.local/share/vantorel", fs::path("/run/user/1000"));
    const auto b = SingleInstance::Paths::forDataFolder("/tmp/other/vantorel", fs::path("/run/user/1000"));
    EXPECT_EQ(a.socket.parent_path(), "/run/user/1000/vantorel");
    EXPECT_NE(a.socket, b.socket);
    EXPECT_EQ(a.socket.extension(), ".socket");
    const auto none = SingleInstance::Paths::forDataFolder("/home/a/.local/share/vantorel", std::nullopt);
    EXPECT_EQ(none.socket, "/home/a/.local/share/vantorel/instance.socket");
}

}  // namespace
}  // namespace vantorel
