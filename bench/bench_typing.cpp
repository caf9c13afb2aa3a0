// Real text typed through the real binary: an ordinary Russian paragraph (300 characters, 41 of
// them distinct and off the US layout) and 100 distinct CJK characters, each sent by a phone as
// one message into a focused window, from the send to the last character the window read. Into a
// Qt window, which answers _NET_WM_PING, and into xterm, which never does. Each run starts a fresh
// instance, so no binding is left from the one before; the figure is the median of the runs, and
// the bare limit beside it is the same client reading US-layout text of the same length.
//
// Run under scripts/with-xvfb (make bench does).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "report.hpp"
#include "x11/typing_rig.hpp"

namespace vantorel::bench {
namespace {

using namespace std::chrono_literals;
using testing::ReceivingClient;
using testing::TypingRig;

constexpr int kRuns = 3;

const std::u32string kRussian =
    U"Вчера вечером мы с Юлей долго гуляли по набережной и говорили о будущем. Ветер с реки был холодным, но "
    U"домой никто не спешил. Потом Эдик позвал нас в кафе, где пахнет свежим хлебом и корицей. Мы заказали "
    U"чай, съели по пирожку и решили, что Новый год встретим на Байкале. Жаль, что Фёдор и Ира заняты!";

// US-layout text as long as `text`.
std::u32string layoutText(std::size_t length) {
    const std::u32string words = U"the quick brown fox jumps over the lazy dog, ";
    std::u32string out;
    while (out.size() < length) out += words;
    out.resize(length);
    return out;
}

struct Typed {
    double rate = 0;  // characters a second
    std::string difference = "not typed";
};

// One fresh instance types `text` into a fresh client of `kind`.
Typed typeOnce(ReceivingClient::Kind kind, const std::u32string& text) {
    TypingRig rig;
    testing::XKeyboard keyboard;
    ReceivingClient client(kind, false, rig.folder());
    if (!client.ready()) throw std::runtime_error(client.name() + " did not start: " + client.log());
    client.focus(keyboard.display());
    if (!rig.start()) throw std::runtime_error("the application did not start");
    auto phone = rig.connect(0);
    if (phone == nullptr)
        throw std::runtime_error("the application did not serve the phone: " + rig.logTail());
    std::this_thread::sleep_for(300ms);

    const auto start = Clock::now();
    phone->send(ControlMessage::textInput(testing::typing_rig::toUtf8(text)));
    std::u32string typed;
    auto last = start;
    while (typed.size() < text.size() && Clock::now() - last < 15s) {
        std::this_thread::sleep_for(1ms);
        auto now = client.text();
        if (now.size() != typed.size()) last = Clock::now();
        typed = std::move(now);
    }
    Typed result;
    result.rate = static_cast<double>(typed.size()) / std::chrono::duration<double>(last - start).count();
    result.difference = testing::typing_rig::firstDifference(typed, text);
    if (!rig.alive()) result.difference += "; the application ended: " + rig.describe();
    rig.command("--quit");
    rig.app().waitForExit(10s);
    return result;
}

struct Figure {
    double median = 0;
    int exact = 0;
    std::string firstDifference;
};

Figure measure(ReceivingClient::Kind kind, const std::u32string& text) {
    std::vector<double> rates;
    Figure figure;
    for (int run = 0; run < kRuns; ++run) {
        const Typed typed = typeOnce(kind, text);
        std::fprintf(stderr, "  run %d: %.1f/s, difference: %s\n", run + 1, typed.rate,
                     typed.difference.c_str());
        rates.push_back(typed.rate);
        if (typed.difference == "none") {
            ++figure.exact;
        } else if (figure.firstDifference.empty()) {
            figure.firstDifference = typed.difference;
        }
    }
    std::sort(rates.begin(), rates.end());
    figure.median = rates[rates.size() / 2];
    return figure;
}

void printExactness(const Figure& figure) {
    std::printf("%-30s %d of %d runs exact%s%s\n", "  every character right", figure.exact, kRuns,
                figure.firstDifference.empty() ? "" : "; first wrong: ", figure.firstDifference.c_str());
}

}  // namespace
}  // namespace vantorel::bench

int main() {
    using namespace vantorel::bench;
    using Kind = vantorel::testing::ReceivingClient::Kind;
    try {
        const auto cjk = vantorel::testing::typing_rig::ideographs(100);
        int level3 = 0;
        {
            const vantorel::testing::XKeyboard keyboard;
            level3 = XKeysymToKeycode(keyboard.display(), XK_ISO_Level3_Shift);
            std::printf("\n-- the keymap %s\n",
                        level3 != 0
                            ? ("has a level-three key (keycode " + std::to_string(level3) + ")").c_str()
                            : "has no level-three key");
        }
        for (const Kind kind : {Kind::qt, Kind::xterm}) {
            const bool pings = kind == Kind::qt;
            const std::string client = pings ? "Qt" : "xterm";
            printSection("typing through the real binary into " + client +
                         (pings ? " (answers _NET_WM_PING)" : " (never answers _NET_WM_PING)") +
                         ", median of " + std::to_string(kRuns) + " fresh instances");
            const Figure layout = measure(kind, layoutText(kRussian.size()));
            const Figure russian = measure(kind, kRussian);
            // Its 41 distinct characters fit the spare keys in one go only with four levels a key.
            printFigure("Russian paragraph (300 ch.)", russian.median, "/s", "US-layout text", layout.median,
                        level3 != 0 ? Target::atLeast(300) : Target::none());
            printExactness(russian);
            const Figure ideographs = measure(kind, cjk);
            printFigure("100 distinct CJK", ideographs.median, "/s", "US-layout text", layout.median,
                        pings ? Target::atLeast(150) : Target::none());
            if (!pings)
                std::printf("%-30s about 30/s (each binding reused only after the hold)\n", "  target");
            printExactness(ideographs);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_typing: %s\n", error.what());
        return 1;
    }
    return 0;
}
