// The server against hostile peers on loopback: connection floods, handshakes that never finish,
// a phone that never reads, messages at and over the size bound, text that is not UTF-8, broken
// framing, garbage in place of the HTTP upgrade, hang-ups in the middle of a handshake, and
// replayed or reordered frames. Throughout, a phone in control must keep being answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "raw_web_socket_client.hpp"
#include "vantorel/error_code.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/handshake_limiter.hpp"
#include "vantorel/reveal.hpp"
#include "web_socket_server_harness.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::loopbackHost;
using test::PingTally;
using test::RawPhone;
using test::RawSocket;
using test::ServerHarness;
using test::TestPhone;
namespace Op = test::Op;

using Seconds = std::chrono::duration<double>;

// A server with one trusted phone in control, connected from 127.0.0.1.
class AbuseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = h_.start();
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(h_.resume(active_, port_));
    }

    void expectActiveServed() {
        ASSERT_TRUE(active_.send(ControlMessage::ping()));
        const auto answer = active_.next();
        ASSERT_TRUE(answer && answer->is<MacMessage::Pong>()) << "the phone in control went unanswered";
    }

    static void expectEveryPingAnswered(const PingTally& tally, int atLeast) {
        EXPECT_GE(tally.sent, atLeast);
        EXPECT_EQ(tally.answered, tally.sent) << "pings of the phone in control went unanswered";
        // Loose: a bound on the order of magnitude, not a speed target.
        EXPECT_LT(tally.slowest, 1s);
        ::testing::Test::RecordProperty("slowestPongMicroseconds", std::to_string(tally.slowest.count()));
    }

    // A trusted phone on a raw connection, resumed and in control (the first phone gave way).
    RawPhone resumedRaw(const std::string& name, const std::string& source = "127.0.0.1",
                        int receiveBuffer = 0) {
        RawPhone phone(h_.trustedIdentity(name), Hello::Mode::resume, name);
        EXPECT_TRUE(phone.handshake(port_, source, receiveBuffer));
        const auto busy = phone.next();
        EXPECT_TRUE(busy && busy->is<MacMessage::Busy>());
        EXPECT_TRUE(phone.send(ControlMessage::takeover()));
        const auto connected = phone.next();
        EXPECT_TRUE(connected && connected->is<MacMessage::Connected>());
        return phone;
    }

    // The active slot is free: another trusted phone comes straight in, with no "busy".
    void expectSlotFree(const std::string& name) {
        auto next = h_.trustedPhone(name);
        ASSERT_TRUE(next.handshake(port_));
        const auto first = next.next();
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->is<MacMessage::Connected>()) << "the active slot was still held";
    }

    // No data message came from here on, and the connection is gone (a close frame may have come).
    static void expectSilentEnd(RawSocket& socket, std::chrono::milliseconds within = 2s) {
        const int before = socket.dataMessages();
        EXPECT_TRUE(socket.waitForEnd(within)) << "still open";
        EXPECT_EQ(socket.dataMessages(), before) << "the server answered";
    }

    ServerHarness h_;
    std::uint16_t port_ = 0;
    TestPhone active_ = h_.trustedPhone("Active");
};

// ---- Floods

// Which of the connections, accepted one after another from these hosts, may still be open: the
// handshake limiter's books kept the naive way.
std::vector<bool> survivorsByTheRules(const std::vector<std::string>& hosts) {
    std::vector<std::size_t> pending;  // oldest first
    std::vector<bool> open(hosts.size(), false);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        for (;;) {
            const auto same = std::count_if(pending.begin(), pending.end(),
                                            [&](std::size_t p) { return hosts[p] == hosts[i]; });
            if (static_cast<std::size_t>(same) < HandshakeLimiter::maxPerIP) break;
            const auto oldest = std::find_if(pending.begin(), pending.end(),
                                             [&](std::size_t p) { return hosts[p] == hosts[i]; });
            open[*oldest] = false;
            pending.erase(oldest);
        }
        while (pending.size() >= HandshakeLimiter::maxTotal) {
            open[pending.front()] = false;
            pending.erase(pending.begin());
        }
        pending.push_back(i);
        open[i] = true;
    }
    return open;
}

struct FloodCase {
    const char* name;
    int firstHost;    // the source addresses are 127.0.0.<firstHost> onwards, taken in turn
    int hosts;        // how many distinct ones
    int connections;  // opened one after another
    bool upgrade;     // each sends its HTTP upgrade request (and nothing after it)
};

const FloodCase kFloods[] = {
    {"ManyHosts", 2, 249, 300, true},
    {"OneHost", 2, 1, 300, false},
    {"ThreeHosts", 2, 3, 200, true},
    // An established session does not count as pending, even for its own address.
    {"TheHostOfThePhoneInControl", 1, 1, 300, true},
};

