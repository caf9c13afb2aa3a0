#pragma once

// Test fixtures for code that writes keychain items to disk.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// While it lives, writing any byte to any file fails with EFBIG, for root as well: a real write
// failure that leaves reading and creating files working.
class FileSizeLimitOfZero {
  public:
    FileSizeLimitOfZero() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);  // else the write kills the process
        rlimit zero = saved_;
        zero.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &zero);
    }
    FileSizeLimitOfZero(const FileSizeLimitOfZero&) = delete;
    FileSizeLimitOfZero& operator=(const FileSizeLimitOfZero&) = delete;
    ~FileSizeLimitOfZero() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// While it lives, syncing an item's folder after the rename fails with EIO (a disk that failed
// just then); counts the attempts.
class FolderSyncFails {
  public:
    FolderSyncFails() {
        attempts() = 0;
        KeychainItem::setFolderSyncForTesting([](int) {
            ++attempts();
            errno = EIO;
            return -1;
        });
    }
    FolderSyncFails(const FolderSyncFails&) = delete;
    FolderSyncFails& operator=(const FolderSyncFails&) = delete;
    ~FolderSyncFails() { KeychainItem::setFolderSyncForTesting(nullptr); }

    static int& attempts() {
        static int count = 0;
        return count;
    }
};

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Names in a folder, to see that nothing but the item is left behind.
inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

}  // namespace vantorel::testing
