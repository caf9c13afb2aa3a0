#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "vantorel/keychain_item.hpp"
#include "vantorel/sha256.hpp"

namespace vantorel {

namespace {

using namespace std::chrono_literals;

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A folder of ours only: made 0700 when missing; refused when it is a link, someone else's or
// open to others.
bool makePrivateFolder(const std::filesystem::path& folder, std::string& problem) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = errnoText(("cannot create " + folder.string()).c_str());
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0) {
        problem = folder.string() + " is not a folder private to this user";
        return false;
    }
    return true;
}

bool fillAddress(const std::filesystem::path& socket, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = socket.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool writeAll(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads up to the first "\n" (not included). nullopt on a timeout, an error or an overlong line.
std::optional<std::string> readLine(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char c = 0;
    while (line.size() <= limit) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Opens the data folder, making it and the folders above it when missing; -1 with `problem` set.
int openDataFolder(const std::filesystem::path& folder, std::string& problem) {
    std::error_code parentError;
    std::filesystem::create_directories(folder.parent_path(), parentError);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // A missing parent is only the symptom: the reason it could not be made is the cause.
        problem = parentError ? "cannot create " + folder.parent_path().string() + ": " + parentError.message()
                              : errnoText(("cannot create " + folder.string()).c_str());
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) problem = errnoText(("cannot open " + folder.string()).c_str());
    return fd;
}

// The lock file used where the data folder cannot be: beside a socket in a runtime folder. None
// when the socket lives in the data folder itself.
std::filesystem::path lockBesideSocket(const SingleInstance::Paths& paths) {
    if (paths.socket.parent_path() == paths.dataFolder) return {};
    auto lock = paths.socket;
    lock.replace_extension(".lock");
    return lock;
}

// Whether the kernel's table of locks holds an flock(2) on the file or folder at `path`. Each line
// of /proc/locks names its file as <major>:<minor>:<inode>, the device numbers in hex.
bool flockHeldOn(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string word;
        bool isFlock = false;
        while (words >> word) {
            if (word == "FLOCK") isFlock = true;
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long inode = 0;
            char colon1 = 0;
            char colon2 = 0;
            std::istringstream file(word);
            if (!(file >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode) || colon1 != ':' ||
                colon2 != ':')
                continue;
            if (isFlock && inode == info.st_ino && major == ::major(info.st_dev) && minor == ::minor(info.st_dev))
                return true;
            break;
        }
    }
    return false;
}

std::string hexPrefix(const Sha256::Digest& digest, std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xf]);
    }
    return text;
}

}  // namespace

std::vector<std::filesystem::path> SingleInstance::Paths::allSockets() const {
    std::vector<std::filesystem::path> all{socket};
    all.insert(all.end(), otherSockets.begin(), otherSockets.end());
    return all;
}