class FloodTest : public AbuseTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, LeavesTheNewestPendingAndTheActivePhoneAnswered) {
    const auto& row = GetParam();
    std::vector<std::string> hosts;
    for (int i = 0; i < row.connections; ++i) hosts.push_back(loopbackHost(row.firstHost + i % row.hosts));

    std::vector<RawSocket> sockets(hosts.size());
    std::atomic<bool> flooding{true};
    std::atomic<int> failures{0};
    std::thread flood([&] {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            if (!sockets[i].connect(port_, hosts[i]) ||
                (row.upgrade && !sockets[i].write(RawSocket::upgradeRequest(port_)))) {
                ++failures;
            }
        }
        flooding = false;
    });
    const auto tally = test::pingWhile(active_, [&] { return flooding.load(); });
    flood.join();
    ASSERT_EQ(failures, 0) << "connections the flood could not even open";
    expectEveryPingAnswered(tally, 3);

    // Well inside the 5 s deadline: only the limiter has closed anything so far.
    const auto open = survivorsByTheRules(hosts);
    const auto settled = [&] {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!open[i] && !sockets[i].peerEnded()) return false;
        }
        return true;
    };
    ASSERT_TRUE(h_.until(settled, 3s)) << "connections the limiter should have evicted are still open";
    int kept = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!open[i]) continue;
        ++kept;
        EXPECT_FALSE(sockets[i].peerEnded()) << "connection " << i << " from " << hosts[i] << " was evicted";
    }
    EXPECT_EQ(kept, std::min<int>(row.hosts * HandshakeLimiter::maxPerIP, HandshakeLimiter::maxTotal));
    expectActiveServed();
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<FloodCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- Handshakes that never finish

