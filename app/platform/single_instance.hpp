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
// never a stale lock, and no second process can write the same trusted list. Where the data folder
// cannot be made or opened (a read-only home), the lock is a file beside the socket instead, so
// that one instance still serves. It then listens on a Unix socket private to the user:
// $XDG_RUNTIME_DIR/vantorel/<hash of the data folder>.socket in a 0700 folder (one socket per data
// folder), or <data folder>/instance.socket where there is no runtime folder; the socket is 0600 and
// every peer's uid is checked (SO_PEERCRED). A command looks in both places, since the instance may
// have been started with other settings than the command's shell.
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
        std::filesystem::path socket;  // where this process listens when it serves
        // Where an instance of the same data folder listens when it was started with another
        // runtime folder, or none (for example without XDG_RUNTIME_DIR); commands try these after
        // `socket`.
        std::vector<std::filesystem::path> otherSockets;

        // `socket`, then `otherSockets`.
        std::vector<std::filesystem::path> allSockets() const;

        // $XDG_DATA_HOME/vantorel (or ~/.local/share/vantorel) and the socket described above;
        // nullopt without a home folder. Without XDG_RUNTIME_DIR, /run/user/<uid> is where a
        // desktop session's instance would listen.
        static std::optional<Paths> forCurrentUser();
        // The socket of `dataFolder`: in `runtimeFolder`/vantorel when that is given, and the
        // other places of the same data folder's socket: the data folder itself when a runtime
        // folder is given, else in `otherRuntimeFolder` when that is given.
        static Paths forDataFolder(const std::filesystem::path& dataFolder,
                                   const std::optional<std::filesystem::path>& runtimeFolder,
                                   const std::optional<std::filesystem::path>& otherRuntimeFolder = std::nullopt);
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

    // Takes the lock on `paths.dataFolder` (creating it 0700 when missing; where it cannot be,
    // the lock beside the socket) and, when it is ours, listens on `paths.socket`. anotherRuns()
    // when another process holds the lock; neither that nor isPrimary() when no lock can be taken
    // at all (problem() says why).
    explicit SingleInstance(Paths paths);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // This process holds the lock: it is the one that serves.
    bool isPrimary() const { return lockFd_ >= 0; }
    // The lock it holds is the data folder's own (not the one beside the socket): nothing else
    // writes in that folder.
    bool holdsDataFolder() const { return isPrimary() && !lockedBesideSocket_; }
    // Another process holds the lock: hand over to it.
    bool anotherRuns() const { return anotherRuns_; }
    // Why this process could not use the data folder, take the lock or listen, for the log; empty
    // when all went well.
    const std::string& problem() const { return problem_; }

    // Whether a process holds the lock of `paths` now, asked of the kernel's lock table without
    // taking the lock: a command must not, or a start at the same moment would find it taken by
    // a process that never serves.
    static bool lockHeld(const Paths& paths);
    const Paths& paths() const { return paths_; }

    // The listening socket to watch for readability; -1 when not listening.
    int listeningFd() const { return listenFd_; }
    // Accepts the connections waiting now and answers each through `handler`, on the calling
    // thread. A peer of another user is dropped unanswered; one that sends no whole line within a
    // second is answered with an error.
    void serveWaiting(const Handler& handler);

    // Sends `line` to the instance listening on `socket` and reads its whole reply. Retries the
    // connection until `patience` has passed (the first start may still be getting ready); nullopt
    // when nobody answered, or when the socket's owner is another user (nothing is sent to it).
    static std::optional<Reply> request(const std::filesystem::path& socket, std::string_view line,
                                        std::chrono::milliseconds patience = std::chrono::seconds(5));

    // The reply and the socket it came from.
    struct Reached {
        std::filesystem::path socket;
        Reply reply;
    };
    // As request() for the first of `sockets`, in order, that takes the connection; each round of
    // tries repeats until `patience` has passed (zero: one round).
    static std::optional<Reached> request(const std::vector<std::filesystem::path>& sockets, std::string_view line,
                                          std::chrono::milliseconds patience);

  private:
    bool lock(int fd, const std::filesystem::path& what);
    void listen();

    Paths paths_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool anotherRuns_ = false;
    bool lockedBesideSocket_ = false;
    std::string problem_;
};

}  // namespace vantorel
