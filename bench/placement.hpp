#pragma once

// Where the threads of a measurement run. Over loopback every wake-up of the other side that
// crosses CPUs costs tens of microseconds on a virtual machine, so an unpinned pair measures the
// scheduler as much as the code: the echo pair may share a CPU by chance while the server pair
// does not. Every pair is therefore measured under the same pinned placement:
//
//   two CPUs  the client (the calling thread and everything else of the process) on one CPU,
//             the thread under test (the server's queue and its key thread, or the echo thread)
//             on another
//   one CPU   the whole process on one CPU
//
// The two CPUs are chosen once per run, the least busy of those this process may use.

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::bench {

class Placement {
  public:
    enum class Kind { twoCpus, oneCpu, unpinned };

    Kind kind = Kind::unpinned;
    int clientCpu = -1;
    int testedCpu = -1;

    [[nodiscard]] std::string name() const {
        switch (kind) {
            case Kind::twoCpus:
                return "two CPUs";
            case Kind::oneCpu:
                return "one CPU";
            case Kind::unpinned:
                break;
        }
        return "unpinned";
    }
    // A short tag for figure names and sample files.
    [[nodiscard]] std::string tag() const {
        switch (kind) {
            case Kind::twoCpus:
                return "2cpu";
            case Kind::oneCpu:
                return "1cpu";
            case Kind::unpinned:
                break;
        }
        return "free";
    }
    [[nodiscard]] std::string describe() const {
        switch (kind) {
            case Kind::twoCpus:
                return "client on CPU " + std::to_string(clientCpu) + ", thread under test on CPU " +
                       std::to_string(testedCpu);
            case Kind::oneCpu:
                return "the whole process on CPU " + std::to_string(clientCpu);
            case Kind::unpinned:
                break;
        }
        return "wherever the scheduler puts them";
    }

    // Pins every thread of the process to the client's CPU, then the threads whose names start
    // with one of `tested` (as /proc shows them, cut to 15 characters) to the tested CPU.
    // Unpinned: every thread may run on every CPU the process started with.
    void apply(const std::vector<std::string_view>& tested) const {
        for (const auto& [tid, name] : threads()) {
            const bool isTested = std::any_of(tested.begin(), tested.end(), [&name = name](std::string_view t) {
                return name == t.substr(0, std::min<std::size_t>(t.size(), 15));
            });
            pin(tid, kind == Kind::unpinned ? allowed() : only(isTested ? testedCpu : clientCpu));
        }
    }

    // The placements of this run, on the two least busy CPUs.
    static std::vector<Placement> pinned() {
        const auto [a, b] = quietestTwo();
        return {Placement{Kind::twoCpus, a, b}, Placement{Kind::oneCpu, a, a}};
    }
    static Placement unpinned() { return {}; }

    // The CPUs the process may use, as it started.
    static const cpu_set_t& allowed() {
        static const cpu_set_t set = [] {
            cpu_set_t s;
            CPU_ZERO(&s);
            sched_getaffinity(0, sizeof s, &s);
            return s;
        }();
        return set;
    }

  private:
    static cpu_set_t only(int cpu) {
        cpu_set_t s;
        CPU_ZERO(&s);
        CPU_SET(cpu, &s);
        return s;
    }

    static void pin(pid_t tid, const cpu_set_t& set) { sched_setaffinity(tid, sizeof set, &set); }

    static std::vector<std::pair<pid_t, std::string>> threads() {
        std::vector<std::pair<pid_t, std::string>> list;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            list.emplace_back(static_cast<pid_t>(std::stoi(task.path().filename().string())), name);
        }
        return list;
    }

    // Busy jiffies per CPU from /proc/stat.
    static std::vector<std::pair<int, long long>> busyTicks() {
        std::ifstream stat("/proc/stat");
        std::vector<std::pair<int, long long>> cpus;
        std::string line;
        while (std::getline(stat, line)) {
            if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
            std::istringstream fields(line.substr(3));
            int cpu = 0;
            long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
            fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
            cpus.emplace_back(cpu, user + nice + system + irq + softirq + steal);
        }
        return cpus;
    }

    // The two CPUs of the allowed set that were least busy over half a second.
    static std::pair<int, int> quietestTwo() {
        const auto before = busyTicks();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto after = busyTicks();
        std::vector<std::pair<long long, int>> load;
        for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
            const int cpu = after[i].first;
            if (CPU_ISSET(cpu, &allowed())) load.emplace_back(after[i].second - before[i].second, cpu);
        }
        std::sort(load.begin(), load.end());
        if (load.empty()) return {0, 0};
        if (load.size() == 1) return {load[0].second, load[0].second};
        return {load[0].second, load[1].second};
    }
};

}  // namespace vantorel::bench
