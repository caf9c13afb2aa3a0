#include "phone/phone_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/handshake.hpp"

namespace vantorel {

namespace {

constexpr const char* folderName = "vantorel-phone";
constexpr const char* fileName = "identity";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now so that a failing close can be reported.
    int release() noexcept {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// The key, or nothing when there is no file.
std::optional<X25519PrivateKey> readKey(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw PhoneIdentityError(PhoneIdentityError::unreadable, errno);
    }
    // One byte more than a key, so that a longer file is noticed.
    std::array<std::uint8_t, PhoneIdentity::fileBytes + 1> buffer{};
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            secureWipe(buffer);
            throw PhoneIdentityError(PhoneIdentityError::unreadable, error);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used != PhoneIdentity::fileBytes) {
        secureWipe(buffer);
        throw PhoneIdentityError(PhoneIdentityError::corrupt);
    }
    X25519PrivateKey key = X25519PrivateKey::fromRaw(std::span(buffer).first(PhoneIdentity::fileBytes));
    secureWipe(buffer);
    return key;
}

// Creates every missing folder of `folder` with mode 0700 (an existing one is left as it is).
void makeFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) throw PhoneIdentityError(PhoneIdentityError::unwritable, ENOTDIR);
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw PhoneIdentityError(PhoneIdentityError::unwritable, errno);
    }
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PhoneIdentityError(PhoneIdentityError::unwritable, errno);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The key is in place already; a folder that cannot be synced only weakens crash safety.
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes `bytes` to a new 0600 file beside `path` and moves it into place: over the old file when
// `replace`, else only when there is none (then false when one appeared meanwhile).
bool writePrivateFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool replace) {
    const std::filesystem::path folder = path.parent_path();
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file 0600 and refuses to reuse a name.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) throw PhoneIdentityError(PhoneIdentityError::unwritable, errno);
    const std::string temporary(name.data());

    try {
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0 || fd.release() != 0) {
            throw PhoneIdentityError(PhoneIdentityError::unwritable, errno);
        }
        if (replace) {
            if (::rename(temporary.c_str(), path.c_str()) != 0) {
                throw PhoneIdentityError(PhoneIdentityError::unwritable, errno);
            }
        } else if (::link(temporary.c_str(), path.c_str()) != 0) {
            // link() never replaces an existing file, so a key another process made first wins.
            const int error = errno;
            if (error == EEXIST) {
                ::unlink(temporary.c_str());
                return false;
            }
            // Some file systems have no hard links; rename is atomic too, only not exclusive.
            if (::rename(temporary.c_str(), path.c_str()) != 0) {
                throw PhoneIdentityError(PhoneIdentityError::unwritable, error);
            }
        } else {
            ::unlink(temporary.c_str());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
    return true;
}

bool publishKey(const std::filesystem::path& path, const X25519PrivateKey& key) {
    auto raw = key.raw();
    try {
        const bool written = writePrivateFile(path, raw, false);
        secureWipe(raw);
        return written;
    } catch (...) {
        secureWipe(raw);
        throw;
    }
}

bool isMacId(std::string_view text) {
    return text.size() == 2 * Handshake::macIdBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::filesystem::path PhoneIdentity::defaultPath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::filesystem::path(dataHome) / folderName / fileName;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') throw PhoneIdentityError(PhoneIdentityError::noDefaultLocation);
    return std::filesystem::path(home) / ".local" / "share" / folderName / fileName;
}

PhoneIdentity PhoneIdentity::load(const std::filesystem::path& path) {
    std::optional<X25519PrivateKey> key = readKey(path);
    if (!key) throw PhoneIdentityError(PhoneIdentityError::missing, ENOENT);
    return PhoneIdentity(std::move(*key), path, false);
}

PhoneIdentity PhoneIdentity::loadOrCreate(const std::filesystem::path& path) {
    if (std::optional<X25519PrivateKey> key = readKey(path)) return PhoneIdentity(std::move(*key), path, false);
    makeFolders(path.parent_path());
    X25519PrivateKey fresh = X25519PrivateKey::generate();
    if (publishKey(path, fresh)) return PhoneIdentity(std::move(fresh), path, true);
    return load(path);
}

std::string PhoneIdentity::deviceId() const { return Handshake::macId(key_.publicKey()); }

std::filesystem::path PhoneIdentity::desktopsPath() const {
    std::filesystem::path file = path_;
    file += ".desktops";
    return file;
}

std::vector<std::string> PhoneIdentity::pairedDesktops() const {
    const std::filesystem::path file = desktopsPath();
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return {};
    std::ifstream in(file);
    if (!in) throw PhoneIdentityError(PhoneIdentityError::unreadable, errno);
    std::vector<std::string> ids;
    for (std::string line; std::getline(in, line);) {
        if (isMacId(line) && std::find(ids.begin(), ids.end(), line) == ids.end()) ids.push_back(line);
    }
    if (in.bad()) throw PhoneIdentityError(PhoneIdentityError::unreadable, errno);
    return ids;
}

void PhoneIdentity::rememberDesktop(const std::string& macId) const {
    if (!isMacId(macId)) return;
    std::vector<std::string> ids = pairedDesktops();
    if (std::find(ids.begin(), ids.end(), macId) != ids.end()) return;
    ids.push_back(macId);
    std::string text;
    for (const std::string& id : ids) text += id + "\n";
    writePrivateFile(desktopsPath(), asBytes(text), true);
}

}  // namespace vantorel
