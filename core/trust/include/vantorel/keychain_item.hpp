#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vantorel/bytes.hpp"
#include "vantorel/keychain_error.hpp"

namespace vantorel {

// One item of the credential store: a byte string named by (service, account).
//
// On Linux the store is a folder private to the user: the item lives in the file
// <root>/<service>/<account>, folders 0700 and files 0600 whatever the umask. A write replaces the
// file through a synced temporary file and a rename, so a crash or power loss leaves either the old
// or the new content, never a torn or empty item.
//
// A plain value: it holds no open files and takes no locks. Concurrent writers of one item each
// leave a complete value; which one wins is not defined.
class KeychainItem {
  public:
    // `service` and `account` each become one path component under `root`; neither may be empty,
    // "." or "..", or contain "/" or NUL (read and write throw status(-EINVAL) otherwise).
    KeychainItem(std::string service, std::string account, std::filesystem::path root);

    // The application's store: $XDG_DATA_HOME/vantorel/keychain, where XDG_DATA_HOME defaults to
    // ~/.local/share when unset, empty or relative. Throws status(-ENOENT) when there is no home
    // folder to fall back on.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    [[nodiscard]] const std::string& service() const noexcept { return service_; }
    [[nodiscard]] const std::string& account() const noexcept { return account_; }
    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::filesystem::path path() const { return root_ / service_ / account_; }

    // The most an item holds: far above any real one (a trusted list of 1,000 phones takes about
    // 150 KB), and low enough that a runaway or planted file cannot take the memory of the
    // process that reads it.
    static constexpr std::size_t maxBytes = 16 * 1024 * 1024;

    // The item's bytes, or none when the item does not exist (nor its folders). An item larger
    // than maxBytes throws status(-EFBIG) before anything of it is read. Any other failure,
    // including a path component that is not a folder, throws KeychainError::status(-errno).
    [[nodiscard]] std::optional<Bytes> read() const;

    // Stores `data` as the item's content, creating the item and its folders when missing. More
    // than maxBytes throws status(-EFBIG): nothing is stored that read() would refuse.
    // Throws KeychainError::status(-errno) when the new content could not be put in place; the
    // item then keeps its previous content. The rename that puts it in place is the commit: from
    // there the write has happened and does not throw, so a caller's picture always matches what
    // a reader finds. A failure to sync the folder after the rename is therefore not reported; it
    // only leaves open whether a power loss before the system next syncs brings the previous
    // content back (whole, never torn).
    void write(std::span<const std::uint8_t> data) const;

    // Removes what writes cut short left under `root`: the temporary files of items whose process
    // died before the rename. Only for the one process that holds the store (the data folder's
    // lock): another's write in progress would lose its file. Returns how many went; a file that
    // cannot be removed is left, silently.
    static std::size_t removeInterruptedWrites(const std::filesystem::path& root);

    // Test-only seam: the call that syncs the item's folder after the rename, so that a test can
    // make it fail, which a real folder cannot be made to do. Null restores fsync. Process-wide.
    using FolderSyncForTesting = int (*)(int folder);
    static void setFolderSyncForTesting(FolderSyncForTesting sync) noexcept;

    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;

  private:
    void checkNames() const;

    std::string service_;
    std::string account_;
    std::filesystem::path root_;
};

}  // namespace vantorel
