#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults.hpp"
#include "qt/qt_defaults.hpp"

namespace vantorel {
namespace {

class QtDefaultsTest : public ::testing::Test {
  protected:
    QString path() const { return dir.filePath(QStringLiteral("vantorel/vantorel.conf")); }

    void writeFile(const QByteArray& contents) const {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vantorel"))));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir dir;
};

TEST_F(QtDefaultsTest, StoredChoicesSurviveANewInstanceAndCreateTheFolder) {
    {
        QtDefaults defaults(path());
        EXPECT_EQ(defaults.boolValue("didShowOnboarding"), std::nullopt);
        EXPECT_TRUE(defaults.preference(Preferences::sendMacClipboardToPhone));
        defaults.setPreference(Preferences::sendMacClipboardToPhone, false);
        defaults.setBool("didShowOnboarding", true);
        EXPECT_EQ(defaults.boolValue("didShowOnboarding"), true);
    }
    EXPECT_TRUE(QFile::exists(path()));
    QtDefaults reopened(path());
    EXPECT_FALSE(reopened.preference(Preferences::sendMacClipboardToPhone));
    EXPECT_EQ(reopened.boolValue("didShowOnboarding"), true);
    reopened.setBool("didShowOnboarding", false);
    EXPECT_EQ(QtDefaults(path()).boolValue("didShowOnboarding"), false);
}

TEST_F(QtDefaultsTest, OnlyTrueAndFalseAreBooleans) {
    writeFile(
        "[General]\n"
        "isTrue=true\n"
        "isFalse=false\n"
        "number=1\n"
        "zero=0\n"
        "word=yes\n"
        "capital=True\n"
        "list=true, false\n"
        "empty=\n"
        "sendMacClipboardToPhone=off\n");
    const QtDefaults defaults(path());
    const struct {
        const char* key;
        std::optional<bool> expected;
    } rows[] = {
        {"isTrue", true},       {"isFalse", false},      {"number", std::nullopt},
        {"zero", std::nullopt}, {"word", std::nullopt},  {"capital", std::nullopt},
        {"list", std::nullopt}, {"empty", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(defaults.boolValue(row.key), row.expected) << row.key;
    // Unusable, so the choice reads as its default: on.
    EXPECT_TRUE(defaults.preference(Preferences::sendMacClipboardToPhone));
}

TEST_F(QtDefaultsTest, AnEditFromOutsideIsReadAtTheNextCall) {
    writeFile("[General]\ncommandKeyIsSuper=true\n");
    const QtDefaults defaults(path());
    EXPECT_EQ(defaults.boolValue("commandKeyIsSuper"), true);
    EXPECT_EQ(defaults.boolValue("commandKeyIsSuper"), true);
    // The same size, so only the modification time tells; it moves in steps of a clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeFile("[General]\ncommandKeyIsSuper=fals\n");
    EXPECT_EQ(defaults.boolValue("commandKeyIsSuper"), std::nullopt);
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_EQ(defaults.boolValue("commandKeyIsSuper"), std::nullopt);
}

TEST_F(QtDefaultsTest, ANumberWrittenThroughQSettingsIsNotABoolean) {
    {
        QSettings settings(path(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("didSetUpLoginItem"), 1);
    }
    EXPECT_EQ(QtDefaults(path()).boolValue("didSetUpLoginItem"), std::nullopt);
}

TEST_F(QtDefaultsTest, DefaultFileFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    const QString home = QDir::homePath() + QStringLiteral("/.config/vantorel/vantorel.conf");

    setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(QtDefaults::defaultFilePath(), QStringLiteral("/srv/config/vantorel/vantorel.conf"));
    EXPECT_EQ(QtDefaults().filePath(), QStringLiteral("/srv/config/vantorel/vantorel.conf"));
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(QtDefaults::defaultFilePath(), home);
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(QtDefaults::defaultFilePath(), home);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(QtDefaults::defaultFilePath(), home);

    if (previous) setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
}

TEST_F(QtDefaultsTest, ReadsAndWritesFromSeveralThreads) {
    QtDefaults defaults(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            const std::string key = "key" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                defaults.setBool(key, i % 2 == 0);
                EXPECT_EQ(defaults.boolValue(key), i % 2 == 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const QtDefaults reopened(path());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reopened.boolValue("key" + std::to_string(t)), false);
}

}  // namespace
}  // namespace vantorel