// Each of these stalls in its own way, from a host of its own so that no one evicts another; all
// of them must be cut at the 5 s deadline whatever they keep doing meanwhile.
TEST_F(AbuseTest, StalledHandshakesAreCutAtTheDeadlineWhateverTheyDo) {
    enum class Stall {
        tcpOnly,
        trickledRequest,
        upgradedSilent,
        pingsOnly,
        pairHelloOnly,
        revealNoConfirm,
        halfAFrame,
        pingFloodUnread,
    };
    struct Slow {
        Slow(const char* n, Stall s, RawPhone p) : name(n), stall(s), phone(std::move(p)) {}
        const char* name;
        Stall stall;
        RawPhone phone;
        std::chrono::steady_clock::time_point connectedAt{};
        std::optional<double> endedAfter;
        int pingsSent = 0;
    };
    std::vector<Slow> slow;
    const auto add = [&](const char* name, Stall stall, X25519PrivateKey key, Hello::Mode mode) {
        slow.emplace_back(name, stall, RawPhone(std::move(key), mode, name));
    };
    add("tcpOnly", Stall::tcpOnly, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("trickledRequest", Stall::trickledRequest, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("upgradedSilent", Stall::upgradedSilent, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("pingsOnly", Stall::pingsOnly, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("pairHelloOnly", Stall::pairHelloOnly, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("revealNoConfirm", Stall::revealNoConfirm, h_.trustedIdentity("Stalled"), Hello::Mode::resume);
    add("halfAFrame", Stall::halfAFrame, X25519PrivateKey::generate(), Hello::Mode::pair);
    add("pingFloodUnread", Stall::pingFloodUnread, X25519PrivateKey::generate(), Hello::Mode::pair);
    ASSERT_LE(slow.size(), static_cast<std::size_t>(HandshakeLimiter::maxTotal));

    const std::string request = RawSocket::upgradeRequest(port_);
    for (std::size_t i = 0; i < slow.size(); ++i) {
        auto& s = slow[i];
        auto& socket = s.phone.socket;
        s.connectedAt = std::chrono::steady_clock::now();
        // The flooder's window is small: its pongs soon have nowhere to go.
        const int window = s.stall == Stall::pingFloodUnread ? 4096 : 0;
        ASSERT_TRUE(socket.connect(port_, loopbackHost(10 + static_cast<int>(i)), window)) << s.name;
        switch (s.stall) {
            case Stall::tcpOnly:
                break;
            case Stall::trickledRequest:
                ASSERT_TRUE(socket.write(request.substr(0, 1)));
                break;
            case Stall::upgradedSilent:
            case Stall::pingsOnly:
            case Stall::pingFloodUnread:
                ASSERT_TRUE(socket.upgrade()) << s.name;
                break;
            case Stall::pairHelloOnly:
                ASSERT_TRUE(socket.upgrade() && socket.sendText(s.phone.session.hello()));
                ASSERT_TRUE(socket.readMessage()) << "no hello-ack";
                break;
            case Stall::revealNoConfirm:
                ASSERT_TRUE(socket.upgrade() && s.phone.helloAndReveal());
                break;
            case Stall::halfAFrame: {
                ASSERT_TRUE(socket.upgrade());
                const auto whole = RawSocket::frame(Op::text, std::string(1000, 'x'));
                ASSERT_TRUE(socket.write(std::span(whole).first(20)));
                break;
            }
        }
    }

    // A side thread keeps the slow ones busy and notes when each was cut; the phone in control
    // pings meanwhile on this thread.
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + 8s;
        std::size_t trickled = 1;
        for (int round = 0; watching && std::chrono::steady_clock::now() < until; ++round) {
            bool allEnded = true;
            for (auto& s : slow) {
                auto& socket = s.phone.socket;
                if (s.endedAfter) continue;
                if (s.stall == Stall::trickledRequest && round % 3 == 0 && trickled < request.size() - 1) {
                    (void)socket.write(request.substr(trickled++, 1));
                }
                if (s.stall == Stall::pingsOnly && round % 3 == 0) {
                    s.pingsSent += socket.sendPing("p" + std::to_string(s.pingsSent)) ? 1 : 0;
                    (void)socket.readMessage(5ms);  // collects the pongs
                }
                if (s.stall == Stall::pingFloodUnread) {
                    Bytes burst;
                    for (int p = 0; p < 200; ++p) {
                        const auto ping = RawSocket::frame(Op::ping, "flood");
                        burst.insert(burst.end(), ping.begin(), ping.end());
                    }
                    s.pingsSent += socket.write(burst, 2ms) ? 200 : 0;
                }
                if (s.stall == Stall::pingFloodUnread ? socket.hungUp() : socket.peerEnded()) {
                    s.endedAfter = Seconds(std::chrono::steady_clock::now() - s.connectedAt).count();
                } else {
                    allEnded = false;
                }
            }
            if (allEnded) break;
            std::this_thread::sleep_for(50ms);
        }
        watching = false;
    });
    const auto tally = test::pingWhile(active_, [&] { return watching.load(); });
    watcher.join();
    expectEveryPingAnswered(tally, 10);

    for (const auto& s : slow) {
        ASSERT_TRUE(s.endedAfter) << s.name << " was never cut";
        EXPECT_GE(*s.endedAfter, 4.9) << s.name;
        EXPECT_LE(*s.endedAfter, 6.0) << s.name;
        // Only the hello-ack of the two that said hello.
        const bool saidHello = s.stall == Stall::pairHelloOnly || s.stall == Stall::revealNoConfirm;
        EXPECT_EQ(s.phone.socket.dataMessages(), saidHello ? 1 : 0) << s.name;
        if (s.stall == Stall::pingFloodUnread) {
            ::testing::Test::RecordProperty("floodPingsWritten", std::to_string(s.pingsSent));
        }
        if (s.stall == Stall::pingsOnly) {
            // Every ping but one in flight at the cut was answered.
            EXPECT_GE(static_cast<int>(s.phone.socket.pongs().size()), s.pingsSent - 1);
            EXPECT_GE(s.pingsSent, 10);
        }
    }
    // The cut pairing gave its slot back.
    auto pairing = h_.newPhone("After");
    ASSERT_TRUE(pairing.client.connect(port_) && pairing.client.sendText(pairing.session.hello()));
    const auto ack = pairing.client.read();
    ASSERT_TRUE(ack && ack->text);
    EXPECT_NO_THROW((void)pairing.session.receiveHelloAck(ack->asText())) << ack->asText();
}

// ---- A phone that never reads

TEST_F(AbuseTest, PhoneThatNeverReadsIsDroppedAtTheBacklogBoundOnce) {
    // A small receive window, and nothing read after `connected`: the pongs pile up on the server.
    auto deaf = resumedRaw("Deaf", "127.0.0.20", 4096);
    static const std::regex line(
        "Vantorel: send backlog exceeded, dropping connection [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");
    const auto dropLines = [&] {
        int n = 0;
        for (const auto& l : h_.log.lines()) n += std::regex_match(l, line) ? 1 : 0;
        return n;
    };
    // The kernel's buffers take a few megabytes of pongs before anything waits on the server; a
    // slow build needs longer to answer that many, so the bound is time, not a count.
    int pings = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (dropLines() == 0 && pings < 400000 && std::chrono::steady_clock::now() < giveUp) {
        Bytes burst;
        for (int i = 0; i < 500; ++i) {
            const auto frame = RawSocket::frame(Op::binary, deaf.session.seal(ControlMessage::ping()));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        if (!deaf.socket.write(burst, 5s)) break;  // the server has hung up
        pings += 500;
        h_.until([&] { return dropLines() > 0; }, 5ms);
    }
    ASSERT_TRUE(
        h_.until([&] { return dropLines() > 0; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      giveUp - std::chrono::steady_clock::now() + 1s)))
        << "still served after " << pings << " unread pongs";
    ::testing::Test::RecordProperty("pingsUntilDropped", std::to_string(pings));
    ASSERT_TRUE(h_.until([&] { return h_.logHas("Vantorel: device disconnected"); }));
    EXPECT_TRUE(deaf.socket.waitForEnd(3s));
    // Whatever else reached the server of that connection was dropped without a second line.
    h_.until([] { return false; }, 200ms);
    EXPECT_EQ(dropLines(), 1);
    EXPECT_EQ(h_.logCount("Vantorel: device disconnected"), 1);
    expectSlotFree("Next");
}

// ---- Message sizes

struct SizeCase {
    const char* name;
    int opcode;
    std::size_t size;
    std::size_t fragments;  // the message in this many frames
    bool read;              // a sealed ping of exactly this size that must be answered
};

const SizeCase kSizes[] = {
    {"BinaryAtTheBound", Op::binary, 65536, 1, true},
    {"BinaryAtTheBoundInFragments", Op::binary, 65536, 16, true},
    {"BinaryOverTheBound", Op::binary, 65537, 1, false},
    {"BinaryOverTheBoundInFragments", Op::binary, 65537, 2, false},
    {"TextOverTheBound", Op::text, 65537, 1, false},
    {"ManyTinyFragmentsOverTheBound", Op::binary, 65537, 4097, false},
};

class SizeTest : public AbuseTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, ReadsUpToTheBoundAndClosesPastIt) {
    const auto& row = GetParam();
    auto phone = resumedRaw("Sized");
    Bytes message;
    if (row.read) {
        // The largest frame there is: a ping padded with JSON whitespace to the last plaintext byte.
        std::string plaintext = R"({"type":"ping"})";
        plaintext.resize(FrameCipher::maxPlaintextBytes, ' ');
        message = phone.session.sealPlaintext(asBytes(plaintext));
    } else {
        message.assign(row.size, row.opcode == Op::text ? 'a' : 0x5a);
    }
    ASSERT_EQ(message.size(), row.size);
    const std::size_t step = (message.size() + row.fragments - 1) / row.fragments;
    Bytes wire;
    for (std::size_t at = 0; at < message.size(); at += step) {
        const auto part = std::span(message).subspan(at, std::min(step, message.size() - at));
        const auto frame =
            RawSocket::frame(at == 0 ? row.opcode : Op::continuation, part, at + step >= message.size());
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(phone.socket.write(wire) || !row.read);
    if (row.read) {
        const auto answer = phone.next();
        ASSERT_TRUE(answer && answer->is<MacMessage::Pong>())
            << "a message of " << row.size << " bytes went unread";
        return;
    }
    expectSilentEnd(phone.socket);
    ASSERT_TRUE(h_.until([&] { return h_.logHas("Vantorel: device disconnected"); }));
    expectSlotFree("Next");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(AbuseTest, DeclaredLengthFarPastTheBoundClosesWithoutWaitingForThePayload) {
    RawSocket socket;
    ASSERT_TRUE(socket.connect(port_, "127.0.0.30") && socket.upgrade());
    // A binary frame that announces 2^40 bytes and brings ten.
    Bytes header = {0x82, 0xff, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 1, 2, 3, 4};
    header.resize(header.size() + 10, 0);
    ASSERT_TRUE(socket.write(header));
    expectSilentEnd(socket, 2s);
    expectActiveServed();
}

// ---- Text that is not UTF-8

struct Utf8Case {
    const char* name;
    std::vector<std::string> fragments;  // one text message, as these frames
    enum Expect { silentEnd, protocolError } expect;
};

const Utf8Case kUtf8Cases[] = {
    {"FFFE", {"\xff\xfe"}, Utf8Case::silentEnd},
    {"OverlongSlash", {"{\"type\":\"\xc0\xaf\"}"}, Utf8Case::silentEnd},
    {"Surrogate", {"\xed\xa0\x80"}, Utf8Case::silentEnd},
    {"BeyondUnicode", {"\xf4\x90\x80\x80"}, Utf8Case::silentEnd},
    {"TruncatedAtTheEnd", {"{\"name\":\"\xe2\x82"}, Utf8Case::silentEnd},
    {"BadByteInALaterFragment", {"{\"type\":", "\"\xff\"}"}, Utf8Case::silentEnd},
    {"TruncatedAcrossTheLastFragment", {"{\"type\":\"\xe2", "\x82"}, Utf8Case::silentEnd},
    // The contrast: good UTF-8 that is no hello reaches the session, which says so.
    {"GoodUtf8ThatIsNoHello", {"h\xc3\xa9llo w\xc3\xb6rld"}, Utf8Case::protocolError},
    {"GoodCharacterSplitAcrossFragments", {"h\xe2\x82", "\xac"}, Utf8Case::protocolError},
};

class Utf8Test : public AbuseTest, public ::testing::WithParamInterface<Utf8Case> {};

TEST_P(Utf8Test, BadTextClosesWithNothingSent) {
    const auto& row = GetParam();
    RawSocket socket;
    ASSERT_TRUE(socket.connect(port_, "127.0.0.31") && socket.upgrade());
    for (std::size_t i = 0; i < row.fragments.size(); ++i) {
        ASSERT_TRUE(socket.write(RawSocket::frame(i == 0 ? Op::text : Op::continuation, row.fragments[i],
                                                  i + 1 == row.fragments.size())));
    }
    if (row.expect == Utf8Case::silentEnd) {
        expectSilentEnd(socket);
    } else {
        const auto answer = socket.readMessage();
        ASSERT_TRUE(answer && answer->opcode == Op::text);
        EXPECT_EQ(MacMessage::decode(answer->text()), MacMessage::error(ErrorCode::protocolError));
    }
    expectActiveServed();
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(AbuseTest, BadTextFromThePhoneInControlEndsItsSessionSilently) {
    auto phone = resumedRaw("Garbled");
    ASSERT_TRUE(phone.socket.write(RawSocket::frame(Op::text, "\xff\xfe")));
    expectSilentEnd(phone.socket);
    ASSERT_TRUE(h_.until([&] { return h_.logHas("Vantorel: device disconnected"); }));
    expectSlotFree("Next");
}

// A valid character cut between two fragments is still one good character.
TEST_F(AbuseTest, HelloWithACharacterSplitAcrossFragmentsIsRead) {
    RawPhone phone(X25519PrivateKey::generate(), Hello::Mode::pair, "Caf\xc3\xa9 \xe2\x82\xac");
    ASSERT_TRUE(phone.connect(port_, "127.0.0.32"));
    const std::string& hello = phone.session.hello();
    const auto cut = hello.find("\xe2\x82\xac") + 1;
    ASSERT_NE(cut, std::string::npos + 1);
    ASSERT_TRUE(phone.socket.write(RawSocket::frame(Op::text, hello.substr(0, cut), false)));
    ASSERT_TRUE(phone.socket.write(RawSocket::frame(Op::continuation, hello.substr(cut), true)));
    const auto ack = phone.socket.readMessage();
    ASSERT_TRUE(ack && ack->opcode == Op::text);
    EXPECT_NO_THROW((void)phone.session.receiveHelloAck(ack->text())) << ack->text();
}

// ---- Fragments and control frames

TEST_F(AbuseTest, FragmentsReassembleAndPingsBetweenThemAreAnsweredAtOnce) {
    RawPhone phone(h_.trustedIdentity("Fragments"), Hello::Mode::resume, "Fragments");
    ASSERT_TRUE(phone.connect(port_, "127.0.0.33"));
    auto& socket = phone.socket;

    // Sends `message` in `parts` frames, with a ping after each but the last whose pong must be
    // back before the next fragment goes out.
    const auto sendInParts = [&](int opcode, std::span<const std::uint8_t> message, std::size_t parts) {
        const std::size_t step = (message.size() + parts - 1) / parts;
        for (std::size_t i = 0, at = 0; i < parts; ++i, at += step) {
            const auto part = message.subspan(std::min(at, message.size()),
                                              std::min(step, message.size() - std::min(at, message.size())));
            const bool last = i + 1 == parts;
            ASSERT_TRUE(socket.write(RawSocket::frame(i == 0 ? opcode : Op::continuation, part, last)));
            if (last) break;
            const std::string tag = "between " + std::to_string(i);
            ASSERT_TRUE(socket.sendPing(tag));
            // An unsolicited pong is allowed there too, and ignored.
            ASSERT_TRUE(socket.write(RawSocket::frame(Op::pong, "unasked")));
            EXPECT_EQ(socket.readPong(), tag) << "the ping between fragments was not answered first";
        }
    };

    sendInParts(Op::text, phone.session.helloBytes(), 3);
    const auto ack = socket.readMessage();
    ASSERT_TRUE(ack && ack->opcode == Op::text);
    const auto reveal = phone.session.receiveHelloAck(ack->text());
    // An empty fragment in the middle is still a fragment.
    const auto half = reveal.size() / 2;
    ASSERT_TRUE(socket.write(RawSocket::frame(Op::text, reveal.substr(0, half), false)));
    ASSERT_TRUE(socket.write(RawSocket::frame(Op::continuation, "", false)));
    ASSERT_TRUE(socket.write(RawSocket::frame(Op::continuation, reveal.substr(half), true)));
    const auto confirm = phone.session.confirm();
    sendInParts(Op::binary, confirm, 2);
    const auto busy = phone.next();
    ASSERT_TRUE(busy && busy->is<MacMessage::Busy>()) << "the handshake did not complete";

    const auto takeover = phone.session.seal(ControlMessage::takeover());
    sendInParts(Op::binary, takeover, 5);
    const auto taken = phone.next();
    ASSERT_TRUE(taken && taken->is<MacMessage::Connected>());
    const auto ping = phone.session.seal(ControlMessage::ping());
    sendInParts(Op::binary, ping, static_cast<std::size_t>(ping.size()));  // one byte per frame
    const auto pong = phone.next();
    ASSERT_TRUE(pong && pong->is<MacMessage::Pong>());
}

struct FramingCase {
    const char* name;
    std::function<Bytes()> bytes;  // sent right after the upgrade, before any hello
};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const FramingCase kFramingCases[] = {
    {"Unmasked", [] { return RawSocket::frame(Op::binary, asBytes("x"), true, false); }},
    {"ReservedBit", [] { return RawSocket::frame(Op::text, asBytes("{}"), true, true, 0x40); }},
    {"UnknownDataOpcode", [] { return RawSocket::frame(0x3, asBytes("x")); }},
    {"UnknownControlOpcode", [] { return RawSocket::frame(0xB, asBytes("x")); }},
    {"ContinuationFirst", [] { return RawSocket::frame(Op::continuation, asBytes("x")); }},
    {"NewMessageInsideAFragmentedOne",
     [] { return concat(RawSocket::frame(Op::text, "{", false), RawSocket::frame(Op::text, "}")); }},
    {"PingOver125Bytes", [] { return RawSocket::frame(Op::ping, std::string(126, 'p')); }},
    {"FragmentedPing", [] { return RawSocket::frame(Op::ping, "p", false); }},
    {"CloseWithOneBytePayload", [] { return RawSocket::frame(Op::close, "\x03"); }},
    {"CloseWithReservedCode", [] { return RawSocket::frame(Op::close, "\x03\xed"); }},
    {"CloseWithBadUtf8Reason", [] { return RawSocket::frame(Op::close, "\x03\xe8\xff"); }},
    {"LengthWithTheTopBitSet", [] { return Bytes{0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 0}; }},
    {"LengthNotInItsShortestForm", [] { return Bytes{0x82, 0xfe, 0x00, 0x05, 1, 2, 3, 4, 9, 9, 9, 9, 9}; }},
};

class FramingTest : public AbuseTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, BrokenFramingEndsTheConnectionBeforeTheSessionSeesIt) {
    RawSocket socket;
    ASSERT_TRUE(socket.connect(port_, "127.0.0.34") && socket.upgrade());
    ASSERT_TRUE(socket.write(GetParam().bytes()));
    // A message the session saw would have been answered with "protocol_error".
    expectSilentEnd(socket);
    expectActiveServed();
}

INSTANTIATE_TEST_SUITE_P(Frames, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- Garbage in place of the upgrade

struct GarbageCase {
    const char* name;
    std::function<std::string(std::uint16_t port)> request;
};

std::string noise(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

std::string withHeader(std::uint16_t port, const std::string& find, const std::string& replace) {
    auto request = RawSocket::upgradeRequest(port);
    const auto at = request.find(find);
    return request.replace(at, find.size(), replace);
}

const GarbageCase kGarbage[] = {
    {"Noise", [](std::uint16_t) { return noise(4096); }},
    {"TlsClientHello",
     [](std::uint16_t) {
         return std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + noise(160);
     }},
    {"BlankLines", [](std::uint16_t) { return std::string("\r\n\r\n\r\n\r\n"); }},
    {"PlainGet", [](std::uint16_t) { return std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); }},
    {"Post", [](std::uint16_t port) { return withHeader(port, "GET", "POST"); }},
    {"HttpOnePointZero", [](std::uint16_t port) { return withHeader(port, "HTTP/1.1", "HTTP/1.0"); }},
    {"VersionEight", [](std::uint16_t port) { return withHeader(port, "Version: 13", "Version: 8"); }},
    {"NoKey",
     [](std::uint16_t port) {
         return withHeader(port, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "");
     }},
    {"BodyOfAMegabyte",
     [](std::uint16_t port) {
         return withHeader(port, "\r\n\r\n", "\r\nContent-Length: 1048576\r\n\r\n") +
                std::string(1048576, 'b');
     }},
    {"HeaderOfAMegabyte",
     [](std::uint16_t port) {
         return withHeader(port, "\r\n\r\n", "\r\nX-Pad: " + std::string(1048576, 'h') + "\r\n\r\n");
     }},
    {"TenThousandHeaders",
     [](std::uint16_t port) {
         std::string many;
         for (int i = 0; i < 10000; ++i) many += "\r\nX-" + std::to_string(i) + ": 1";
         return withHeader(port, "\r\n\r\n", many + "\r\n\r\n");
     }},
};

class GarbageTest : public AbuseTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageTest, IsRefusedLongBeforeTheUpgradeDeadline) {
    RawSocket socket;
    ASSERT_TRUE(socket.connect(port_, "127.0.0.35"));
    const auto startedAt = std::chrono::steady_clock::now();
    // The server may hang up before it has all of it.
    (void)socket.write(GetParam().request(port_), 2s);
    const auto answer = socket.readUntilEnd(3s);
    ASSERT_TRUE(answer) << "still open";
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - startedAt).count(), 3.0);
    EXPECT_EQ(answer->find("101"), std::string::npos) << *answer;
    expectActiveServed();
}

INSTANTIATE_TEST_SUITE_P(Requests, GarbageTest, ::testing::ValuesIn(kGarbage),
                         [](const ::testing::TestParamInfo<GarbageCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- Hang-ups in the middle of a handshake

struct HangUpCase {
    const char* name;
    enum Step { afterHello, afterReveal, awaitingApproval } step;
    enum How { closeFrame, fin, reset } how;
};

const HangUpCase kHangUps[] = {
    {"AfterHelloWithACloseFrame", HangUpCase::afterHello, HangUpCase::closeFrame},
    {"AfterHelloWithAReset", HangUpCase::afterHello, HangUpCase::reset},
    {"AfterRevealWithAFin", HangUpCase::afterReveal, HangUpCase::fin},
    {"AwaitingApprovalWithACloseFrame", HangUpCase::awaitingApproval, HangUpCase::closeFrame},
    {"AwaitingApprovalWithAReset", HangUpCase::awaitingApproval, HangUpCase::reset},
};

class HangUpTest : public AbuseTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, FreesThePairingSlotAtOnce) {
    const auto& row = GetParam();
    RawPhone quitter(X25519PrivateKey::generate(), Hello::Mode::pair, "Quitter");
    ASSERT_TRUE(quitter.connect(port_, "127.0.0.40"));
    if (row.step == HangUpCase::afterHello) {
        ASSERT_TRUE(quitter.socket.sendText(quitter.session.hello()));
        ASSERT_TRUE(quitter.socket.readMessage());
    } else {
        ASSERT_TRUE(quitter.helloAndReveal());
    }
    if (row.step == HangUpCase::awaitingApproval) {
        ASSERT_TRUE(quitter.socket.sendBinary(quitter.session.confirm()));
        ASSERT_TRUE(h_.until([&] { return h_.approval.requests.size() == 1; }));
    }
    switch (row.how) {
        case HangUpCase::closeFrame:
            ASSERT_TRUE(quitter.socket.write(RawSocket::frame(Op::close, "\x03\xe8")));
            quitter.socket.closeSocket();
            break;
        case HangUpCase::fin:
            quitter.socket.closeSocket();
            break;
        case HangUpCase::reset:
            quitter.socket.reset();
            break;
    }

    // Straight away, no waiting: the next phone's pairing is admitted.
    auto next = h_.newPhone("Next");
    ASSERT_TRUE(next.handshake(port_)) << "the pairing slot was still taken";
    ASSERT_TRUE(h_.until(
        [&] { return h_.approval.requests.size() == (row.step == HangUpCase::awaitingApproval ? 2u : 1u); }));
    if (row.step == HangUpCase::awaitingApproval) {
        // The quitter's prompt was withdrawn, and a late Allow stores nothing.
        ASSERT_EQ(h_.approval.cancelled.size(), 1u);
        EXPECT_EQ(h_.approval.cancelled.front(), h_.approval.requests.front().id);
        h_.approval.requests.front().decide(true);
    }
    h_.approval.requests.back().decide(true);
    const auto result = next.next();
    ASSERT_TRUE(result && result->is<MacMessage::PairResult>());
    EXPECT_TRUE(result->as<MacMessage::PairResult>()->approved);
    h_.until([] { return false; }, 100ms);
    const auto stored = h_.trust->all();
    ASSERT_EQ(stored.size(), 2u);  // Active and Next; never the quitter
    EXPECT_FALSE(h_.trust->device(quitter.session.staticPublicKey().raw()));
}

INSTANTIATE_TEST_SUITE_P(HangUps, HangUpTest, ::testing::ValuesIn(kHangUps),
                         [](const ::testing::TestParamInfo<HangUpCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- A stranger who knows a trusted phone's public key

TEST_F(AbuseTest, StrangerClaimingTheActivePhonesKeyIsClosedAtTheConfirmAndTouchesNothing) {
    // A public key is no secret; the private key behind it is.
    const auto trusted = h_.trust->all();
    ASSERT_EQ(trusted.size(), 1u);
    const auto claimed = X25519PublicKey::fromRaw(trusted.front().publicKey);
    const auto ephemeral = X25519PrivateKey::generate();
    const Hello hello{1, Hello::Mode::resume, "Impostor",
                      Handshake::commitment(claimed, ephemeral.publicKey())};
    const Reveal reveal{claimed.raw(), ephemeral.publicKey().raw()};

    RawSocket socket;
    ASSERT_TRUE(socket.connect(port_, "127.0.0.42") && socket.upgrade());
    ASSERT_TRUE(socket.sendFrame(Op::text, hello.encode()));
    const auto ack = socket.readMessage();
    ASSERT_TRUE(ack && ack->opcode == Op::text) << "no hello-ack";
    ASSERT_TRUE(socket.sendFrame(Op::text, reveal.encode()));
    // Without the private key no confirm opens: a frame of the right shape stands in for one.
    Bytes forged(FrameCipher::minFrameBytes + 16, 0x42);
    std::fill_n(forged.begin(), FrameCipher::counterBytes, 0);
    ASSERT_TRUE(socket.sendBinary(forged));
    expectSilentEnd(socket);

    // The real phone was neither displaced nor told anything, and its last visit is unchanged.
    expectActiveServed();
    EXPECT_EQ(h_.trust->all(), trusted);
    EXPECT_EQ(h_.logCount("Vantorel: device connected: Impostor"), 0);
    EXPECT_EQ(h_.logCount("Vantorel: device disconnected"), 0);
}

// ---- Replayed and reordered frames

struct ReplayCase {
    const char* name;
    // Given the phone in control and a ping sealed before it (not sent), what goes on the wire.
    std::function<std::vector<Bytes>(RawPhone& phone, const Bytes& confirm)> frames;
    int pongsFirst;  // answers expected before the connection ends
};

Bytes flipped(Bytes frame, std::size_t at) {
    frame.at(at) ^= 0x01;
    return frame;
}

const ReplayCase kReplays[] = {
    {"LastFrameAgain",
     [](RawPhone& phone, const Bytes&) {
         const auto ping = phone.session.seal(ControlMessage::ping());
         return std::vector<Bytes>{ping, ping};
     },
     1},
    {"ConfirmAgain", [](RawPhone&, const Bytes& confirm) { return std::vector<Bytes>{confirm}; }, 0},
    {"LaterFrameFirst",
     [](RawPhone& phone, const Bytes&) {
         const auto first = phone.session.seal(ControlMessage::ping());
         const auto second = phone.session.seal(ControlMessage::ping());
         return std::vector<Bytes>{second, first};
     },
     0},
    {"CounterSkipsAhead",
     [](RawPhone& phone, const Bytes&) {
         (void)phone.session.seal(ControlMessage::ping());
         (void)phone.session.seal(ControlMessage::ping());
         return std::vector<Bytes>{phone.session.seal(ControlMessage::ping())};
     },
     0},
    {"FlippedCiphertextBit",
     [](RawPhone& phone, const Bytes&) {
         return std::vector<Bytes>{flipped(phone.session.seal(ControlMessage::ping()), 10)};
     },
     0},
    {"CounterRewrittenToTheNextOne",
     [](RawPhone& phone, const Bytes&) {
         // The next frame under the counter the server expects: not the counter it was sealed with.
         const auto expected = phone.session.seal(ControlMessage::ping());
         auto later = phone.session.seal(ControlMessage::ping());
         std::copy_n(expected.begin(), FrameCipher::counterBytes, later.begin());
         return std::vector<Bytes>{later};
     },
     0},
    {"TooShortForAFrame",
     [](RawPhone& phone, const Bytes&) {
         auto frame = phone.session.seal(ControlMessage::ping());
         frame.resize(FrameCipher::minFrameBytes - 1);
         return std::vector<Bytes>{frame};
     },
     0},
};

class ReplayTest : public AbuseTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayTest, ClosesSilentlyAndFreesTheActiveSlot) {
    const auto& row = GetParam();
    // The only phone: the one of the fixture leaves first.
    active_.client.sendClose();
    ASSERT_TRUE(h_.until([&] { return h_.logCount("Vantorel: device disconnected") == 1; }));

    RawPhone phone(h_.trustedIdentity("Replayer"), Hello::Mode::resume, "Replayer");
    ASSERT_TRUE(phone.connect(port_, "127.0.0.41") && phone.helloAndReveal());
    const auto confirm = phone.session.confirm();
    ASSERT_TRUE(phone.socket.sendBinary(confirm));
    const auto connected = phone.next();
    ASSERT_TRUE(connected && connected->is<MacMessage::Connected>());

    for (const auto& frame : row.frames(phone, confirm)) ASSERT_TRUE(phone.socket.sendBinary(frame));
    for (int i = 0; i < row.pongsFirst; ++i) {
        const auto pong = phone.next();
        ASSERT_TRUE(pong && pong->is<MacMessage::Pong>());
    }
    expectSilentEnd(phone.socket);
    ASSERT_TRUE(h_.until([&] { return h_.logCount("Vantorel: device disconnected") == 2; }));
    expectSlotFree("Next");
}

INSTANTIATE_TEST_SUITE_P(Frames, ReplayTest, ::testing::ValuesIn(kReplays),
                         [](const ::testing::TestParamInfo<ReplayCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace vantorel
