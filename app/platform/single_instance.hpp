#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// One running Vantorel per data folder, and the channel through which a later start (or a command
// such as `vantorel --show`) reaches it.
//
// The first start takes an exclusive flock(2) on the data folder itself ($XDG_DATA_HOME/vantorel)
// and keeps it for its whole life: the kernel lets go of it however the process ends, so there is
// never a stale lock, and no second process can write the same trusted list. It then listens on a
// Unix socket private to the user: $XDG_RUNTIME_DIR/vantorel/<hash of the data folder>.socket in a
// 0700 folder (one socket per data folder), or <data folder>/instance.socket where there is no
// runtime folder; the socket is 0600 and every peer's uid is checked (SO_PEERCRED).
//
// The hand-over protocol: one request per connection, UTF-8 text lines ending in "\n".
//   client -> "<command>[ <argument>]...\n"   one line, at most maxRequestBytes, words split by spaces
//   server -> "ok\n" or "error <message>\n"   then zero or more lines of output to show the user
//   server closes the connection; the end of the stream ends the output.
// Commands are lower-case words; an unknown one is answered "error unknown command: <word>". The
// running instance answers "show" (show the pairing window, or the main window where it has one; on
// the terminal print the pairing QR code).
class SingleInstance {
  public:
    static constexpr std::size_t maxRequestBytes = 1024;

    struct Paths {
        std::filesystem::path dataFolder;
        std::filesystem::path socket;
        // $XDG_DATA_HOME/vantorel (or ~/.local/share/vantorel) and the socket described above;
        // nullopt without a home folder.
        static std::optional<Paths> forCurrentUser();
        // The socket of `dataFolder`: in `runtimeFolder`/vantorel when that is given.
        static Paths forDataFolder(const std::filesystem::path& dataFolder,
                                   const std::optional<std::filesystem::path>& runtimeFolder);
    };

    struct Request {
        std::string command;
        std::vector<std::string> arguments;
        // Splits one request line; empty words are dropped.
        static Request parse(std::string_view line);
    };

    struct Reply {
        bool ok = true;
        std::string error;               // when not ok
        std::vector<std::string> lines;  // the output to show
        static Reply failure(std::string message) { return Reply{false, std::move(message), {}}; }
    };

    using Handler = std::function<Reply(const Request&)>;

    // Takes the lock on `paths.dataFolder` (creating it 0700 when missing) and, when it is ours,
    // listens on `paths.socket`. anotherRuns() when another process holds the lock; neither that
    // nor isPrimary() when the folder cannot be locked at all (problem() says why).
    explicit SingleInstance(Paths paths);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // This process holds the data folder: it is the one that serves.
    bool isPrimary() const { return lockFd_ >= 0; }
    // Another process holds the data folder: hand over to it.
    bool anotherRuns() const { return anotherRuns_; }
    // Why this process could not take the lock or listen, for the log; empty when it could.
    const std::string& problem() const { return problem_; }
    const Paths& paths() const { return paths_; }

    // The listening socket to watch for readability; -1 when not listening.
    int listeningFd() const { return listenFd_; }
    // Accepts the connections waiting now and answers each through `handler`, on the calling
    // thread. A peer of another user is dropped unanswered; one that sends no whole line within a
    // second is answered with an error.
    void serveWaiting(const Handler& handler);

    // Sends `line` to the instance listening on `socket` and reads its whole reply. Retries the
    // connection until `patience` has passed (the first start may still be getting ready); nullopt
    // when nobody answered.
    static std::optional<Reply> request(const std::filesystem::path& socket, std::string_view line,
                                        std::chrono::milliseconds patience = std::chrono::seconds(5));

  private:
    void listen();

    Paths paths_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool anotherRuns_ = false;
    std::string problem_;
};

}  // namespace vantorel
