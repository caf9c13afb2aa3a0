// What a phone feels of the desktop's server over loopback, each figure beside the bare floor
// measured in the same run: a bare Beast echo server and client with the same thread model, and
// raw X25519 through OpenSSL.
//
//   round trip     ping -> pong through the real server / bare echo of same-size messages
//   input rate     mouse_move frames into the server / bare one-way messages
//   handshake      connect to "connected" of a trusted phone / raw X25519 and a bare upgrade,
//                  and the round trip in the second after each resume
//   under churn    the round trip while 1,000 other connections come and go from 127.0.0.2-250
//
// Each pair (phone client and real server, bare client and real server, echo client and echo
// server) is measured under the same pinned placement (placement.hpp), two CPUs and one CPU, so
// that a ratio compares code and not where the scheduler happened to put the threads. Plain
// timing loops: the distributions matter more than one mean. Samples of every loop go to the
// output folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "echo_server.hpp"
#include "floors.hpp"
#include "phone/phone_client.hpp"
#include "placement.hpp"
#include "report.hpp"
#include "server/serial_queue.hpp"
#include "server_fixture.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/phone_session.hpp"

namespace vantorel::bench {
namespace {

constexpr int kPings = 10000;
constexpr int kRounds = 5;  // both sides alternate, so a burst of other load hits both alike
constexpr int kWarmup = 500;
constexpr int kMoves = 100000;
constexpr int kHandshakes = 1000;
constexpr int kFiledHandshakes = 100;
constexpr int kChurnConnections = 1000;
constexpr int kChurnOpenAtOnce = 16;  // twice what the limiter lets wait, so it evicts

constexpr int kResumesWatched = 10;  // resumes followed by a second of pings each
constexpr auto kWatchAfterResume = std::chrono::seconds(1);
// Between two resumes, as between two phones arriving: the key pool refills in the gap.
constexpr auto kBetweenResumes = std::chrono::milliseconds(1);

constexpr const char* kPhoneName = "Bench Phone";

// The threads a placement puts on the tested CPU: the server's queue and its key thread, and
// the echo server's thread.
const std::vector<std::string_view> kTested = {SerialQueue::serverLabel, "vantorel.keys",
                                               EchoServer::threadName};

// A frame on the wire: counter, ciphertext of the JSON text, tag.
std::size_t frameSize(const ControlMessage& message) {
    return FrameCipher::counterBytes + message.encode().size() + FrameCipher::tagBytes;
}

// A trusted phone, resumed up to its "connected".
PhoneClient resumedPhone(ServerFixture& server, const X25519PrivateKey& identity) {
    PhoneClient phone;
    phone.connect("127.0.0.1", server.port());
    phone.expectMacId(server.macId());
    if (phone.resume(identity, kPhoneName) != PhoneClient::HandshakeResult::confirmed)
        throw std::runtime_error("resume refused");
    while (!phone.receive().is<MacMessage::Connected>()) {
    }
    return phone;
}

double pingOnce(PhoneClient& phone) {
    const auto start = Clock::now();
    phone.send(ControlMessage::ping());
    while (!phone.receive().is<MacMessage::Pong>()) {
    }
    return microsecondsSince(start);
}

void printDistribution(const std::string& what, const Samples& server, const Samples& echo, double p50Target,
                       double p99Target) {
    printFigure(what + " p50", server.p50(), "us", "echo", echo.p50(), Target::ratioAtMost(p50Target));
    printFigure(what + " p99", server.p99(), "us", "echo", echo.p99(), Target::ratioAtMost(p99Target));
    printFigure(what + " max", server.max(), "us", "echo", echo.max(), Target::none());
}

// ---- Round trip

struct RoundTrips {
    Samples server;
    Samples bareClient;  // the real server, pinged from the bare client
    Samples echo;
};

// Only one phone is active at a time, so each round connects its phones anew.
RoundTrips measureRoundTrips(ServerFixture& server, const X25519PrivateKey& identity,
                             const Placement& placement) {
    EchoServer echoServer(EchoServer::Mode::echo);
    placement.apply(kTested);
    EchoClient client(echoServer.port());
    SealedEcho sealed;
    RoundTrips result;
    result.server.reserve(kPings);
    result.bareClient.reserve(kPings);
    result.echo.reserve(kPings);
    for (int round = 0; round < kRounds; ++round) {
        {
            PhoneClient phone = resumedPhone(server, identity);
            for (int i = 0; i < kWarmup; ++i) pingOnce(phone);
            for (int i = 0; i < kPings / kRounds; ++i) result.server.add(pingOnce(phone));
            phone.close();
        }
        PingRound{server.port(), identity, kPhoneName, server.macId(), kWarmup, kPings / kRounds}.run(
            client, sealed, result.bareClient, result.echo);
    }
    client.close();
    return result;
}

// ---- Input rate

// A burst's rate, and how busy the receiving thread was meanwhile (1: it was the bottleneck).
struct Rate {
    double perSecond = 0;
    double busy = 0;
};

template <class Send, class Received>
Rate timeBurst(std::string_view thread, Send send, Received received) {
    const double cpuBefore = threadCpuSeconds(thread);
    const auto start = Clock::now();
    send();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received() < kMoves && Clock::now() < deadline) std::this_thread::yield();
    const double seconds = microsecondsSince(start) / 1e6;
    if (received() < kMoves) return {};
    return {kMoves / seconds, (threadCpuSeconds(thread) - cpuBefore) / seconds};
}

// `batched`: the frames leave in large writes; otherwise one write each, as a phone sends them.
Rate serverMoveRate(ServerFixture& server, const X25519PrivateKey& identity, bool batched,
                    const Placement& placement) {
    placement.apply(kTested);
    const std::uint64_t before = server.performed();
    const auto received = [&] { return server.performed() - before; };
    if (batched) {
        BarePhone phone(server.port(), identity, kPhoneName, server.macId());
        std::vector<Bytes> frames;
        for (int i = 0; i < kMoves; ++i)
            frames.push_back(phone.session.seal(ControlMessage::mouseMove(1, 1)));
        const Rate rate = timeBurst(
            SerialQueue::serverLabel, [&] { sendBurst(phone.client, frames); }, received);
        phone.client.close();
        return rate;
    }
    PhoneClient phone = resumedPhone(server, identity);
    std::vector<Bytes> frames;
    for (int i = 0; i < kMoves; ++i) frames.push_back(phone.session().seal(ControlMessage::mouseMove(1, 1)));
    const Rate rate = timeBurst(
        SerialQueue::serverLabel,
        [&] {
            for (const Bytes& frame : frames) phone.sendBinary(frame);
        },
        received);
    phone.close();
    return rate;
}

Rate echoOneWayRate(std::size_t messageSize, bool batched, const Placement& placement) {
    EchoServer sink(EchoServer::Mode::count);
    placement.apply(kTested);
    EchoClient client(sink.port());
    const std::vector<Bytes> messages(kMoves, Bytes(messageSize, 0x5a));
    const Rate rate = timeBurst(
        EchoServer::threadName,
        [&] {
            if (batched) return sendBurst(client, messages);
            for (const Bytes& message : messages) client.send(message);
        },
        [&] { return sink.received(); });
    client.close();
    return rate;
}

// ---- Handshake floors

// The steps of one resume from the bare client, to see where its time goes.
struct ResumeSteps {
    Samples upgrade;    // TCP connect and WebSocket upgrade
    Samples helloAck;   // hello out, hello-ack back: the desktop's ephemeral key and commitment check
    Samples phoneKeys;  // the phone's own agreements on the hello-ack
    Samples connected;  // reveal and confirm out, "connected" back: the desktop's agreements and admission

