#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults.hpp"

namespace vantorel {

// The user's settings in an INI file through QSettings, by default
// $XDG_CONFIG_HOME/vantorel/vantorel.conf (~/.config when XDG_CONFIG_HOME is unset or relative).
// Only "true" and "false" count as booleans; anything else stored under a key reads as absent.
// Safe to call from any thread. A write is on disk when setBool returns, unless the file cannot
// be written, in which case the choice holds only until the process ends.
class QtDefaults final : public Defaults {
  public:
    QtDefaults();
    explicit QtDefaults(QString filePath);

    std::optional<bool> boolValue(std::string_view key) const override;
    void setBool(std::string_view key, bool value) override;

    const QString& filePath() const { return filePath_; }

    // The file used when none is given, computed from the environment at each call.
    static QString defaultFilePath();

  private:
    // What identifies a version of the file: an edit from outside changes it.
    struct FileStamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    FileStamp stampOfFile() const;
    std::optional<bool> readValue(std::string_view key) const;  // mutex held

    QString filePath_;
    QByteArray encodedPath_;  // made once: the file is looked at on every key stroke
    mutable std::mutex mutex_;
    // Values read since the file last changed: making a QSettings costs about a tenth of a
    // millisecond, and some settings are read at every key stroke.
    mutable std::optional<FileStamp> readFrom_;
    mutable std::map<std::string, std::optional<bool>, std::less<>> read_;
};

}  // namespace vantorel
