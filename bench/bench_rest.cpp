// What the application costs the machine when nobody uses it, beside a bare Qt tray application
// that serves a port (tray_baseline), both under the same private Xvfb (scripts/with-xvfb):
//
//   launch to ready   exec to the port accepting connections
//   idle CPU          utime + stime over a quiet minute, then over a minute with one phone
//                     connected and idle
//   peak memory       VmHWM
//
// The application runs with its own temporary XDG folders and a trust store seeded with the
// bench phone's key, so that the phone resumes without a prompt.
//
// Usage: bench_rest [VANTOREL TRAY_BASELINE]; by default both are found beside this program
// (../app/vantorel and ./tray_baseline).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "phone/phone_client.hpp"
#include "report.hpp"
#include "vantorel/keychain_item.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"

namespace vantorel::bench {
namespace {

constexpr int kLaunches = 5;
constexpr auto kIdle = std::chrono::seconds(60);
constexpr const char* kPhoneName = "Bench Phone";

struct Launched {
    Samples launchMs;
    std::unique_ptr<Child> child;  // the last launch, left running
};

Launched launch(const std::vector<std::string>& argvWithoutPort, bool portInEnv,
                const std::vector<std::string>& env, const fs::path& log, std::uint16_t& port) {
    Launched result;
    for (int i = 0; i < kLaunches; ++i) {
        port = freePort();
        std::vector<std::string> argv = argvWithoutPort;
        std::vector<std::string> childEnv = env;
        if (portInEnv) {
            childEnv.push_back("VANTOREL_TEST_PORT=" + std::to_string(port));
        } else {
            argv.push_back(std::to_string(port));
        }
        auto child = std::make_unique<Child>(argv, childEnv, log);
        const auto ready = child->waitUntilAccepting(port);
        if (!ready) throw std::runtime_error(argv[0] + " did not start serving; see " + log.string());
        result.launchMs.add(*ready);
        if (i + 1 == kLaunches) {
            result.child = std::move(child);
        } else {
            child->stop();
        }
    }
    return result;
}

// CPU seconds the child uses over `kIdle`, while `during` runs on this thread (it must return
// at the deadline).
template <class During>
double idleMinute(const Child& app, const Child& baseline, double& baselineCpu, During during) {
    const double appBefore = app.cpuSeconds();
    const double baseBefore = baseline.cpuSeconds();
    const auto deadline = Clock::now() + kIdle;
    during(deadline);
    baselineCpu = baseline.cpuSeconds() - baseBefore;
    return app.cpuSeconds() - appBefore;
}

}  // namespace
}  // namespace vantorel::bench

int main(int argc, char** argv) {
    using namespace vantorel;
    using namespace vantorel::bench;
    try {
        const fs::path self = fs::canonical("/proc/self/exe").parent_path();
        const std::string appPath = argc > 1 ? argv[1] : (self.parent_path() / "app" / "vantorel").string();
        const std::string baselinePath = argc > 2 ? argv[2] : (self / "tray_baseline").string();
        if (std::getenv("DISPLAY") == nullptr)
            throw std::runtime_error("no DISPLAY (run under scripts/with-xvfb)");

        Home home;
        const fs::path out = outputFolder();
        // The phone the application will know, seeded where the application keeps its list.
        const X25519PrivateKey phoneKey = X25519PrivateKey::generate();
        {
            const auto raw = phoneKey.publicKey().raw();
            KeychainTrustStore store(std::string(KeychainTrustStore::applicationService),
                                     home.root / "data" / "vantorel" / "keychain");
            store.add(TrustedDevice(deriveDeviceId(raw), kPhoneName, Bytes(raw.begin(), raw.end()),
                                    timestampOf(std::chrono::system_clock::now())));
        }
        const std::vector<std::string> env = applicationEnvironment(home);

        printSection("launch to ready: exec to the port accepting, p50 of " + std::to_string(kLaunches));
        std::uint16_t appPort = 0;
        std::uint16_t basePort = 0;
        Launched base = launch({baselinePath}, false, env, out / "tray_baseline.log", basePort);
        Launched app = launch({appPath}, true, env, out / "vantorel.log", appPort);
        printFigure("launch to ready", app.launchMs.p50(), "ms", "Qt tray", base.launchMs.p50(),
                    Target::below(1000));
        writeSamples("launch_app", app.launchMs);
        writeSamples("launch_baseline", base.launchMs);

        printSection("cost at rest: CPU over " + std::to_string(kIdle.count()) + " s idle, then peak memory");
        double baseQuiet = 0;
        const double appQuiet = idleMinute(*app.child, *base.child, baseQuiet,
                                           [](Clock::time_point end) { std::this_thread::sleep_until(end); });
        printFigure("CPU per idle minute, no phone", appQuiet, "s/min", "Qt tray", baseQuiet,
                    Target::below(0.3));

        PhoneClient phone;
        phone.connect("127.0.0.1", appPort);
        if (phone.resume(phoneKey, kPhoneName) != PhoneClient::HandshakeResult::confirmed)
            throw std::runtime_error("the application refused the seeded phone");
        while (!phone.receive().is<MacMessage::Connected>()) {
        }
        double baseConnected = 0;
        const double appConnected =
            idleMinute(*app.child, *base.child, baseConnected, [&](Clock::time_point end) {
                // The phone reads whatever comes (nothing should), as an idle phone app would.
                while (Clock::now() < end) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
                    if (left.count() > 0) phone.tryReceive(std::min(left, std::chrono::milliseconds(1000)));
                }
            });
        const bool stillConnected = phone.isOpen();
        printFigure("CPU per idle minute, one phone", appConnected, "s/min", "Qt tray", baseConnected,
                    Target::below(0.3));
        printFigure("peak RSS (VmHWM)", app.child->peakMegabytes(), "MB", "Qt tray",
                    base.child->peakMegabytes(), Target::below(80));
        std::printf("%-30s %s\n", "  phone after the minute",
                    stillConnected ? "still connected" : "DISCONNECTED");
        phone.close();
        app.child->stop();
        base.child->stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_rest: %s\n", error.what());
        return 1;
    }
    return 0;
}
