#include <gtest/gtest.h>

#include <string_view>

#include "vantorel/version.hpp"

TEST(Version, IsTheProjectVersion) {
    EXPECT_EQ(std::string_view(vantorel::kVersion).substr(0, 2), "0.");
    EXPECT_TRUE(std::string_view(vantorel::kUpdateManifestURL).starts_with("https://"));
    EXPECT_TRUE(std::string_view(vantorel::kUpdateManifestURL).ends_with("/version.json"));
}
