// Runs under scripts/with-system-services: a private network namespace with its own system bus and
// avahi-daemon. Where that could not be made, every test here skips and says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/avahi_service_advertiser.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
        pclose(p);
    }
    return out;
}

// The resolved lines of avahi-browse in its parsable form, for our service type.
std::string browse() { return run("avahi-browse -r -t -p _vantorel._tcp 2>/dev/null | grep '^='"); }

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 8s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

class AvahiAdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VANTOREL_AVAHI_BUS") == nullptr) {
            GTEST_SKIP() << "no private avahi-daemon (scripts/with-system-services said why)";
        }
    }

    AvahiServiceAdvertiser::Log recorder() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    static ServiceRecord record(std::uint16_t port) {
        return {"Test Desk", "_vantorel._tcp", port, {{"v", "1"}, {"id", "0123456789abcdef"}}};
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(AvahiAdvertiserTest, PublishesTheRecordAndFollowsAPortChange) {
    AvahiServiceAdvertiser advertiser(recorder());
    advertiser.advertise(record(8765));
    ASSERT_TRUE(eventually([] { return browse().find(";8765;") != std::string::npos; })) << browse();
    const std::string line = browse();
    EXPECT_NE(line.find(";Test\\032Desk;_vantorel._tcp;local;"), std::string::npos) << line;
    // Exactly the two TXT entries.
    EXPECT_NE(line.find("\"v=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"id=0123456789abcdef\""), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4) << line;

    advertiser.advertise(record(49152));
    EXPECT_TRUE(eventually([] {
        const auto l = browse();
        return l.find(";49152;") != std::string::npos && l.find(";8765;") == std::string::npos;
    })) << browse();

    advertiser.withdraw();
    EXPECT_TRUE(eventually([] { return browse().empty(); })) << browse();
}

TEST_F(AvahiAdvertiserTest, TakesTheAlternativeNameOnACollision) {
    // Another host (here another process) already holds the name.
    // The shell names its own process id, which avahi-publish then takes over.
    FILE* other = popen("echo $$; exec avahi-publish -s 'Test Desk' _vantorel._tcp 9999 v=1 2>/dev/null", "r");
    ASSERT_NE(other, nullptr);
    std::array<char, 32> pidLine{};
    ASSERT_NE(fgets(pidLine.data(), pidLine.size(), other), nullptr);
    const pid_t otherPid = static_cast<pid_t>(std::atol(pidLine.data()));
    ASSERT_GT(otherPid, 0);
    ASSERT_TRUE(eventually([] { return browse().find(";9999;") != std::string::npos; }));

    AvahiServiceAdvertiser advertiser(recorder());
    advertiser.advertise(record(8765));
    EXPECT_TRUE(eventually([&] { return advertiser.registeredName() == "Test Desk #2"; }))
        << advertiser.registeredName();
    // avahi-browse escapes the space and the '#' of "Test Desk #2".
    EXPECT_TRUE(eventually([] { return browse().find("Test\\032Desk\\032\\0352;") != std::string::npos; }))
        << browse();

    // Withdrawn meanwhile (the server restarting its listener) and advertised again on a new
    // port: the same name, though the other holder has gone by now.
    advertiser.withdraw();
    ::kill(otherPid, SIGTERM);
    pclose(other);
    EXPECT_TRUE(eventually([] { return browse().empty(); })) << browse();
    advertiser.advertise(record(8766));
    EXPECT_TRUE(eventually([] { return browse().find(";8766;") != std::string::npos; })) << browse();
    EXPECT_EQ(advertiser.registeredName(), "Test Desk #2");
}

TEST_F(AvahiAdvertiserTest, WaitsForTheDaemonAndRegistersWhenItReturns) {
    AvahiServiceAdvertiser advertiser(recorder());
    advertiser.advertise(record(8765));
    ASSERT_TRUE(eventually([&] { return !advertiser.registeredName().empty(); }));

    ASSERT_EQ(std::system("avahi-daemon -k"), 0);
    ASSERT_TRUE(eventually([&] { return advertiser.registeredName().empty(); }));
    EXPECT_TRUE(eventually([&] {
        int told = 0;
        for (const auto& l : lines()) told += l.find("avahi-daemon not running") != std::string::npos;
        return told == 1;
    }));

    const std::string start = std::string("avahi-daemon -f ") + std::getenv("VANTOREL_AVAHI_CONF") +
                              " --no-drop-root --no-chroot --no-rlimits -D";
    ASSERT_EQ(std::system(start.c_str()), 0);
    EXPECT_TRUE(eventually([] { return browse().find(";8765;") != std::string::npos; }, 15s));
    EXPECT_EQ(advertiser.registeredName(), "Test Desk");
}

}  // namespace
}  // namespace vantorel
