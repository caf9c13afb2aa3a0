// Runs under scripts/with-system-services: the running server's service as a phone on the local
// network finds it through a real avahi-daemon. Skips where that daemon could not be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/web_socket_server_harness.hpp"
#include "platform/avahi_service_advertiser.hpp"

namespace vantorel {
namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
        pclose(p);
    }
    return out;
}

// The resolved lines of avahi-browse in its parsable form, for the phone's service type.
std::string browse() {
    return run("avahi-browse -r -t -p _vantorel._tcp 2>/dev/null | grep '^='");
}

TEST(ServerDnsSdTest, TheRunningServerIsFoundWithItsPortAndIdentifier) {
    if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr) {
        GTEST_SKIP() << "no private avahi-daemon could be started here (needs root and unshare)";
    }
    RecordingSystemLog avahiLog;
    AvahiServiceAdvertiser advertiser([&](std::string_view line) { avahiLog.log(line); });
    test::ServerHarness h(0, {}, &advertiser);
    const auto port = h.start();
    ASSERT_NE(port, 0);

    const std::string portField = ";" + std::to_string(port) + ";";
    std::string line;
    ASSERT_TRUE(h.until(
        [&] {
            line = browse();
            return line.find(portField) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << line;
    // The instance name is the host's name (space escaped), the TXT record exactly v and id.
    EXPECT_NE(line.find(";Test\\032Desk;_vantorel._tcp;local;"), std::string::npos) << line;
    EXPECT_NE(line.find("\"v=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"id=" + h.macId() + "\""), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4) << line;

    h.server().stop();
    EXPECT_TRUE(h.until([] { return browse().empty(); }, std::chrono::seconds(10))) << browse();
}

}  // namespace
}  // namespace vantorel
