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
    EXPECT_TRUE(PairingContent::of(ready, std::nullopt, ip).message.startsWith("No network address found\n"));
    EXPECT_TRUE(PairingContent::of(ready, id, std::nullopt).message.startsWith("No network address found\n"));
    EXPECT_TRUE(PairingContent::of(ready, id, ip).portNote.isEmpty());
}

// The usual port was taken, so the phone is told another one: the user must know which to allow.
TEST(PairingContent, AFallbackPortSaysWhatToAllowInTheFirewall) {
    const auto content = PairingContent::of(ServerStatus::ready(40123, 8765), "0123456789abcdef", "10.0.0.7");
    EXPECT_EQ(content.addressLine, "10.0.0.7:40123");
    EXPECT_EQ(content.portNote, "Port 8765 is taken by another program: allow TCP port 40123 in the firewall");
}

}  // namespace
}  // namespace vantorel
