#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel {

// A registration or unregistration that did not happen. Carries the errno of the failed call.
class LoginItemError : public std::exception {
  public:
    explicit LoginItemError(int errorNumber) : errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }
    // The system's description of the cause, for the user ("Permission denied").
    std::string description() const;
    const char* what() const noexcept override { return "login item error"; }

  private:
    int errorNumber_;
};

// Starting the application when the user logs in. Main thread only.
class LoginItems {
  public:
    virtual ~LoginItems() = default;

    // Whether the application starts at login now. Never fails: what cannot be read is off.
    virtual bool isEnabled() const = 0;
    // Makes the application start at login. Throws LoginItemError.
    virtual void registerItem() = 0;
    // Stops the application starting at login; not being registered is no error. Throws
    // LoginItemError.
    virtual void unregisterItem() = 0;
    // Whether the running program is an installed one, which may add itself at its first start.
    // A program run from where it was built never does: its login item would point into a build
    // folder that comes and goes.
    virtual bool isInstalledProgram() const { return true; }
};

// The freedesktop.org way: an autostart entry "vantorel.desktop" in the user's autostart folder.
// It counts as enabled when the file exists and does not say Hidden=true (the desktop's own
// settings write that to switch an entry off).
class XdgAutostartLoginItems final : public LoginItems {
  public:
    static constexpr const char* fileName = "vantorel.desktop";

    // The argument the entry passes, so that a start at login can tell itself from one by hand.
    static constexpr const char* atLoginArgument = "--at-login";

    // `autostartFolder` holds the entry; `exec` is the command of its Exec line, already in the
    // entry's own quoting (see execForRunningBinary); `installed` answers isInstalledProgram().
    XdgAutostartLoginItems(std::filesystem::path autostartFolder, std::string exec, bool installed = true);

    // The entry for the user running the process: $XDG_CONFIG_HOME/autostart, or
    // ~/.config/autostart when that variable is unset, empty or relative; Exec from
    // execForRunningBinary().
    static XdgAutostartLoginItems forCurrentUser();

    // "vantorel" when the `vantorel` found through PATH is this very binary, so that the entry
    // keeps working across upgrades; otherwise the absolute path of the running binary (a build
    // tree, a copied binary), quoted for an Exec line. "vantorel" when the running binary cannot be
    // found.
    static std::string execForRunningBinary();
    // The same decision for a given binary path (as /proc/self/exe reads) and PATH value.
    static std::string execFor(std::filesystem::path runningBinary, std::string_view pathVariable);

    // Whether `runningBinary` is installed: it is not inside a CMake build folder (no
    // CMakeCache.txt in its folder or any folder above), and it lies under /usr or /opt or is the
    // `vantorel` that `pathVariable` finds first.
    static bool isInstalled(const std::filesystem::path& runningBinary, std::string_view pathVariable);

    // Quotes one program path for an Exec line (quoting rules of the desktop entry format).
    static std::string quoteExecArgument(const std::string& argument);

    // The whole file that registerItem() writes.
    std::string entryText() const;

    const std::filesystem::path& entryPath() const { return entryPath_; }

    bool isEnabled() const override;
    void registerItem() override;
    void unregisterItem() override;
    bool isInstalledProgram() const override { return installed_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path entryPath_;
    std::string exec_;
    bool installed_;
};

}  // namespace vantorel
