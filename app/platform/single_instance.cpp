#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    return forDataFolder(dataFolder, runtime);
}

SingleInstance::Paths SingleInstance::Paths::forDataFolder(
    const std::filesystem::path& dataFolder, const std::optional<std::filesystem::path>& runtimeFolder) {
    if (!runtimeFolder) return Paths{dataFolder, dataFolder / "instance.socket"};
    const std::string& text = dataFolder.native();
    const auto digest = Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return Paths{dataFolder, *runtimeFolder / "vantorel" / (hexPrefix(digest, 8) + ".socket")};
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
    const auto parent = paths_.dataFolder.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    // The data folder may be the user's own link or have looser modes: the keychain guards its
    // files itself. Only the socket's folder must be private.
    if (::mkdir(paths_.dataFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem_ = errnoText(("cannot create " + paths_.dataFolder.string()).c_str());
        return;
    }
    const int fd = ::open(paths_.dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem_ = errnoText(("cannot open " + paths_.dataFolder.string()).c_str());
        return;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            anotherRuns_ = true;
        } else {
            problem_ = errnoText(("cannot lock " + paths_.dataFolder.string()).c_str());
        }
        ::close(fd);
        return;
    }
    lockFd_ = fd;
    listen();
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
    const auto folder = paths_.socket.parent_path();
    if (folder != paths_.dataFolder && !makePrivateFolder(folder, problem_)) return;
    sockaddr_un address{};
    if (!fillAddress(paths_.socket, address)) {
        problem_ = "the path " + paths_.socket.string() + " is too long for a socket";
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        problem_ = errnoText("cannot create the hand-over socket");
        return;
    }
    // Whatever is there is left by an instance that died: the lock says no other one runs.
    ::unlink(paths_.socket.c_str());
    // 0600 from the start: the umask covers the moment between bind and chmod.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    if (bound != 0 || ::chmod(paths_.socket.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        problem_ = errnoText(("cannot listen on " + paths_.socket.string()).c_str());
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

std::optional<SingleInstance::Reply> SingleInstance::request(const std::filesystem::path& socket,
                                                             std::string_view line,
                                                             std::chrono::milliseconds patience) {
    sockaddr_un address{};
    if (!fillAddress(socket, address)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Only the instance of this very user may answer.
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
                ::close(fd);
                return std::nullopt;
            }
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            const auto answerBy = std::chrono::steady_clock::now() + 10s;
            std::optional<Reply> reply;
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
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace vantorel
