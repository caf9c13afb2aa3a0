// What a phone gets from the application itself: the binary `vantorel` under the private Xvfb
// (scripts/with-xvfb), with its own temporary home, a trusted list of 1,001 phones on disk and
// its window without a tray, driven by a phone client written from the protocol. Each figure
// stands beside its limit measured in the same run, under the same placement:
//
//   round trip   ping -> pong through the application / the bare echo, the same client for both
//                (the bare synchronous one, sealing and opening every frame)
//   input rate   a burst of sealed mouse_move frames until the pointer stands where the last one
//                puts it / the same frames one way into the echo that opens each (the least a
//                receiver of them does), and for information into the bare echo
//   resume       connect to "connected" of a trusted phone / a bare upgrade with two exchanges,
//                the phone's key and three agreements, and the desktop's three agreements
//   key          a phone's key to the KeyPress in a window of this program / the same key sent
//                through XTest by this program into the same window, waiting for the X server as
//                the application does after each command (what makes a stop hold)
//
// Placement (placement.hpp), as for the server alone: "two CPUs" puts the application's server
// queue (with its key thread), or the echo thread, on one CPU and this program with every other
// thread of the application on another; "one CPU" puts all of them on one. The X server is an
// outside part, like the phone, and runs where the system puts it.
//
// Usage: bench_application [VANTOREL [SECTION...]]: by default ../app/vantorel beside this
// program, and every section (roundtrip, rate, resume, key).

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "echo_server.hpp"
#include "floors.hpp"
#include "placement.hpp"
#include "report.hpp"
#include "server/serial_queue.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/trusted_device.hpp"

