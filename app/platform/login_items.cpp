#include "platform/login_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace vantorel {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::filesystem::path configHome() {
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/") / ".config";
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string pathTemplate) : path_(std::move(pathTemplate)) {
        fd_ = ::mkstemp(path_.data());
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void closeNow() {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throw LoginItemError(errno);
    }
    void committed() { committed_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw LoginItemError(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw LoginItemError(errno);
    const bool ok = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) throw LoginItemError(error);
}

}  // namespace

std::string LoginItemError::description() const {
    return std::generic_category().message(errorNumber_);
}

XdgAutostartLoginItems::XdgAutostartLoginItems(std::filesystem::path autostartFolder, std::string exec,
                                               bool installed)
    : folder_(std::move(autostartFolder)),
      entryPath_(folder_ / fileName),
      exec_(std::move(exec)),
      installed_(installed) {}

XdgAutostartLoginItems XdgAutostartLoginItems::forCurrentUser() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const char* pathVariable = std::getenv("PATH");
    const bool installed = !error && isInstalled(self, pathVariable ? pathVariable : "");
    return XdgAutostartLoginItems(configHome() / "autostart", execForRunningBinary(), installed);
}

bool XdgAutostartLoginItems::isInstalled(const std::filesystem::path& runningBinary, std::string_view pathVariable) {
    if (runningBinary.empty() || !runningBinary.is_absolute()) return false;
    std::error_code error;
    for (auto folder = runningBinary.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return false;
        if (folder == folder.root_path()) break;
    }
    const std::string& text = runningBinary.native();
    if (text.starts_with("/usr/") || text.starts_with("/opt/")) return true;
    return execFor(runningBinary, pathVariable) == "vantorel";
}

std::string XdgAutostartLoginItems::execForRunningBinary() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return "vantorel";
    const char* pathVariable = std::getenv("PATH");
    return execFor(self, pathVariable ? pathVariable : "");
}

std::string XdgAutostartLoginItems::execFor(std::filesystem::path self, std::string_view path) {
    // After a package upgrade replaced the running binary the link reads "<path> (deleted)"; the
    // entry must name the path, where the new binary now is.
    if (constexpr std::string_view deleted = " (deleted)"; self.native().ends_with(deleted)) {
        self = self.native().substr(0, self.native().size() - deleted.size());
    }
    std::error_code error;
    while (!path.empty()) {
        const auto colon = path.find(':');
        const auto folder = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        // Relative PATH entries depend on the folder the session starts in; they do not count.
        if (folder.empty() || folder.front() != '/') continue;
        const auto candidate = std::filesystem::path(folder) / "vantorel";
        if (candidate == self || (std::filesystem::equivalent(candidate, self, error) && !error)) {
            return "vantorel";
        }
        // The first `vantorel` in PATH wins at login, so a different one there means ours is not it.
        if (std::filesystem::exists(candidate, error)) break;
    }
    return quoteExecArgument(self.string());
}

std::string XdgAutostartLoginItems::quoteExecArgument(const std::string& argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    if (argument.empty() || argument.find_first_of(reserved) != std::string::npos) {
        arg = "\"";
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    } else {
        arg = argument;
    }
    // Then the escapes of a string value, which a reader undoes before the quoting; and "%", which
    // would otherwise start a field code.
    std::string out;
    for (const char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string XdgAutostartLoginItems::entryText() const {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vantorel\n"
        "Comment=Control this computer from your phone\n";
    text += "Exec=" + exec_ + " " + atLoginArgument + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool XdgAutostartLoginItems::isEnabled() const {
    std::ifstream in(entryPath_);
    if (!in) return false;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const auto text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        if (trim(text.substr(0, equals)) == "Hidden" && trim(text.substr(equals + 1)) == "true") {
            return false;
        }
    }
    return true;
}

void XdgAutostartLoginItems::registerItem() {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw LoginItemError(error.value());

    // A new file beside the old one, renamed over it: a crash leaves the old entry or the new one.
    TemporaryFile file((folder_ / ".vantorel.desktop.XXXXXX").string());
    if (file.fd() < 0) throw LoginItemError(errno);
    writeAll(file.fd(), entryText());
    if (::fchmod(file.fd(), 0644) != 0 || ::fsync(file.fd()) != 0) throw LoginItemError(errno);
    file.closeNow();
    if (::rename(file.path().c_str(), entryPath_.c_str()) != 0) throw LoginItemError(errno);
    file.committed();
    syncFolder(folder_);
}

void XdgAutostartLoginItems::unregisterItem() {
    if (::unlink(entryPath_.c_str()) != 0 && errno != ENOENT) throw LoginItemError(errno);
}

}  // namespace vantorel
