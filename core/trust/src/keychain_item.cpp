#include "vantorel/keychain_item.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void throwErrno(int error) {
    throw KeychainError::status(-error);
}
[[noreturn]] void throwErrno() {
    throwErrno(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

    // Closes and reports the result: close can be the first to report a failed write.
    int close() noexcept {
        const int result = ::close(std::exchange(fd_, -1));
        return result;
    }

  private:
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    int fd_;
};

std::atomic<KeychainItem::FolderSyncForTesting> folderSync{&::fsync};

bool isValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

int openFolderAt(int parent, const char* name, int extraFlags = 0) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens `path`, creating each missing folder 0700. A new folder's entry is synced in its parent so
// that an item written into it survives a power loss together with the folder.
FileDescriptor openOrCreateFolder(const std::filesystem::path& path) {
    FileDescriptor current(openFolderAt(AT_FDCWD, path.is_absolute() ? "/" : "."));
    if (!current.valid()) throwErrno();
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        FileDescriptor next(openFolderAt(current.get(), name.c_str()));
        if (!next.valid() && errno == ENOENT) {
            if (::mkdirat(current.get(), name.c_str(), kFolderMode) == 0) {
                // O_NOFOLLOW: the folder just made, not something swapped in under its name.
                next = FileDescriptor(openFolderAt(current.get(), name.c_str(), O_NOFOLLOW));
                if (!next.valid()) throwErrno();
                // mkdir applies the umask; the mode must not depend on it.
                if (::fchmod(next.get(), kFolderMode) != 0 || ::fsync(current.get()) != 0) throwErrno();
            } else if (errno == EEXIST) {
                next = FileDescriptor(openFolderAt(current.get(), name.c_str()));  // made meanwhile
            } else {
                throwErrno();
            }
        }
        if (!next.valid()) throwErrno();
        current = std::move(next);
    }
    return current;
}

void writeAll(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno();
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

// A name no other writer uses at the same time: the process id tells processes apart, the counter
// threads; O_EXCL skips any leftover of a process that died mid-write.
constexpr std::string_view kTemporaryMark = ".tmp-";
std::string temporaryName(const std::string& account) {
    static std::atomic<unsigned long> counter{0};
    return "." + account + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

// Whether `name` is one that temporaryName makes: ".<account>.tmp-<pid>-<counter>".
bool isTemporaryName(std::string_view name) {
    const auto mark = name.rfind(kTemporaryMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
    const auto numbers = name.substr(mark + kTemporaryMark.size());
    const auto dash = numbers.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(numbers.substr(0, dash)) &&
           digits(numbers.substr(dash + 1));
}

}  // namespace

KeychainItem::KeychainItem(std::string service, std::string account, std::filesystem::path root)
    : service_(std::move(service)), account_(std::move(account)), root_(std::move(root)) {}

std::filesystem::path KeychainItem::defaultRoot() {
    const auto absoluteEnv = [](const char* name) -> std::optional<std::filesystem::path> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
        return std::filesystem::path(value);
    };
    std::filesystem::path dataHome;
    if (auto xdg = absoluteEnv("XDG_DATA_HOME")) {
        dataHome = *xdg;
    } else {
        std::optional<std::filesystem::path> home = absoluteEnv("HOME");
        if (!home) {
            std::vector<char> buffer(16384);
            passwd entry{};
            passwd* found = nullptr;
            if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
                home = std::filesystem::path(found->pw_dir);
            }
        }
        if (!home) throwErrno(ENOENT);
        dataHome = *home / ".local" / "share";
    }
    return dataHome / "vantorel" / "keychain";
}

void KeychainItem::checkNames() const {
    if (root_.empty() || !isValidName(service_) || !isValidName(account_)) throwErrno(EINVAL);
}

std::optional<Bytes> KeychainItem::read() const {
    checkNames();
    // O_NONBLOCK so that a FIFO in the item's place cannot hang the caller; it is refused below.
    FileDescriptor file;
    do {
        file = FileDescriptor(::open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    } while (!file.valid() && errno == EINTR);
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throwErrno();
    if (S_ISDIR(info.st_mode)) throwErrno(EISDIR);
    if (!S_ISREG(info.st_mode)) throwErrno(EINVAL);
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes) throwErrno(EFBIG);

    // Read straight into the result: the content may be a private key, and a staging buffer
    // would leave a copy behind.
    Bytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == data.size()) {
            // The file grew meanwhile.
            if (size > maxBytes) throwErrno(EFBIG);
            data.resize(std::min(data.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(file.get(), data.data() + size, data.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno();
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    data.resize(size);
    return data;
}

void KeychainItem::write(std::span<const std::uint8_t> data) const {
    checkNames();
    if (data.size() > maxBytes) throwErrno(EFBIG);
    const FileDescriptor folder = openOrCreateFolder(root_ / service_);

    std::string temporary;
    FileDescriptor file;
    for (;;) {
        temporary = temporaryName(account_);
        file = FileDescriptor(::openat(folder.get(), temporary.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (file.valid()) break;
        if (errno != EEXIST && errno != EINTR) throwErrno();
    }

    try {
        // The creation mode passed through the umask; the item's must not.
        if (::fchmod(file.get(), kFileMode) != 0) throwErrno();
        writeAll(file.get(), data);
        // The content must be on disk before the rename makes it the item: otherwise a power loss
        // could leave the new name pointing at an empty or partial file.
        if (::fsync(file.get()) != 0) throwErrno();
        if (file.close() != 0) throwErrno();
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), account_.c_str()) != 0) throwErrno();
    } catch (...) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        throw;
    }
    // The rename itself is durable only once the folder is synced. The new content is the item
    // already, whatever the sync reports: throwing now would tell the caller the old one is.
    (void)folderSync.load()(folder.get());
}

std::size_t KeychainItem::removeInterruptedWrites(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator service(root, error), end; !error && service != end;
         service.increment(error)) {
        if (!service->is_directory(error) || service->is_symlink(error)) continue;
        std::error_code inner;
        for (fs::directory_iterator entry(service->path(), inner); !inner && entry != end;
             entry.increment(inner)) {
            const auto name = entry->path().filename().string();
            if (!isTemporaryName(name) || !entry->is_regular_file(inner) || entry->is_symlink(inner))
                continue;
            if (fs::remove(entry->path(), inner)) ++removed;
        }
    }
    return removed;
}

void KeychainItem::setFolderSyncForTesting(FolderSyncForTesting sync) noexcept {
    folderSync = sync != nullptr ? sync : &::fsync;
}

}  // namespace vantorel
