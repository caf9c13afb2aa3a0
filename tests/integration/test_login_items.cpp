#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/login_items.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantorel-autostart-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder() const { return root_ / "config" / "autostart"; }
    XdgAutostartLoginItems items() const { return XdgAutostartLoginItems(folder(), "vantorel"); }

    void writeEntry(const std::string& text) const {
        fs::create_directories(folder());
        std::ofstream(folder() / "vantorel.desktop") << text;
    }
    std::string readEntry() const {
        std::ifstream in(folder() / "vantorel.desktop");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
};

TEST_F(AutostartTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    auto login = items();
    EXPECT_FALSE(login.isEnabled());

    login.registerItem();  // creates the missing folders too
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(readEntry(), login.entryText());
    EXPECT_NE(readEntry().find("\nExec=vantorel --at-login\n"), std::string::npos);
    EXPECT_EQ(readEntry().rfind("[Desktop Entry]\n", 0), 0u);
    // Nothing but the entry is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

    login.unregisterItem();
    EXPECT_FALSE(login.isEnabled());
    EXPECT_FALSE(fs::exists(login.entryPath()));
    login.unregisterItem();  // not registered: no error
}

TEST_F(AutostartTest, EnabledUnlessHiddenInTheMainGroup) {
    struct Case {
        const char* name;
        const char* entry;
        bool enabled;
    };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=vantorel\n", true},
        {"hidden", "[Desktop Entry]\nExec=vantorel\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\nHidden = true \n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=vantorel\n[Desktop Action x]\nHidden=true\n",
         true},
        {"commented out", "[Desktop Entry]\n# Hidden=true\n", true},
        {"empty file", "", true},
    };
    for (const auto& row : cases) {
        writeEntry(row.entry);
        EXPECT_EQ(items().isEnabled(), row.enabled) << row.name;
    }
}

TEST_F(AutostartTest, RegisterReplacesAnEntrySwitchedOffByTheDesktop) {
    writeEntry("[Desktop Entry]\nExec=/old/path/vantorel\nHidden=true\n");
    auto login = items();
    ASSERT_FALSE(login.isEnabled());
    login.registerItem();
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(readEntry(), login.entryText());
}

TEST_F(AutostartTest, FailuresCarryTheSystemError) {
    // The autostart "folder" is a file: it cannot be created.
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "autostart") << "not a folder";
    try {
        items().registerItem();
        FAIL() << "registered into a file";
    } catch (const LoginItemError& error) {
        EXPECT_NE(error.errorNumber(), 0);
        EXPECT_FALSE(error.description().empty());
    }
    EXPECT_FALSE(items().isEnabled());

    // The entry is a folder with contents: it cannot be removed.
    fs::remove(root_ / "config" / "autostart");
    fs::create_directories(folder() / "vantorel.desktop" / "inside");
    try {
        items().unregisterItem();
        FAIL() << "removed a folder";
    } catch (const LoginItemError& error) {
        EXPECT_EQ(error.errorNumber(), EISDIR);
    }
}

TEST(AutostartExec, QuotesPathsForTheExecLine) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/vantorel", "/usr/bin/vantorel"},
        {"/home/a b/vantorel", "\"/home/a b/vantorel\""},
        {"/opt/$HOME/vantorel", "\"/opt/\\\\$HOME/vantorel\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/\"q\"", "\"/opt/\\\\\"q\\\\\"\""},
        {"/opt/100%/vantorel", "/opt/100%%/vantorel"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(XdgAutostartLoginItems::quoteExecArgument(row.path), row.exec) << row.path;
}

TEST(AutostartExec, NamesTheBinaryOnlyWhenPathFindsThisVeryBinary) {
    const auto self = fs::read_symlink("/proc/self/exe");
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";

    std::string pattern = (fs::temp_directory_path() / "vantorel-path-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path bin = pattern;

    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(XdgAutostartLoginItems::execForRunningBinary(),
              XdgAutostartLoginItems::quoteExecArgument(self.string()));

    fs::create_symlink(self, bin / "vantorel");
    EXPECT_EQ(XdgAutostartLoginItems::execForRunningBinary(), "vantorel");

    ::setenv("PATH", savedPath.c_str(), 1);
    fs::remove_all(bin);
}

TEST(AutostartExec, NamesThePathOfABinaryReplacedByAnUpgrade) {
    std::string pattern = (fs::temp_directory_path() / "vantorel-upgrade-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path bin = pattern;
    std::ofstream(bin / "vantorel") << "new binary";
    const std::string replaced = (bin / "vantorel").string() + " (deleted)";

    EXPECT_EQ(XdgAutostartLoginItems::execFor(replaced, bin.string()), "vantorel");
    EXPECT_EQ(XdgAutostartLoginItems::execFor(replaced, "/nonexistent"), (bin / "vantorel").string());
    fs::remove_all(bin);
}

TEST(AutostartInstalled, OnlyAnInstalledBinaryCountsAsInstalled) {
    std::string pattern = (fs::temp_directory_path() / "vantorel-installed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // A build tree: build/app/vantorel under a folder holding CMakeCache.txt.
    fs::create_directories(root / "build" / "app");
    std::ofstream(root / "build" / "CMakeCache.txt") << "";
    std::ofstream(root / "build" / "app" / "vantorel") << "built";
    // A copy the user put on their PATH.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "vantorel") << "copied";
    // A binary lying somewhere, not on PATH.
    fs::create_directories(root / "downloads");
    std::ofstream(root / "downloads" / "vantorel") << "downloaded";
    const std::string onPath = (root / "bin").string() + ":" + (root / "build" / "app").string();

    const struct {
        fs::path binary;
        std::string path;
        bool installed;
    } rows[] = {
        {"/usr/bin/vantorel", "", true},
        {"/opt/vantorel/bin/vantorel", "", true},
        {root / "bin" / "vantorel", onPath, true},
        {root / "downloads" / "vantorel", onPath, false},
        // Even found through PATH, a binary inside its build folder does not register itself.
        {root / "build" / "app" / "vantorel", (root / "build" / "app").string(), false},
        {root / "build" / "app" / "vantorel", onPath, false},
        {"relative/vantorel", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(XdgAutostartLoginItems::isInstalled(row.binary, row.path), row.installed) << row.binary;
    fs::remove_all(root);
}

}  // namespace
}  // namespace vantorel
