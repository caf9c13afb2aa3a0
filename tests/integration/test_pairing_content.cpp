// What "Connect New Device" shows for the server's status, the identifier and the address.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "presentation/pairing_content.hpp"
#include "vantorel/pairing_address.hpp"

namespace vantorel {
namespace {

TEST(PairingContent, DependsOnStatusIdentifierAndAddress) {
    const std::optional<std::string> id = "0123456789abcdef";
    const std::optional<std::string> ip = "10.0.0.7";
    const auto ready = ServerStatus::ready(49152);
    EXPECT_EQ(PairingContent::of(ready, id, ip).pairingURL,
              pairingURL("10.0.0.7", 49152, "0123456789abcdef"));
    EXPECT_EQ(PairingContent::of(ready, id, ip).addressLine, "10.0.0.7:49152");
    EXPECT_EQ(PairingContent::of(ServerStatus::starting(), id, ip).message, "The server is not ready");
    EXPECT_EQ(PairingContent::of(ServerStatus::failed("x"), id, ip).message, "The server is not ready");
    EXPECT_EQ(PairingContent::of(ready, std::nullopt, ip).message, "No network address found");
    EXPECT_EQ(PairingContent::of(ready, id, std::nullopt).message, "No network address found");
}

}  // namespace
}  // namespace vantorel