    void measure(ServerFixture& server, const X25519PrivateKey& identity) {
        auto at = Clock::now();
        const auto lap = [&at](Samples& into) {
            into.add(microsecondsSince(at));
            at = Clock::now();
        };
        PhoneSession session(identity, Hello::Mode::resume, kPhoneName);
        at = Clock::now();
        EchoClient client(server.port());
        lap(upgrade);
        client.sendText(session.hello());
        const Bytes ack = client.receiveMessage();
        lap(helloAck);
        const std::string reveal =
            session.receiveHelloAck(std::string_view(reinterpret_cast<const char*>(ack.data()), ack.size()));
        lap(phoneKeys);
        client.sendText(reveal);
        client.send(session.confirm());
        while (!session.open(client.receiveMessage()).is<MacMessage::Connected>()) {
        }
        lap(connected);
        client.close();
    }
};

struct Handshakes {
    Samples resume;
    Samples x25519;      // a key made and three agreements: the phone's side
    Samples agreements;  // three agreements: the desktop's side, its key made ahead
    Samples bare;
    ResumeSteps steps;
    Samples afterResume;  // round trips in the second after a resume
};

Handshakes measureHandshakes(ServerFixture& server, const X25519PrivateKey& identity,
                             const Placement& placement) {
    RawX25519 raw;
    EchoServer echoServer(EchoServer::Mode::echo);
    placement.apply(kTested);
    const Bytes message(frameSize(ControlMessage::ping()), 0x5a);
    Handshakes result;
    for (int i = 0; i < kHandshakes + 20; ++i) {
        std::this_thread::sleep_for(kBetweenResumes);
        const auto start = Clock::now();
        PhoneClient phone = resumedPhone(server, identity);
        const double resume = microsecondsSince(start);
        phone.close();
        const double four = raw.timeFour();
        const double three = raw.timeThree();
        std::this_thread::sleep_for(kBetweenResumes);
        const double bare = bareConnectOnce(echoServer.port(), message);
        std::this_thread::sleep_for(kBetweenResumes);
        if (i >= 20) result.steps.measure(server, identity);
        if (i < 20) continue;  // warm-up
        result.resume.add(resume);
        result.x25519.add(four);
        result.agreements.add(three);
        result.bare.add(bare);
    }
    // Whatever a resume leaves behind (the pool refilling its key, the visit noted) happens
    // while the phone already sends input.
    for (int i = 0; i < kResumesWatched; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PhoneClient phone = resumedPhone(server, identity);
        const auto until = Clock::now() + kWatchAfterResume;
        while (Clock::now() < until) result.afterResume.add(pingOnce(phone));
        phone.close();
    }
    return result;
}

// ---- Churn

// Loopback takes a few bytes at once; a refusal shows in the server's log, not here.
void sendAll(int fd, const char* data, std::size_t size) {
    if (::send(fd, data, size, MSG_NOSIGNAL) < 0) return;
}

// One of the other connections: from its own loopback address, it connects and then does one of
// the things a stray or hostile peer does before it goes.
int openChurner(int index, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(2 + index % 249));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    static constexpr char kUpgrade[] =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    switch (index % 4) {
        case 0:  // nothing at all
            break;
        case 1:  // one byte
            sendAll(fd, kUpgrade, 1);
            break;
        case 2:  // half an upgrade request
            sendAll(fd, kUpgrade, 40);
            break;
        default:  // a whole upgrade, then silence instead of a hello
            sendAll(fd, kUpgrade, sizeof kUpgrade - 1);
            break;
    }
    return fd;
}