std::optional<SingleInstance::Paths> SingleInstance::Paths::forCurrentUser() {
    std::filesystem::path dataFolder;
    try {
        // The keychain's own rule for $XDG_DATA_HOME, so that the lock covers the files it guards.
        dataFolder = KeychainItem::defaultRoot().parent_path();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> runtime;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') runtime = value;
    std::optional<std::filesystem::path> sessionRuntime;
    if (!runtime) {
        const std::filesystem::path usual = "/run/user/" + std::to_string(::geteuid());
        std::error_code ignored;
        if (std::filesystem::is_directory(usual, ignored)) sessionRuntime = usual;
    }
    return forDataFolder(dataFolder, runtime, sessionRuntime);
}

SingleInstance::Paths SingleInstance::Paths::forDataFolder(
    const std::filesystem::path& dataFolder, const std::optional<std::filesystem::path>& runtimeFolder,
    const std::optional<std::filesystem::path>& otherRuntimeFolder) {
    const auto inRuntime = [&dataFolder](const std::filesystem::path& runtime) {
        const std::string& text = dataFolder.native();
        const auto digest =
            Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return runtime / "vantorel" / (hexPrefix(digest, 8) + ".socket");
    };
    const auto inDataFolder = dataFolder / "instance.socket";
    if (runtimeFolder) return Paths{dataFolder, inRuntime(*runtimeFolder), {inDataFolder}};
    Paths paths{dataFolder, inDataFolder, {}};
    if (otherRuntimeFolder) paths.otherSockets.push_back(inRuntime(*otherRuntimeFolder));
    return paths;
}

SingleInstance::Request SingleInstance::Request::parse(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Request request;
    while (!line.empty()) {
        const auto space = line.find(' ');
        const auto word = line.substr(0, space);
        if (!word.empty()) {
            if (request.command.empty()) {
                request.command = word;
            } else {
                request.arguments.emplace_back(word);
            }
        }
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    return request;
}

SingleInstance::SingleInstance(Paths paths) : paths_(std::move(paths)) {
    // The data folder may be the user's own link or have looser modes: the keychain guards its
    // files itself. Only the socket's folder must be private.
    if (const int folder = openDataFolder(paths_.dataFolder, problem_); folder >= 0) {
        if (lock(folder, paths_.dataFolder)) listen();
        return;
    }
    // Without a data folder nothing can be written, but one instance must still serve and answer
    // a later start: the lock moves beside the socket.
    const auto besideSocket = lockBesideSocket(paths_);
    if (besideSocket.empty()) return;
    std::string folderProblem;
    if (!makePrivateFolder(paths_.socket.parent_path(), folderProblem)) {
        problem_ += "; " + folderProblem;
        return;
    }
    const int fd = ::open(besideSocket.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ += "; " + errnoText(("cannot open " + besideSocket.string()).c_str());
        return;
    }
    lockedBesideSocket_ = true;
    if (!lock(fd, besideSocket)) return;
    problem_ += "; the single-instance lock is " + besideSocket.string() + " instead";
    listen();
}

// Takes the exclusive lock on `fd`, which then stays open for the process's life; closes it when
// another process holds it (anotherRuns) or it cannot be locked (problem).
bool SingleInstance::lock(int fd, const std::filesystem::path& what) {
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        lockFd_ = fd;
        return true;
    }
    if (errno == EWOULDBLOCK) {
        anotherRuns_ = true;
    } else {
        const std::string text = errnoText(("cannot lock " + what.string()).c_str());
        problem_ = problem_.empty() ? text : problem_ + "; " + text;
    }
    ::close(fd);
    return false;
}

bool SingleInstance::lockHeld(const Paths& paths) {
    if (flockHeldOn(paths.dataFolder)) return true;
    const auto besideSocket = lockBesideSocket(paths);
    return !besideSocket.empty() && flockHeldOn(besideSocket);
}

SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // Ours alone while the lock is held; gone before the lock is, so a next start finds no
        // socket of a dead process.
        ::unlink(paths_.socket.c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::listen() {
    const auto fail = [this](const std::string& text) { problem_ = problem_.empty() ? text : problem_ + "; " + text; };
    const auto folder = paths_.socket.parent_path();
    std::string folderProblem;
    if (folder != paths_.dataFolder && !makePrivateFolder(folder, folderProblem)) {
        fail(folderProblem);
        return;
    }
    sockaddr_un address{};
    if (!fillAddress(paths_.socket, address)) {
        fail("the path " + paths_.socket.string() + " is too long for a socket");
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fail(errnoText("cannot create the hand-over socket"));
        return;
    }
    // Whatever is there is left by an instance that died: the lock says no other one runs.
    ::unlink(paths_.socket.c_str());
    // 0600 from the start: the umask covers the moment between bind and chmod.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    if (bound != 0 || ::chmod(paths_.socket.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        fail(errnoText(("cannot listen on " + paths_.socket.string()).c_str()));
        ::close(fd);
        return;
    }
    listenFd_ = fd;
}

void SingleInstance::serveWaiting(const Handler& handler) {
    if (listenFd_ < 0) return;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more waits
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        Reply reply;
        if (const auto line = readLine(fd, maxRequestBytes, deadline)) {
            const Request request = Request::parse(*line);
            reply = request.command.empty() ? Reply::failure("empty request") : handler(request);
        } else {
            reply = Reply::failure("no request line");
        }
        std::string text = reply.ok ? "ok\n" : "error " + reply.error + "\n";
        for (const auto& out : reply.lines) text += out + "\n";
        writeAll(fd, text, deadline);
        ::close(fd);
    }
}

namespace {

// One try at `socket`: nullopt when nobody listens there; otherwise the reply, itself empty when
// the owner is another user or the exchange failed.
std::optional<std::optional<SingleInstance::Reply>> tryRequest(const std::filesystem::path& socket,
                                                               std::string_view line) {
    sockaddr_un address{};
    if (!fillAddress(socket, address)) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<SingleInstance::Reply> reply;
    // Only the instance of this very user may answer.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return reply;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto answerBy = std::chrono::steady_clock::now() + 10s;
    if (writeAll(fd, std::string(line) + "\n", answerBy)) {
        if (auto status = readLine(fd, 64 * 1024, answerBy)) {
            reply.emplace();
            if (status->starts_with("error")) {
                reply->ok = false;
                reply->error = status->size() > 6 ? status->substr(6) : "";
            }
            while (auto more = readLine(fd, 64 * 1024, answerBy)) reply->lines.push_back(*more);
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace

std::optional<SingleInstance::Reply> SingleInstance::request(const std::filesystem::path& socket,
                                                             std::string_view line,
                                                             std::chrono::milliseconds patience) {
    auto reached = request(std::vector<std::filesystem::path>{socket}, line, patience);
    if (!reached) return std::nullopt;
    return std::move(reached->reply);
}

std::optional<SingleInstance::Reached> SingleInstance::request(const std::vector<std::filesystem::path>& sockets,
                                                               std::string_view line,
                                                               std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        for (const auto& socket : sockets) {
            auto attempt = tryRequest(socket, line);
            if (!attempt) continue;  // nobody there: the next place
            if (!*attempt) return std::nullopt;
            return Reached{socket, std::move(**attempt)};
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace vantorel
