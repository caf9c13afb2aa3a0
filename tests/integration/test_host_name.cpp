#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/host_name.hpp"

namespace vantorel {
namespace {

TEST(HostName, ReadsPrettyHostNameWithShellQuoting) {
    struct Case {
        const char* name;
        const char* machineInfo;
        std::optional<std::string> pretty;
    };
    const Case cases[] = {
        {"plain", "PRETTY_HOSTNAME=Workstation\n", "Workstation"},
        {"double quoted", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
        {"single quoted", "PRETTY_HOSTNAME='Büro \"2\"'\n", "Büro \"2\""},
        {"escapes in double quotes", "PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\ \\$c \\n\"\n", "a \"b\" \\ $c \\n"},
        {"backslash outside quotes", "PRETTY_HOSTNAME=Anna\\'s\\ Laptop\n", "Anna's Laptop"},
        {"trailing blanks dropped", "PRETTY_HOSTNAME=  Desk top  \r\n", "Desk top"},
        {"among other keys", "# set by hostnamectl\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Lab\"\nDEPLOYMENT=dev",
         "Lab"},
        {"last assignment wins", "PRETTY_HOSTNAME=one\nPRETTY_HOSTNAME=two\n", "two"},
        {"commented out", "#PRETTY_HOSTNAME=hidden\n", std::nullopt},
        {"other key with the name inside", "X_PRETTY_HOSTNAME=no\n", std::nullopt},
        {"empty", "PRETTY_HOSTNAME=\n", std::nullopt},
        {"empty quotes", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"open quote", "PRETTY_HOSTNAME=\"broken\n", std::nullopt},
        {"no file content", "", std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(HostName::prettyHostName(row.machineInfo), row.pretty) << row.name;
}

TEST(HostName, FallsBackToTheSystemHostName) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const auto file = folder / "machine-info";

    std::ofstream(file) << "PRETTY_HOSTNAME=\"Living Room PC\"\n";
    EXPECT_EQ(HostName::localized(file), "Living Room PC");

    char system[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(system, sizeof system), 0);
    const std::string expected = system[0] ? system : "Linux computer";
    std::ofstream(file) << "CHASSIS=desktop\n";
    EXPECT_EQ(HostName::localized(file), expected);
    EXPECT_EQ(HostName::localized(folder / "absent"), expected);

    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantorel
