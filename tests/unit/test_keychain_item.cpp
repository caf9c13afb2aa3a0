#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "unit/keychain_folder.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_item.hpp"

namespace vantorel {
namespace {

using testing::entriesOf;
using testing::FileSizeLimitOfZero;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// The root lies three folders below the temporary folder, none of them existing yet.
class KeychainItemTest : public ::testing::Test {
  protected:
    TemporaryFolder temp;
    std::filesystem::path root = temp.path() / "data" / "vantorel" / "keychain";
    KeychainItem item{"com.example.service", "account", root};
    std::filesystem::path folder = root / "com.example.service";
};

template <typename Operation>
std::optional<KeychainError> keychainErrorOf(Operation&& operation) {
    try {
        operation();
    } catch (const KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(KeychainItemTest, MissingItemReadsAsNoneAndCreatesNothing) {
    EXPECT_EQ(item.read(), std::nullopt);  // not even the root exists
    std::filesystem::create_directories(folder);
    EXPECT_EQ(item.read(), std::nullopt);  // folder without the item
    EXPECT_THAT(entriesOf(folder), ::testing::IsEmpty());
}

TEST_F(KeychainItemTest, WriteCreatesThenReplacesTheWholeContent) {
    item.write(bytesOf("a longer first value"));
    EXPECT_EQ(item.read(), bytesOf("a longer first value"));
    EXPECT_EQ(item.path(), folder / "account");

    item.write(bytesOf("short"));
    EXPECT_EQ(item.read(), bytesOf("short"));
    item.write(Bytes{});
    EXPECT_EQ(item.read(), Bytes{});  // present and empty, not missing

    // Another item in the same folder is a separate file; no temporary file is left.
    const KeychainItem other{"com.example.service", "other", root};
    other.write(Bytes{0x00, 0xFF, 0x0A});
    EXPECT_EQ(other.read(), (Bytes{0x00, 0xFF, 0x0A}));
    EXPECT_EQ(item.read(), Bytes{});
    EXPECT_THAT(entriesOf(folder), ::testing::ElementsAre("account", "other"));
}

TEST_F(KeychainItemTest, ModesArePrivateWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(temp.path() / "data");
        writeFile(folder / "account", "left by someone else");
        ::chmod((folder / "account").c_str(), 0644);

        const mode_t saved = ::umask(mask);
        // A new folder and item for one service; an existing 0644 item replaced for the other.
        const KeychainItem fresh{"com.example.fresh", "account", root};
        fresh.write(bytesOf("x"));
        item.write(bytesOf("y"));
        ::umask(saved);

        const auto modeOf = [](const std::filesystem::path& path) {
            struct stat info {};
            EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
            return info.st_mode & 07777;
        };
        EXPECT_EQ(modeOf(root / "com.example.fresh"), 0700u);
        EXPECT_EQ(modeOf(root / "com.example.fresh" / "account"), 0600u);
        EXPECT_EQ(modeOf(folder / "account"), 0600u);  // replaced, so private as well
        EXPECT_EQ(item.read(), bytesOf("y"));
    }
    // Ancestors made by a write are private too.
    std::filesystem::remove_all(temp.path() / "data");
    const mode_t saved = ::umask(0);
    item.write(bytesOf("z"));
    ::umask(saved);
    for (const auto& path : {temp.path() / "data", temp.path() / "data" / "vantorel", root, folder}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
    }
}

TEST_F(KeychainItemTest, NamesThatCouldLeaveTheRootAreRefused) {
    const std::vector<std::string> badNames = {"", ".", "..", "a/b", "/", "../x", std::string("a\0b", 3)};
    for (const std::string& bad : badNames) {
        for (const KeychainItem& named :
             {KeychainItem{bad, "account", root}, KeychainItem{"service", bad, root}}) {
            SCOPED_TRACE(named.service() + " | " + named.account());
            EXPECT_EQ(keychainErrorOf([&] { (void)named.read(); }), KeychainError::status(-EINVAL));
            EXPECT_EQ(keychainErrorOf([&] { named.write(bytesOf("x")); }), KeychainError::status(-EINVAL));
        }
    }
    EXPECT_THAT(entriesOf(temp.path()), ::testing::IsEmpty());
}

// Each failure is made real in the file system; all of them hold when running as root.
TEST_F(KeychainItemTest, FailuresCarryTheNegatedErrno) {
    // The service's folder is a regular file.
    writeFile(folder, "not a folder");
    EXPECT_EQ(keychainErrorOf([&] { (void)item.read(); }), KeychainError::status(-ENOTDIR));
    EXPECT_EQ(keychainErrorOf([&] { item.write(bytesOf("x")); }), KeychainError::status(-ENOTDIR));
    EXPECT_EQ(readFile(folder), bytesOf("not a folder"));

    // A folder in the item's place: the rename over it fails, and the temporary file goes.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder / "account");
    EXPECT_EQ(keychainErrorOf([&] { (void)item.read(); }), KeychainError::status(-EISDIR));
    EXPECT_EQ(keychainErrorOf([&] { item.write(bytesOf("x")); }), KeychainError::status(-EISDIR));
    EXPECT_THAT(entriesOf(folder), ::testing::ElementsAre("account"));
}

TEST_F(KeychainItemTest, FailedWriteKeepsThePreviousContent) {
    item.write(bytesOf("old"));
    {
        const FileSizeLimitOfZero noWrites;
        EXPECT_EQ(keychainErrorOf([&] { item.write(bytesOf("new")); }), KeychainError::status(-EFBIG));
    }
    EXPECT_EQ(item.read(), bytesOf("old"));
    EXPECT_THAT(entriesOf(folder), ::testing::ElementsAre("account"));
}

// A file larger than any item is refused before it is read, so its size cannot take the memory
// of the process; a sparse file makes that quick to show. An item is never written that large.
TEST_F(KeychainItemTest, AnItemLargerThanTheLimitIsRefusedUnread) {
    item.write(bytesOf("old"));
    const Bytes tooLarge(KeychainItem::maxBytes + 1, 'x');
    EXPECT_EQ(keychainErrorOf([&] { item.write(tooLarge); }), KeychainError::status(-EFBIG));
    EXPECT_EQ(item.read(), bytesOf("old"));

    for (const auto size : {KeychainItem::maxBytes + 1, std::size_t{100} << 20}) {
        std::filesystem::resize_file(folder / "account", size);
        EXPECT_EQ(keychainErrorOf([&] { (void)item.read(); }), KeychainError::status(-EFBIG)) << size;
        EXPECT_EQ(std::filesystem::file_size(folder / "account"), size) << "the refused item changed";
    }
    std::filesystem::resize_file(folder / "account", KeychainItem::maxBytes);
    const auto atTheLimit = item.read();
    ASSERT_TRUE(atTheLimit);
    EXPECT_EQ(atTheLimit->size(), KeychainItem::maxBytes);
}

// What writers killed before their rename leave goes at start; nothing else does.
TEST_F(KeychainItemTest, InterruptedWritesAreRemovedAndNothingElse) {
    item.write(bytesOf("kept"));
    const std::vector<std::string> leftovers = {".account.tmp-123-0", ".devices.tmp-4242-17", ".a.b.tmp-1-2"};
    const std::vector<std::string> others = {".account.tmp-",
                                             ".account.tmp-12",
                                             ".account.tmp-x-1",
                                             "account.tmp-1-2",
                                             ".tmp-1-2",
                                             ".account.tmp-1-2x",
                                             "devices.unreadable-20260101-000000"};
    for (const auto& name : leftovers) writeFile(folder / name, "partial");
    for (const auto& name : others) writeFile(folder / name, "someone's");
    std::filesystem::create_directory(folder / ".dir.tmp-1-2");
    std::filesystem::create_symlink(folder / "account", folder / ".link.tmp-1-2");
    writeFile(root / ".loose.tmp-1-2", "not in a service's folder");

    EXPECT_EQ(KeychainItem::removeInterruptedWrites(root), leftovers.size());
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".dir.tmp-1-2"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".link.tmp-1-2"));
    EXPECT_TRUE(std::filesystem::exists(root / ".loose.tmp-1-2"));
    EXPECT_EQ(item.read(), bytesOf("kept"));
    EXPECT_EQ(KeychainItem::removeInterruptedWrites(temp.path() / "missing"), 0u);
}

// The rename is the commit: once the new content is the item, the write has happened.
TEST_F(KeychainItemTest, FolderSyncFailingAfterTheRenameIsNoFailedWrite) {
    item.write(bytesOf("old"));
    {
        const testing::FolderSyncFails failingSync;
        EXPECT_NO_THROW(item.write(bytesOf("new")));
        EXPECT_EQ(testing::FolderSyncFails::attempts(), 1);
    }
    EXPECT_EQ(item.read(), bytesOf("new"));
    EXPECT_THAT(entriesOf(folder), ::testing::ElementsAre("account"));
}

// A writer killed at random moments leaves the old or the new value, never a torn or empty one.
TEST_F(KeychainItemTest, KilledWriterLeavesACompleteValue) {
    const Bytes first(40000, 'a');
    const Bytes second(9000, 'b');
    item.write(first);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicroseconds(0, 15000);
    int sawFirst = 0;
    int sawSecond = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (std::size_t i = 0;; ++i) item.write(i % 2 == 0 ? second : first);
            } catch (...) {
            }
            ::_exit(1);
        }
        ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: a write failed";

        const auto value = item.read();
        ASSERT_TRUE(value == first || value == second)
            << "round " << round << ": " << (value ? value->size() : 0) << " bytes";
        (value == first ? sawFirst : sawSecond)++;
    }
    // Whatever temporaries the killed writers left go, and the item stays.
    (void)KeychainItem::removeInterruptedWrites(root);
    EXPECT_THAT(entriesOf(folder), ::testing::ElementsAre("account"));
    RecordProperty("first", sawFirst);
    RecordProperty("second", sawSecond);
}

