#pragma once

// The application binary as the benchmarks run it: a free loopback port, a temporary home with
// its own XDG folders, the child process, and where its threads run.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "report.hpp"

extern char** environ;

namespace vantorel::bench {

namespace fs = std::filesystem;

inline std::uint16_t freePort() {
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

inline bool accepts(std::uint16_t port) {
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
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const fs::path& logFile) {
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
    pid_t pid() const { return pid_; }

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

// The environment that keeps the application inside `home` and off the network.
inline std::vector<std::string> applicationEnvironment(const Home& home) {
    return {
        "HOME=" + home.root.string(),
        "XDG_DATA_HOME=" + (home.root / "data").string(),
        "XDG_CONFIG_HOME=" + (home.root / "config").string(),
        "XDG_CACHE_HOME=" + (home.root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home.root / "runtime").string(),
        // Refused at once on loopback: the update check stays off the network.
        "VANTOREL_TEST_UPDATE_MANIFEST_URL=http://127.0.0.1:9/version.json",
    };
}

inline cpu_set_t cpuSetOf(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// Pins the threads of process `pid` whose names (as /proc shows them, cut to 15 characters) are
// among `tested` to `testedSet`, and every other thread to `otherSet`.
inline void pinProcess(pid_t pid, const std::vector<std::string_view>& tested, const cpu_set_t& testedSet,
                       const cpu_set_t& otherSet) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        bool isTested = false;
        for (std::string_view t : tested)
            isTested = isTested || name == t.substr(0, std::min<std::size_t>(t.size(), 15));
        const cpu_set_t& set = isTested ? testedSet : otherSet;
        sched_setaffinity(static_cast<pid_t>(std::stoi(task.path().filename().string())), sizeof set, &set);
    }
}

}  // namespace vantorel::bench