struct Churn {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
};

// Opens kChurnConnections connections spread over `duration`, at most kChurnOpenAtOnce open at a
// time, the oldest closed first.
void churn(std::uint16_t port, std::chrono::microseconds duration, Churn& state) {
    std::deque<int> open;
    const auto start = Clock::now();
    for (int i = 0; i < kChurnConnections; ++i) {
        std::this_thread::sleep_until(start + duration * i / kChurnConnections);
        const int fd = openChurner(i, port);
        if (fd < 0) {
            state.failed.fetch_add(1);
        } else {
            open.push_back(fd);
        }
        if (open.size() > static_cast<std::size_t>(kChurnOpenAtOnce)) {
            ::close(open.front());
            open.pop_front();
        }
        state.done.fetch_add(1);
    }
    for (int fd : open) ::close(fd);
}

double mean(const Samples& samples) {
    double sum = 0;
    for (double v : samples.values()) sum += v;
    return samples.size() ? sum / static_cast<double>(samples.size()) : 0;
}

}  // namespace
}  // namespace vantorel::bench

// Arguments name the sections to run (roundtrip, rate, handshake, churn); none runs them all.
int main(int argc, char** argv) {
    using namespace vantorel;
    using namespace vantorel::bench;
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    const auto wanted = [&chosen](const std::string& section) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), section) != chosen.end();
    };
    try {
        ServerFixture server;
        const X25519PrivateKey identity = server.trustedPhone(kPhoneName);
        const std::vector<Placement> placements = Placement::pinned();
        const Placement& two = placements[0];
        const Placement& one = placements[1];
        printSection("placements: two CPUs = " + two.describe() + "; one CPU = " + one.describe());

        // The round trips of each placement; churn and the second after a resume compare with them.
        std::vector<RoundTrips> quiet(placements.size());
        if (wanted("roundtrip") || wanted("churn") || wanted("handshake")) {
            for (std::size_t p = 0; p < placements.size(); ++p) {
                const Placement& placement = placements[p];
                printSection("round trip, " + placement.name() + ": ping to pong, " + std::to_string(kPings) +
                             " one after the other");
                quiet[p] = measureRoundTrips(server, identity, placement);
                const RoundTrips& r = quiet[p];
                const double p50Target = placement.kind == Placement::Kind::twoCpus ? 1.3 : 1.5;
                printDistribution("round trip [" + placement.tag() + "]", r.server, r.echo, p50Target, 2.0);
                printFigure("  from the bare client p50", r.bareClient.p50(), "us", "echo", r.echo.p50(),
                            Target::none());
                printFigure("  from the bare client p99", r.bareClient.p99(), "us", "echo", r.echo.p99(),
                            Target::none());
                writeSamples("roundtrip_server_" + placement.tag(), r.server);
                writeSamples("roundtrip_bare_client_" + placement.tag(), r.bareClient);
                writeSamples("roundtrip_echo_" + placement.tag(), r.echo);
            }
            // For comparison with earlier reports: the same loops where the scheduler puts them.
            printSection("round trip, unpinned (information)");
            const RoundTrips free = measureRoundTrips(server, identity, Placement::unpinned());
            printFigure("round trip p50 [free]", free.server.p50(), "us", "echo", free.echo.p50(),
                        Target::none());
            printFigure("round trip p99 [free]", free.server.p99(), "us", "echo", free.echo.p99(),
                        Target::none());
            printFigure("  from the bare client p50", free.bareClient.p50(), "us", "echo", free.echo.p50(),
                        Target::none());
        }

        if (wanted("rate")) {
            const std::size_t size = frameSize(ControlMessage::mouseMove(1, 1));
            for (const Placement& placement : placements) {
                printSection("input rate, " + placement.name() + ": " + std::to_string(kMoves) +
                             " mouse_move frames in one burst");
                for (const bool batched : {true, false}) {
                    Rate serverRate;
                    Rate echoRate;
                    for (int round = 0; round < 3; ++round) {
                        const Rate a = serverMoveRate(server, identity, batched, placement);
                        const Rate b = echoOneWayRate(size, batched, placement);
                        if (a.perSecond > serverRate.perSecond) serverRate = a;
                        if (b.perSecond > echoRate.perSecond) echoRate = b;
                    }
                    if (batched) {
                        printFigure("frames per second [" + placement.tag() + "]", serverRate.perSecond, "/s",
                                    "echo", echoRate.perSecond, Target::ratioAtLeast(0.6));
                    } else {
                        printFigure("  one write per frame", serverRate.perSecond, "/s", "echo",
                                    echoRate.perSecond, Target::none());
                    }
                    std::printf("%-30s server queue %.0f%%, echo thread %.0f%%\n",
                                "    receiving thread busy", 100 * serverRate.busy, 100 * echoRate.busy);
                }
            }
        }

        if (wanted("handshake")) {
            for (std::size_t p = 0; p < placements.size(); ++p) {
                const Placement& placement = placements[p];
                const std::string tag = " [" + placement.tag() + "]";
                printSection("handshake, " + placement.name() + ": " + std::to_string(kHandshakes) +
                             " resumes, connect to \"connected\"");
                const Handshakes handshakes = measureHandshakes(server, identity, placement);
                printFigure("resume p50" + tag, handshakes.resume.p50(), "us", "4 X25519",
                            handshakes.x25519.p50(), Target::below(1000));
                printFigure("resume p99" + tag, handshakes.resume.p99(), "us", "4 X25519",
                            handshakes.x25519.p99(), Target::none());
                printFigure("resume p50 against network", handshakes.resume.p50(), "us", "bare upgrade+2",
                            handshakes.bare.p50(), Target::none());
                // Its floor: the bare network part, the phone's key and three agreements, and the
                // desktop's three agreements (its key is made ahead, off the path). What is left
                // above it is the queue's wake-ups and system calls per resume
                // (docs/performance.md): 1.6 on one CPU is what they leave reachable.
                const double floor =
                    handshakes.bare.p50() + handshakes.x25519.p50() + handshakes.agreements.p50();
                printFigure(
                    "resume p50 against its floor", handshakes.resume.p50(), "us", "bare+4+3 X25519", floor,
                    placement.kind == Placement::Kind::oneCpu ? Target::ratioAtMost(1.6) : Target::none());
                printFigure("  floor with the desktop's key", handshakes.resume.p50(), "us",
                            "bare+2x4 X25519", handshakes.bare.p50() + 2 * handshakes.x25519.p50(),
                            Target::none());
                const ResumeSteps& steps = handshakes.steps;
                std::printf(
                    "%-30s upgrade %.0f, hello-ack %.0f, phone's keys %.0f, connected %.0f us (p50s)\n",
                    "  steps from the bare client", steps.upgrade.p50(), steps.helloAck.p50(),
                    steps.phoneKeys.p50(), steps.connected.p50());
                // Against the quiet round trip of the same placement, when that section ran.
                printFigure("round trip p99, 1 s after resume", handshakes.afterResume.p99(), "us", "quiet",
                            quiet[p].server.p99(), Target::none());
                std::printf("%-30s %zu pings after %d resumes\n", "", handshakes.afterResume.size(),
                            kResumesWatched);
                writeSamples("handshake_resume_" + placement.tag(), handshakes.resume);
                writeSamples("handshake_x25519_" + placement.tag(), handshakes.x25519);
                writeSamples("handshake_agreements_" + placement.tag(), handshakes.agreements);
                writeSamples("handshake_bare_" + placement.tag(), handshakes.bare);
                writeSamples("roundtrip_after_resume_" + placement.tag(), handshakes.afterResume);
            }

            // The application keeps its trusted devices in files, and a resume notes when the
            // phone was last seen. Two CPUs, as the in-memory figure beside it.
            char folder[] = "/tmp/vantorel-bench-XXXXXX";
            if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
            {
                ServerFixture filed(std::filesystem::path(folder) / "keychain");
                const X25519PrivateKey filedIdentity = filed.trustedPhone(kPhoneName);
                two.apply(kTested);
                Samples onFiles;
                Samples inMemory;
                for (int i = 0; i < kFiledHandshakes; ++i) {
                    std::this_thread::sleep_for(kBetweenResumes);
                    auto start = Clock::now();
                    PhoneClient phone = resumedPhone(filed, filedIdentity);
                    onFiles.add(microsecondsSince(start));
                    phone.close();
                    std::this_thread::sleep_for(kBetweenResumes);
                    start = Clock::now();
                    PhoneClient other = resumedPhone(server, identity);
                    inMemory.add(microsecondsSince(start));
                    other.close();
                }
                printFigure("resume p50, trust in files [2cpu]", onFiles.p50(), "us", "in memory",
                            inMemory.p50(), Target::below(1000));
                writeSamples("handshake_resume_files", onFiles);
            }
            std::filesystem::remove_all(folder);
        }

        if (wanted("churn")) {
            printSection("round trip under churn, " + two.name() + ": " + std::to_string(kChurnConnections) +
                         " other connections from 127.0.0.2-250");
            two.apply(kTested);
            PhoneClient phone = resumedPhone(server, identity);
            for (int i = 0; i < kWarmup; ++i) pingOnce(phone);
            // Spread the other connections over about the time the pings take.
            const auto span = std::chrono::microseconds(static_cast<long>(mean(quiet[0].server) * kPings));
            Churn state;
            const std::uint64_t logBefore = server.logLines();
            std::thread churner([&] { churn(server.port(), span, state); });
            Samples loaded;
            loaded.reserve(kPings);
            for (int i = 0; i < kPings; ++i) loaded.add(pingOnce(phone));
            const int duringPings = state.done.load();
            churner.join();
            phone.close();
            printFigure("round trip p99 under churn", loaded.p99(), "us", "quiet", quiet[0].server.p99(),
                        Target::ratioAtMost(3));
            printFigure("round trip p50 under churn", loaded.p50(), "us", "quiet", quiet[0].server.p50(),
                        Target::none());
            std::printf("%-30s %d of %d opened while the pings ran, %d refused; %llu server log lines\n",
                        "  other connections", duringPings, kChurnConnections, state.failed.load(),
                        static_cast<unsigned long long>(server.logLines() - logBefore));
            writeSamples("roundtrip_churn", loaded);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_network: %s\n", error.what());
        return 1;
    }
    return 0;
}