TEST(KeychainErrorTest, DescribesItselfWithItsCode) {
    EXPECT_EQ(KeychainError::status(-50).description(), "status(-50)");
    EXPECT_EQ(KeychainError::status(-13).description(), "status(-13)");
    EXPECT_EQ(KeychainError::status(7).description(), "status(7)");
    EXPECT_EQ(KeychainError::status(-50), KeychainError::status(-50));
    EXPECT_NE(KeychainError::status(-50), KeychainError::status(-13));
}

class DefaultRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(DefaultRootTest, FollowsXdgDataHomeElseHome) {
    struct Row {
        const char* xdgDataHome;  // nullptr: unset
        const char* expected;
    };
    const Row rows[] = {
        {"/data/ann", "/data/ann/vantorel/keychain"},
        {nullptr, "/home/ann/.local/share/vantorel/keychain"},
        {"", "/home/ann/.local/share/vantorel/keychain"},
        {"relative/path", "/home/ann/.local/share/vantorel/keychain"},  // XDG ignores relative paths
    };
    ::setenv("HOME", "/home/ann", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xdgDataHome ? row.xdgDataHome : "(unset)");
        if (row.xdgDataHome) {
            ::setenv("XDG_DATA_HOME", row.xdgDataHome, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(KeychainItem::defaultRoot(), std::filesystem::path(row.expected));
    }
}

}  // namespace
}  // namespace vantorel
