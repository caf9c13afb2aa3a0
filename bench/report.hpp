#pragma once

// What every measurement of `make bench` prints: one line per figure, the figure beside the
// bare limit measured in the same run and the target, always as a ratio. Raw samples go to the
// run's output folder ($VANTOREL_BENCH_OUT, else ./bench-out) for the plot.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::bench {

using Clock = std::chrono::steady_clock;

inline double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A distribution of durations in microseconds.
class Samples {
  public:
    void reserve(std::size_t n) { values_.reserve(n); }
    void add(double microseconds) { values_.push_back(microseconds); }
    [[nodiscard]] std::size_t size() const { return values_.size(); }
    [[nodiscard]] const std::vector<double>& values() const { return values_; }

    // Nearest-rank percentile, p in [0, 100]; 0 when empty.
    [[nodiscard]] double percentile(double p) const {
        if (values_.empty()) return 0;
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
    [[nodiscard]] double p50() const { return percentile(50); }
    [[nodiscard]] double p99() const { return percentile(99); }
    [[nodiscard]] double max() const { return percentile(100); }

  private:
    std::vector<double> values_;
};

// utime + stime in seconds from a /proc/.../stat file; 0 when it cannot be read.
inline double cpuSecondsOfStat(const std::filesystem::path& statFile) {
    std::ifstream in(statFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    double ticks = 0;
    // After the name: the state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds used so far by the threads of process `pid` (this one by default) that carry `name`
// (as /proc shows it, cut to 15 characters).
inline double threadCpuSeconds(std::string_view name, const std::string& pid = "self") {
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name.substr(0, 15)) seconds += cpuSecondsOfStat(task.path() / "stat");
    }
    return seconds;
}

inline std::filesystem::path outputFolder() {
    const char* folder = std::getenv("VANTOREL_BENCH_OUT");
    std::filesystem::path path = (folder && *folder) ? folder : "bench-out";
    std::filesystem::create_directories(path);
    return path;
}

// One sample per line, in the order measured.
inline void writeSamples(const std::string& name, const Samples& samples) {
    std::ofstream out(outputFolder() / (name + ".txt"));
    for (double v : samples.values()) out << v << '\n';
}

struct Target {
    enum class Kind {
        ratioAtMost,   // measured / limit <= bound
        ratioAtLeast,  // measured / limit >= bound (rates)
        below,         // measured < bound, in the figure's unit
        atLeast,       // measured >= bound, in the figure's unit (rates)
        none,          // for information
    };
    Kind kind = Kind::none;
    double bound = 0;

    static Target ratioAtMost(double b) { return {Kind::ratioAtMost, b}; }
    static Target ratioAtLeast(double b) { return {Kind::ratioAtLeast, b}; }
    static Target below(double b) { return {Kind::below, b}; }
    static Target atLeast(double b) { return {Kind::atLeast, b}; }
    static Target none() { return {}; }
};

// A value with its unit, shortened to three significant figures.
inline std::string formatValue(double value, const std::string& unit) {
    char text[64];
    double v = value;
    std::string u = unit;
    if (unit == "us" && v >= 1000) {
        v /= 1000;
        u = "ms";
    }
    if (u == "ms" && v >= 1000) {
        v /= 1000;
        u = "s";
    }
    if (unit == "MB" || unit == "s" || unit == "s/min") {
        std::snprintf(text, sizeof text, "%.3g %s", v, u.c_str());
    } else if (v >= 100) {
        std::snprintf(text, sizeof text, "%.0f %s", v, u.c_str());
    } else {
        std::snprintf(text, sizeof text, "%.3g %s", v, u.c_str());
    }
    return text;
}

// Prints one line of the report: name, figure, limit, ratio, target, verdict. `unit` is "us",
// "ms", "s", "s/min", "MB" or "/s". Returns whether the target holds (true for none).
inline bool printFigure(const std::string& name, double measured, const std::string& unit,
                        const std::string& limitName, double limit, Target target) {
    const double ratio = limit > 0 ? measured / limit : 0;
    char ratioText[32];
    if (limit > 0) {
        std::snprintf(ratioText, sizeof ratioText, "x%.2f", ratio);
    } else {
        std::snprintf(ratioText, sizeof ratioText, "-");
    }
    std::string targetText;
    bool holds = true;
    char buffer[96];
    switch (target.kind) {
        case Target::Kind::ratioAtMost:
            std::snprintf(buffer, sizeof buffer, "ratio <= %.2g", target.bound);
            targetText = buffer;
            holds = limit > 0 && ratio <= target.bound;
            break;
        case Target::Kind::ratioAtLeast:
            std::snprintf(buffer, sizeof buffer, "ratio >= %.2g", target.bound);
            targetText = buffer;
            holds = limit > 0 && ratio >= target.bound;
            break;
        case Target::Kind::below:
            std::snprintf(buffer, sizeof buffer, "< %s (x%.2f of it)",
                          formatValue(target.bound, unit).c_str(), measured / target.bound);
            targetText = buffer;
            holds = measured < target.bound;
            break;
        case Target::Kind::atLeast:
            std::snprintf(buffer, sizeof buffer, ">= %s (x%.2f of it)",
                          formatValue(target.bound, unit).c_str(), measured / target.bound);
            targetText = buffer;
            holds = measured >= target.bound;
            break;
        case Target::Kind::none:
            targetText = "(information)";
            break;
    }
    const std::string limitText = limitName + " " + formatValue(limit, unit);
    std::printf("%-30s %11s | %-30s %7s | %-26s %s\n", name.c_str(), formatValue(measured, unit).c_str(),
                limitText.c_str(), ratioText, targetText.c_str(),
                target.kind == Target::Kind::none ? "" : (holds ? "ok" : "MISSED"));
    std::fflush(stdout);
    return holds;
}

inline void printSection(const std::string& title) {
    std::printf("\n-- %s\n", title.c_str());
    std::fflush(stdout);
}

}  // namespace vantorel::bench
