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

#include "phone/phone_client.hpp"
#include "report.hpp"
#include "vantorel/keychain_item.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"

extern char** environ;

namespace vantorel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kLaunches = 5;
constexpr auto kIdle = std::chrono::seconds(60);
constexpr const char* kPhoneName = "Bench Phone";

std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A temporary home with its own XDG folders, removed at the end.
struct Home {
    Home() {
        char pattern[] = "/tmp/vantorel-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root = pattern;
        for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // A usual start, not the first: no onboarding window, the login item already decided.
        fs::create_directories(root / "config" / "vantorel");
        std::ofstream(root / "config" / "vantorel" / "vantorel.conf")
            << "[General]\ndidShowOnboarding=true\ndidSetUpLoginItem=true\n";
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    fs::path root;
};

class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const fs::path& logFile) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        for (const auto& extra : extraEnv) {
            const auto name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(extra);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (log >= 0) ::close(log);
    }

    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Milliseconds from the fork to the port accepting, or none within 10 s or if it died.
    std::optional<double> waitUntilAccepting(std::uint16_t port) {
        const auto deadline = started_ + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (accepts(port)) return microsecondsSince(started_) / 1000;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return std::nullopt;
    }

    // utime + stime of every thread, in seconds.
    double cpuSeconds() const { return cpuSecondsOfStat("/proc/" + std::to_string(pid_) + "/stat"); }

    // VmHWM in megabytes (2^20 bytes).
    double peakMegabytes() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }

    bool running() const { return pid_ > 0; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    Clock::time_point started_;
};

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
        if (std::getenv("DISPLAY") == nullptr) throw std::runtime_error("no DISPLAY (run under scripts/with-xvfb)");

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
        const std::vector<std::string> env = {
            "HOME=" + (home.root).string(),
            "XDG_DATA_HOME=" + (home.root / "data").string(),
            "XDG_CONFIG_HOME=" + (home.root / "config").string(),
            "XDG_CACHE_HOME=" + (home.root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home.root / "runtime").string(),
            // Refused at once on loopback: the update check stays off the network.
            "VANTOREL_TEST_UPDATE_MANIFEST_URL=http://127.0.0.1:9/version.json",
        };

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
        printFigure("CPU per idle minute, no phone", appQuiet, "s/min", "Qt tray", baseQuiet, Target::below(0.3));

        PhoneClient phone;
        phone.connect("127.0.0.1", appPort);
        if (phone.resume(phoneKey, kPhoneName) != PhoneClient::HandshakeResult::confirmed)
            throw std::runtime_error("the application refused the seeded phone");
        while (!phone.receive().is<MacMessage::Connected>()) {
        }
        double baseConnected = 0;
        const double appConnected = idleMinute(*app.child, *base.child, baseConnected, [&](Clock::time_point end) {
            // The phone reads whatever comes (nothing should), as an idle phone app would.
            while (Clock::now() < end) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
                if (left.count() > 0) phone.tryReceive(std::min(left, std::chrono::milliseconds(1000)));
            }
        });
        const bool stillConnected = phone.isOpen();
        printFigure("CPU per idle minute, one phone", appConnected, "s/min", "Qt tray", baseConnected,
                    Target::below(0.3));
        printFigure("peak RSS (VmHWM)", app.child->peakMegabytes(), "MB", "Qt tray", base.child->peakMegabytes(),
                    Target::below(80));
        std::printf("%-30s %s\n", "  phone after the minute", stillConnected ? "still connected" : "DISCONNECTED");
        phone.close();
        app.child->stop();
        base.child->stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_rest: %s\n", error.what());
        return 1;
    }
    return 0;
}
