#pragma once

// The phone's long-term X25519 key, kept in a file of the user's choosing. The desktop knows a
// paired phone by this key alone, so losing the file means pairing again.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/x25519.hpp"

namespace vantorel {

// Why the identity file could not be used. Carries no text; `systemError` is the errno of the
// failing call, or 0.
class PhoneIdentityError : public std::exception {
  public:
    enum class Kind : unsigned char {
        noDefaultLocation,  // neither XDG_DATA_HOME nor HOME names a folder
        missing,            // load(): there is no file
        unreadable,         // the file exists but cannot be read
        corrupt,            // the file does not hold exactly one key
        unwritable,         // the file or a folder above it cannot be created
    };
    static constexpr Kind noDefaultLocation = Kind::noDefaultLocation;
    static constexpr Kind missing = Kind::missing;
    static constexpr Kind unreadable = Kind::unreadable;
    static constexpr Kind corrupt = Kind::corrupt;
    static constexpr Kind unwritable = Kind::unwritable;

    explicit PhoneIdentityError(Kind kind, int systemError = 0) noexcept
        : kind_(kind), systemError_(systemError) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] int systemError() const noexcept { return systemError_; }
    [[nodiscard]] const char* what() const noexcept override { return "vantorel::PhoneIdentityError"; }

  private:
    Kind kind_;
    int systemError_;
};

class PhoneIdentity {
  public:
    // The file holds the 32 raw private-key bytes and nothing else.
    static constexpr std::size_t fileBytes = X25519PrivateKey::rawBytes;

    // $XDG_DATA_HOME/vantorel-phone/identity, or ~/.local/share/vantorel-phone/identity when
    // XDG_DATA_HOME is unset or not absolute. Throws PhoneIdentityError::noDefaultLocation.
    [[nodiscard]] static std::filesystem::path defaultPath();

    // Reads the key at `path`. Throws PhoneIdentityError (missing, unreadable, corrupt).
    [[nodiscard]] static PhoneIdentity load(const std::filesystem::path& path);

    // Reads the key at `path`, or makes a new one there when there is no file: missing folders
    // are created 0700, the file 0600, written to a temporary file and linked into place, so a
    // crash never leaves half a key and two processes racing end up with the same key.
    // Throws PhoneIdentityError, or CryptoError when no key can be generated.
    [[nodiscard]] static PhoneIdentity loadOrCreate(const std::filesystem::path& path);

    [[nodiscard]] const X25519PrivateKey& key() const noexcept { return key_; }
    [[nodiscard]] const X25519PublicKey& publicKey() const noexcept { return key_.publicKey(); }
    // What the desktop calls this phone: 16 hexadecimal digits of the public key.
    [[nodiscard]] std::string deviceId() const;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // True when loadOrCreate made the key just now.
    [[nodiscard]] bool wasCreated() const noexcept { return created_; }

    // The ids of the desktops this phone paired with, so that a resume to a bare address is
    // refused by any other desktop. Kept beside the key in "<path>.desktops", one id a line;
    // lines that are not an id are skipped. Empty when there is no such file.
    // Throws PhoneIdentityError::unreadable.
    [[nodiscard]] std::vector<std::string> pairedDesktops() const;
    // Adds a desktop's id (16 lowercase hexadecimal digits; anything else is not stored) to that
    // list, rewritten atomically with mode 0600. Throws PhoneIdentityError::unwritable.
    void rememberDesktop(const std::string& macId) const;
    [[nodiscard]] std::filesystem::path desktopsPath() const;

  private:
    PhoneIdentity(X25519PrivateKey key, std::filesystem::path path, bool created)
        : key_(std::move(key)), path_(std::move(path)), created_(created) {}

    X25519PrivateKey key_;
    std::filesystem::path path_;
    bool created_;
};

}  // namespace vantorel