// Last: Xlib's macros (KeyPress, None, ...) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantorel::bench {
namespace {

constexpr const char* kPhoneName = "Bench Phone";
constexpr int kOtherPhones = 1000;

constexpr int kPings = 10000;
constexpr int kRounds = 5;  // both sides alternate, so a burst of other load hits both alike
constexpr int kWarmup = 500;
constexpr int kMoves = 100000;
constexpr int kRateRounds = 3;
constexpr int kResumes = 500;
constexpr int kResumeWarmup = 20;
constexpr int kKeys = 300;
// Between two resumes or two keys: the window has drawn what the last one changed.
constexpr auto kBetween = std::chrono::milliseconds(2);

// The application's threads as /proc names them.
constexpr std::string_view kServerThread = SerialQueue::serverLabel;
constexpr std::string_view kInputThread = "vantorel-input";
constexpr std::string_view kMainThread = "vantorel";

// ---- The X side: the pointer and a window that reads keys

class XConnection {
  public:
    XConnection() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    }
    ~XConnection() { XCloseDisplay(display_); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    std::pair<int, int> pointer() const {
        Window r = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, root(), &r, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    void movePointer(int x, int y) const {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

// A plain window of this program that has the keyboard focus and reports its KeyPress events.
class KeyWindow {
  public:
    explicit KeyWindow(const XConnection& x) : x_(x) {
        Display* d = x_.get();
        window_ = XCreateSimpleWindow(d, x_.root(), 0, 0, 200, 200, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
        XMapRaised(d, window_);
        XEvent event;
        do {
            XNextEvent(d, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~KeyWindow() { XDestroyWindow(x_.get(), window_); }
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    // Drops what has come so far.
    void discard() const {
        Display* d = x_.get();
        XSync(d, False);
        XEvent event;
        while (XPending(d) > 0) XNextEvent(d, &event);
    }

    // Waits up to a second for the press of `keycode`; whether it came.
    bool waitForPress(unsigned keycode) const {
        Display* d = x_.get();
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == KeyPress && event.xkey.keycode == keycode) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

  private:
    const XConnection& x_;
    Window window_ = 0;
};

// ---- Placement of the application beside this program

// As the server alone is placed: the server's queue and its key thread where the echo thread
// runs, every other thread of the application (its main and input threads among them) beside
// this program.
struct Pinned {
    const Placement& placement;
    pid_t app;

    void apply() const {
        placement.apply({EchoServer::threadName});
        pinProcess(app, {kServerThread, "vantorel.keys"}, cpuSetOf(placement.testedCpu),
                   cpuSetOf(placement.clientCpu));
    }
};

// ---- Round trip

struct RoundTrips {
    Samples app;
    Samples echo;
};

RoundTrips measureRoundTrips(std::uint16_t port, const X25519PrivateKey& identity, const Pinned& pinned) {
    EchoServer echoServer(EchoServer::Mode::echo);
    pinned.apply();
    EchoClient client(echoServer.port());
    SealedEcho sealed;
    RoundTrips result;
    const PingRound round{port, identity, kPhoneName, std::nullopt, kWarmup, kPings / kRounds};
    for (int i = 0; i < kRounds; ++i) round.run(client, sealed, result.app, result.echo);
    client.close();
    return result;
}

// ---- Input rate

struct Rate {
    double perSecond = 0;
    double serverBusy = 0;  // the share of the burst the server's queue ran
    double inputBusy = 0;   // the same for the input thread
};

// Back and forth along a line, as a drag does, the last frame one pixel down: the pointer stands
// at the end only once every frame was read and posted.
struct MovePattern {
    static constexpr int kStretch = 500;
    std::vector<std::pair<int, int>> moves;
    int endDx = 0;
    int endDy = 0;

    MovePattern() {
        for (int i = 0; i < kMoves - 1; ++i) moves.emplace_back((i / kStretch) % 2 == 0 ? 1 : -1, 0);
        moves.emplace_back(0, 1);
        for (const auto& [dx, dy] : moves) {
            endDx += dx;
            endDy += dy;
        }
    }
};

Rate appMoveRate(std::uint16_t port, const X25519PrivateKey& identity, const XConnection& x,
                 const MovePattern& pattern, pid_t app) {
    constexpr int startX = 400, startY = 300;
    x.movePointer(startX, startY);
    BarePhone phone(port, identity, kPhoneName);
    std::vector<Bytes> frames;
    frames.reserve(pattern.moves.size());
    for (const auto& [dx, dy] : pattern.moves)
        frames.push_back(phone.session.seal(ControlMessage::mouseMove(dx, dy)));
    const std::pair<int, int> end{startX + pattern.endDx, startY + pattern.endDy};
    const std::string pid = std::to_string(app);
    const double serverBefore = threadCpuSeconds(kServerThread, pid);
    const double inputBefore = threadCpuSeconds(kInputThread, pid);
    const auto start = Clock::now();
    sendBurst(phone.client, frames);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool arrived = false;
    while (!(arrived = x.pointer() == end) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = microsecondsSince(start) / 1e6;
    phone.client.close();
    if (!arrived) throw std::runtime_error("the pointer never reached the end of the burst");
    return {kMoves / seconds, (threadCpuSeconds(kServerThread, pid) - serverBefore) / seconds,
            (threadCpuSeconds(kInputThread, pid) - inputBefore) / seconds};
}

// The same frames one way into the echo, sealed under the key its open mode uses: the sizes are
// what the application read. `mode`: counted as they come, or each opened first.
double echoOneWayRate(const MovePattern& pattern, const Pinned& pinned, EchoServer::Mode mode) {
    SymmetricKey key{};
    key.fill(EchoServer::openKeyByte);
    FrameCipher cipher(key, key);
    std::vector<Bytes> frames;
    frames.reserve(pattern.moves.size());
    for (const auto& [dx, dy] : pattern.moves)
        frames.push_back(cipher.seal(ControlMessage::mouseMove(dx, dy).encode()));
    EchoServer sink(mode);
    pinned.apply();
    EchoClient client(sink.port());
    const auto start = Clock::now();
    sendBurst(client, frames);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (sink.received() < frames.size() && Clock::now() < deadline) std::this_thread::yield();
    const double seconds = microsecondsSince(start) / 1e6;
    const bool complete = sink.received() >= frames.size();
    client.close();
    return complete ? static_cast<double>(frames.size()) / seconds : 0.0;
}

// ---- Resume

struct Resumes {
    Samples app;
    Samples bare;
    Samples x25519;      // a key made and three agreements: the phone's side
    Samples agreements;  // three agreements: the desktop's side, its key made ahead
};

Resumes measureResumes(std::uint16_t port, const X25519PrivateKey& identity, const Pinned& pinned) {
    RawX25519 raw;
    EchoServer echoServer(EchoServer::Mode::echo);
    pinned.apply();
    const Bytes message(
        FrameCipher::counterBytes + ControlMessage::ping().encode().size() + FrameCipher::tagBytes, 0x5a);
    Resumes result;
    for (int i = 0; i < kResumes + kResumeWarmup; ++i) {
        std::this_thread::sleep_for(kBetween);
        const auto start = Clock::now();
        {
            BarePhone phone(port, identity, kPhoneName);
            const double resume = microsecondsSince(start);
            phone.client.close();
            if (i >= kResumeWarmup) result.app.add(resume);
        }
        std::this_thread::sleep_for(kBetween);
        const double bare = bareConnectOnce(echoServer.port(), message);
        const double four = raw.timeFour();
        const double three = raw.timeThree();
        if (i < kResumeWarmup) continue;
        result.bare.add(bare);
        result.x25519.add(four);
        result.agreements.add(three);
    }
    return result;
}

// ---- Key end to end

struct Keys {
    Samples app;
    Samples xtest;
};

Keys measureKeys(std::uint16_t port, const X25519PrivateKey& identity, const Pinned& pinned) {
    pinned.apply();
    XConnection windowSide;
    XConnection rawSide;
    KeyWindow window(windowSide);
    const unsigned keycode = XKeysymToKeycode(rawSide.get(), XK_a);
    BarePhone phone(port, identity, kPhoneName);
    Keys result;
    for (int i = 0; i < kKeys + kWarmup / 50; ++i) {
        std::this_thread::sleep_for(kBetween);
        window.discard();
        auto start = Clock::now();
        phone.client.send(phone.session.seal(ControlMessage::keyPress("a")));
        if (!window.waitForPress(keycode))
            throw std::runtime_error("the phone's key never reached the window");
        const double fromPhone = microsecondsSince(start);

        std::this_thread::sleep_for(kBetween);
        window.discard();
        start = Clock::now();
        XTestFakeKeyEvent(rawSide.get(), keycode, True, CurrentTime);
        XTestFakeKeyEvent(rawSide.get(), keycode, False, CurrentTime);
        XSync(rawSide.get(), False);
        if (!window.waitForPress(keycode)) throw std::runtime_error("the XTest key never reached the window");
        const double raw = microsecondsSince(start);
        if (i < kWarmup / 50) continue;
        result.app.add(fromPhone);
        result.xtest.add(raw);
    }
    phone.client.close();
    return result;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace
}  // namespace vantorel::bench

int main(int argc, char** argv) {
    using namespace vantorel;
    using namespace vantorel::bench;
    try {
        const fs::path self = fs::canonical("/proc/self/exe").parent_path();
        const std::string appPath = argc > 1 ? argv[1] : (self.parent_path() / "app" / "vantorel").string();
        if (std::getenv("DISPLAY") == nullptr)
            throw std::runtime_error("no DISPLAY (run under scripts/with-xvfb)");
        const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
        const auto wanted = [&chosen](const std::string& section) {
            return chosen.empty() || std::find(chosen.begin(), chosen.end(), section) != chosen.end();
        };

        Home home;
        const fs::path out = outputFolder();
        const X25519PrivateKey phoneKey = X25519PrivateKey::generate();
        {
            // The bench phone among a thousand others: what a visit costs the list shows.
            KeychainTrustStore store(std::string(KeychainTrustStore::applicationService),
                                     home.root / "data" / "vantorel" / "keychain");
            const auto now = timestampOf(std::chrono::system_clock::now());
            for (int i = 0; i < kOtherPhones; ++i) {
                const auto raw = X25519PrivateKey::generate().publicKey().raw();
                store.add(TrustedDevice(deriveDeviceId(raw), "Phone " + std::to_string(i),
                                        Bytes(raw.begin(), raw.end()), now));
            }
            const auto raw = phoneKey.publicKey().raw();
            store.add(TrustedDevice(deriveDeviceId(raw), kPhoneName, Bytes(raw.begin(), raw.end()), now));
        }
        const std::uint16_t port = freePort();
        std::vector<std::string> env = applicationEnvironment(home);
        env.push_back("VANTOREL_TEST_PORT=" + std::to_string(port));
        Child app({appPath}, env, out / "application.log");
        if (!app.waitUntilAccepting(port)) throw std::runtime_error("vantorel did not start serving");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // its window drawn, its start over

        const std::vector<Placement> placements = Placement::pinned();
        printSection("the application binary, pid " + std::to_string(app.pid()) + ", " +
                     std::to_string(kOtherPhones + 1) +
                     " trusted phones on disk; two CPUs = " + placements[0].describe() +
                     "; one CPU = " + placements[1].describe() + "; load average " + loadAverage());

        for (const Placement& placement : placements) {
            const Pinned pinned{placement, app.pid()};
            const std::string tag = " [" + placement.tag() + "]";

            const bool two = placement.kind == Placement::Kind::twoCpus;
            if (wanted("roundtrip")) {
                printSection("application, " + placement.name() + ": round trip, " + std::to_string(kPings) +
                             " pings one after the other; load average " + loadAverage());
                const RoundTrips trips = measureRoundTrips(port, phoneKey, pinned);
                printFigure("app round trip p50" + tag, trips.app.p50(), "us", "echo", trips.echo.p50(),
                            Target::ratioAtMost(two ? 1.3 : 1.5));
                printFigure("app round trip p99" + tag, trips.app.p99(), "us", "echo", trips.echo.p99(),
                            Target::ratioAtMost(2));
                writeSamples("app_roundtrip_" + placement.tag(), trips.app);
                writeSamples("app_roundtrip_echo_" + placement.tag(), trips.echo);
            }

            if (wanted("rate")) {
                printSection("application, " + placement.name() + ": input rate, " + std::to_string(kMoves) +
                             " mouse_move frames in one burst, best of " + std::to_string(kRateRounds));
                {
                    XConnection x;
                    const MovePattern pattern;
                    Rate best;
                    double openBest = 0, bareBest = 0;
                    for (int round = 0; round < kRateRounds; ++round) {
                        pinned.apply();
                        const Rate rate = appMoveRate(port, phoneKey, x, pattern, app.pid());
                        if (rate.perSecond > best.perSecond) best = rate;
                        openBest =
                            std::max(openBest, echoOneWayRate(pattern, pinned, EchoServer::Mode::open));
                        bareBest =
                            std::max(bareBest, echoOneWayRate(pattern, pinned, EchoServer::Mode::count));
                    }
                    printFigure("app frames per second" + tag, best.perSecond, "/s", "echo+open", openBest,
                                Target::ratioAtLeast(0.6));
                    printFigure("  vs the bare echo" + tag, best.perSecond, "/s", "echo", bareBest,
                                Target::ratioAtLeast(0.6));
                    std::printf("%-30s server queue %.0f%%, input thread %.0f%%\n",
                                "    busy during the burst", 100 * best.serverBusy, 100 * best.inputBusy);
                }
            }

            if (wanted("resume")) {
                printSection("application, " + placement.name() + ": " + std::to_string(kResumes) +
                             " resumes, connect to \"connected\"; load average " + loadAverage());
                const double mainBefore = threadCpuSeconds(kMainThread, std::to_string(app.pid()));
                const double serverBefore = threadCpuSeconds(kServerThread, std::to_string(app.pid()));
                const Resumes resumes = measureResumes(port, phoneKey, pinned);
                const double mainPerVisit =
                    (threadCpuSeconds(kMainThread, std::to_string(app.pid())) - mainBefore) * 1e6 /
                    (kResumes + kResumeWarmup);
                const double serverPerVisit =
                    (threadCpuSeconds(kServerThread, std::to_string(app.pid())) - serverBefore) * 1e6 /
                    (kResumes + kResumeWarmup);
                const double floor = resumes.bare.p50() + resumes.x25519.p50() + resumes.agreements.p50();
                printFigure("app resume p50" + tag, resumes.app.p50(), "us", "bare+4+3 X25519", floor,
                            two ? Target::none() : Target::ratioAtMost(1.5));
                printFigure("app resume p99" + tag, resumes.app.p99(), "us", "bare+4+3 X25519", floor,
                            Target::none());
                std::printf(
                    "%-30s bare %.0f, phone's X25519 %.0f, desktop's %.0f us (p50s); CPU per visit: main "
                    "thread %.0f us, server queue %.0f us\n",
                    "  floor", resumes.bare.p50(), resumes.x25519.p50(), resumes.agreements.p50(),
                    mainPerVisit, serverPerVisit);
                writeSamples("app_resume_" + placement.tag(), resumes.app);
            }

            if (wanted("key")) {
                printSection("application, " + placement.name() + ": " + std::to_string(kKeys) +
                             " keys into a window, alternating with raw XTest");
                const Keys keys = measureKeys(port, phoneKey, pinned);
                printFigure("app key to KeyPress p50" + tag, keys.app.p50(), "us", "XTest", keys.xtest.p50(),
                            Target::ratioAtMost(1.3));
                printFigure("app key to KeyPress p99" + tag, keys.app.p99(), "us", "XTest", keys.xtest.p99(),
                            Target::none());
                writeSamples("app_key_" + placement.tag(), keys.app);
                writeSamples("app_key_xtest_" + placement.tag(), keys.xtest);
            }
        }
        pinProcess(app.pid(), {}, Placement::allowed(), Placement::allowed());
        Placement::unpinned().apply({});
        app.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_application: %s\n", error.what());
        return 1;
    }
    return 0;
}
