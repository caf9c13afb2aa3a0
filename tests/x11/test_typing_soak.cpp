// Random text typed through the real binary, as people type: random messages of random length
// mixing ASCII, accents, Cyrillic, Greek, CJK and emoji, at random gaps down to 10 ms, into one
// slow and one fast client of each kind (GTK, Qt, xterm), under a window manager's synchronous
// key grab on the space bar, with pointer moves, clicks, scrolls, clipboard texts, a second phone
// taking over and pause and resume in between. Every character is checked in order, and at the
// end the application is still running, nothing is held down, and once it quits the keyboard
// mapping is as it was.
//
//   VANTOREL_SOAK_SECONDS  how long to type (default 25)
//   VANTOREL_SOAK_SEED     repeat a run (the seed is printed at the start)
//   VANTOREL_SOAK_REPORT   write the result there as Markdown (make soak: docs/typing-soak.md)
//   VANTOREL_SOAK_CODE     what the report names as the code that ran

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x11/typing_rig.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ReceivingClient;
using testing::TypingRig;
using testing::typing_rig::firstDifference;
using testing::typing_rig::ideographs;
using testing::typing_rig::readFile;
using testing::typing_rig::toUtf8;

unsigned environmentNumber(const char* name, unsigned otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
                                              : otherwise;
}

// Random words, each of one script.
class TextSource {
  public:
    explicit TextSource(std::mt19937& random) : random_(random) {}

    std::u32string message(std::size_t maxLength) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, maxLength)(random_);
        std::u32string out;
        while (out.size() < length) {
            out += word();
            const int separator = pick(100);
            out += separator == 0 ? U'\n' : separator < 8 ? U',' : U' ';
        }
        out.resize(length);
        return out;
    }

    std::size_t pick(std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_);
    }

  private:
    std::u32string word() {
        static const std::u32string ascii =
            U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+-./"
            U":;<=>?@[\\]^_`{|}~";
        static const std::u32string accents = U"éèêëàâäôöûüùçñßÉÈÀÜÖÄÇÑåøæœÿíóú";
        static const std::u32string cyrillic =
            U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
        static const std::u32string greek = U"αβγδεζηθικλμνξοπρσςτυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ";
        const std::size_t script = pick(100);
        const std::size_t length = 1 + pick(8);
        std::u32string out;
        for (std::size_t i = 0; i < length; ++i) {
            if (script < 45) {
                out += ascii[pick(ascii.size())];
            } else if (script < 58) {
                out += pick(2) ? accents[pick(accents.size())] : ascii[pick(26)];
            } else if (script < 73) {
                out += cyrillic[pick(cyrillic.size())];
            } else if (script < 85) {
                out += greek[pick(greek.size())];
            } else if (script < 95) {
                out += static_cast<char32_t>(0x4e00 + pick(0x9fa5 - 0x4e00));
            } else {
                out += static_cast<char32_t>(0x1f600 + pick(0x50));  // faces: one code point each
            }
        }
        return out;
    }

    std::mt19937& random_;
};

// The characters of `text` that the US layout has.
std::u32string layoutOnly(const std::u32string& text) {
    std::u32string out;
    for (const char32_t c : text)
        if (c == U'\n' || (c >= 0x20 && c < 0x7f)) out += c;
    return out;
}

struct Tally {
    std::size_t messages = 0;
    std::size_t characters = 0;
    std::size_t segments = 0;
};

TEST(TypingSoak, RandomTextIntoSlowAndFastClientsOfEveryKind) {
    const unsigned seed = environmentNumber("VANTOREL_SOAK_SEED", std::random_device{}());
    const auto duration = std::chrono::seconds(environmentNumber("VANTOREL_SOAK_SECONDS", 25));
    std::printf("typing soak: seed %u (VANTOREL_SOAK_SEED=%u repeats it), %lld s\n", seed, seed,
                static_cast<long long>(duration.count()));
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    TextSource source(random);

    TypingRig rig;
    testing::XKeyboard keyboard;
    const auto mappingBefore = keyboard.mapping();
    testing::WindowManagerGrab windowManager(XK_space, 30ms, seed);
    std::vector<std::unique_ptr<ReceivingClient>> clients;
    for (const auto kind :
         {ReceivingClient::Kind::gtk, ReceivingClient::Kind::qt, ReceivingClient::Kind::xterm})
        for (const bool slow : {false, true})
            clients.push_back(std::make_unique<ReceivingClient>(kind, slow, rig.folder()));
    for (auto& client : clients)
        ASSERT_TRUE(client->ready()) << client->name() << " did not start: " << client->log();

    ASSERT_TRUE(rig.start());
    int holder = 0;
    auto phone = rig.connect(holder);
    ASSERT_NE(phone, nullptr) << "the application did not serve the trusted phone: " << rig.logTail();

    std::vector<std::u32string> sent(clients.size());
    std::vector<Tally> tally(clients.size());
    std::vector<std::string> failures;
    std::vector<bool> retired(clients.size(), false);
    std::size_t offLayoutMisreads = 0;
    std::size_t moves = 0, clicks = 0, scrolls = 0, clipboards = 0, clipboardMismatches = 0, takeovers = 0,
                pauses = 0, streams = 0;
    std::string clipboard;
    const auto started = Clock::now();
    std::ostringstream trail;  // the last segment, for a failure

    // Reads the phone's messages until `wanted`, within a few seconds.
    const auto receives = [&](const MacMessage& wanted) {
        const auto deadline = Clock::now() + 5s;
        try {
            while (Clock::now() < deadline) {
                const auto message = phone->tryReceive(500ms);
                if (message && *message == wanted) return true;
            }
        } catch (const PhoneClientError&) {
            // the connection ended
        }
        return false;
    };

    // Every client in turn, in a new random order each round.
    std::vector<std::size_t> order;
    for (std::size_t segment = 0; Clock::now() - started < duration && rig.alive(); ++segment) {
        if (order.empty()) {
            for (std::size_t i = 0; i < clients.size(); ++i)
                if (!retired[i]) order.push_back(i);
            if (order.empty()) break;
            std::shuffle(order.begin(), order.end(), random);
        }
        const std::size_t which = order.back();
        order.pop_back();
        ReceivingClient& client = *clients[which];
        keyboard.warp(1100, 650);  // off every client: clicks land on the root window
        client.focus(keyboard.display());
        trail.str("");
        trail << "segment " << segment << " into " << client.name() << ":";
        const bool stream = source.pick(8) == 0;
        const std::size_t messages = stream ? 25 : 1 + source.pick(client.slow() ? 3 : 8);
        try {
            char32_t next = static_cast<char32_t>(0x4e00 + source.pick(0x5000));
            for (std::size_t m = 0; m < messages; ++m) {
                // A phone keyboard's stream: "Hé " and four new ideographs every 40 ms.
                const std::u32string text =
                    stream ? U"Hé " + ideographs(4, next) : source.message(client.slow() ? 16 : 60);
                next += 4;
                phone->send(ControlMessage::textInput(toUtf8(text)));
                sent[which] += text;
                ++tally[which].messages;
                tally[which].characters += text.size();
                trail << " \"" << toUtf8(text) << "\"";
                if (!stream && source.pick(3) == 0) {
                    switch (source.pick(4)) {
                        case 0:
                            phone->send(ControlMessage::mouseMove(static_cast<double>(source.pick(41)) - 20,
                                                                  static_cast<double>(source.pick(41)) - 20));
                            ++moves;
                            break;
                        case 1:
                            phone->send(ControlMessage::mouseClick(source.pick(2) ? MouseButton::left
                                                                                  : MouseButton::right));
                            ++clicks;
                            break;
                        case 2:
                            phone->send(ControlMessage::scroll(0, static_cast<double>(source.pick(81)) - 40));
                            ++scrolls;
                            break;
                        default:
                            clipboard = toUtf8(source.message(30));
                            phone->send(ControlMessage::clipboardSync(clipboard));
                            ++clipboards;
                            break;
                    }
                }
                // Gaps from 10 ms to half a second, most of them short.
                const auto gap =
                    stream ? 40ms
                           : std::chrono::milliseconds(static_cast<int>(
                                 10 * std::pow(50.0, std::uniform_real_distribution<>(0, 1)(random))));
                std::this_thread::sleep_for(gap);
            }
        } catch (const PhoneClientError& error) {
            failures.push_back(trail.str() + ": the phone's connection ended (" +
                               std::to_string(static_cast<int>(error.kind())) + ")");
            break;
        }
        streams += stream ? 1 : 0;
        ++tally[which].segments;
        // A slow client may take its time before anything shows: the text waits behind a pointer's
        // motion events, and Qt hands no key to its window before it has handled every event read.
        const auto typed = client.waitFor(sent[which].size(), client.slow() ? 90s : 20s);
        if (const auto difference = firstDifference(typed, sent[which]); difference != "none") {
            // A slow client that never answers pings may read characters off the layout wrong
            // once it is more than the hold behind; those of the layout always come out right.
            if (client.slow() && !client.answersPings() &&
                firstDifference(layoutOnly(typed), layoutOnly(sent[which])) == "none") {
                ++offLayoutMisreads;
            } else {
                failures.push_back(trail.str() + ": " + difference);
            }
            // What it reads late would be taken for the next segment's: no more text for it.
            retired[which] = true;
        }
        if (!clipboard.empty()) {
            testing::typing_rig::Child read({"xclip", "-selection", "clipboard", "-o"}, {},
                                            rig.folder() / "clipboard.txt");
            read.waitForExit(5s);
            if (readFile(rig.folder() / "clipboard.txt") != clipboard) ++clipboardMismatches;
            clipboard.clear();
        }

        // Between segments, now and then: pause and resume, or the other phone takes over; each
        // early on once, so that a short run has both.
        const std::size_t between = segment == 1 ? 0 : segment == 3 ? 1 : source.pick(10);
        if (between == 0) {
            ++pauses;
            EXPECT_EQ(rig.command("--pause"), 0);
            EXPECT_TRUE(receives(MacMessage::error("mac_permission_missing"))) << "no notice of the pause";
            EXPECT_EQ(rig.command("--resume"), 0);
            EXPECT_TRUE(receives(MacMessage::macPermissionOk())) << "no notice of the resume";
        } else if (between == 1) {
            ++takeovers;
            holder = 1 - holder;
            auto successor = rig.connect(holder);
            if (successor == nullptr) {
                failures.push_back("segment " + std::to_string(segment) + ": phone " +
                                   std::to_string(holder + 1) + " could not take over");
                break;
            }
            EXPECT_TRUE(receives(MacMessage::error("taken_over")))
                << "the phone taken over from was not told";
            phone = std::move(successor);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    const bool alive = rig.alive();
    std::this_thread::sleep_for(300ms);
    const std::string held = keyboard.held();
    const int quit = alive ? rig.command("--quit") : -1;
    const auto ended = rig.app().waitForExit(10s);
    const bool mappingBack = keyboard.mapping() == mappingBefore;

    std::size_t characters = 0, messageCount = 0;
    std::ostringstream table;
    table << "| client | segments | messages | characters |\n|---|---:|---:|---:|\n";
    for (std::size_t i = 0; i < clients.size(); ++i) {
        table << "| " << clients[i]->name() << (clients[i]->answersPings() ? " (answers pings)" : "") << " | "
              << tally[i].segments << " | " << tally[i].messages << " | " << tally[i].characters << " |\n";
        characters += tally[i].characters;
        messageCount += tally[i].messages;
    }
    std::ostringstream summary;
    summary
        << "seed " << seed << ", " << static_cast<int>(elapsed) << " s of typing: " << messageCount
        << " messages, " << characters << " characters (" << streams << " of the segments a phone keyboard's "
        << "stream), " << windowManager.freezes() << " keyboard freezes by the window manager's grab, "
        << moves << " pointer moves, " << clicks << " clicks, " << scrolls << " scrolls, " << clipboards
        << " clipboard texts (" << clipboardMismatches << " not on the clipboard afterwards), " << takeovers
        << " takeovers, " << pauses << " pauses.\n\n"
        << table.str() << "\nAt the end: the application " << (alive ? "was running" : "had ended: ")
        << (alive ? "" : rig.describe()) << "; keys or buttons held: " << (held.empty() ? "none" : held)
        << "; --quit: " << (ended ? rig.describe() : "did not end") << "; keyboard mapping afterwards "
        << (mappingBack ? "as before" : "CHANGED") << ".\n\n"
        << (offLayoutMisreads == 0
                ? std::string()
                : "The slow xterm, which never answers pings, read characters off the layout wrong once it "
                  "was more than the hold behind, its layout characters right (the documented limit); it "
                  "got no more text afterwards.\n\n")
        << (failures.empty() ? std::string("Every character the product promises arrived in order.\n")
                             : std::to_string(failures.size()) +
                                   " segments did not arrive as promised (each client gets no more text "
                                   "after its first):\n");
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i) summary << "- " << failures[i] << "\n";
    std::printf("%s", summary.str().c_str());

    if (const char* report = std::getenv("VANTOREL_SOAK_REPORT"); report != nullptr && *report != '\0') {
        std::ofstream out(report);
        const char* code = std::getenv("VANTOREL_SOAK_CODE");
        out << "# Typing soak\n\n"
            << "What `make soak` last found: the real binary under a private Xvfb typing random text for two "
               "phones into a fast and a slow (every event 20–50 ms) GTK 3, Qt 6 and xterm window, under a "
               "window manager's synchronous grab of the space bar (each press freezes the keyboard for up "
               "to "
               "30 ms before it is replayed), with pointer moves, clicks, scrolls, clipboard texts, "
               "takeovers "
               "and pauses in between (tests/x11/test_typing_soak.cpp). Emoji are checked as typed: on X11 "
               "they are typed like any other character the layout lacks.\n\n"
            << "Code: " << (code != nullptr ? code : "not named") << "\n\n"
            << "Result: "
            << (failures.empty() && alive && held.empty() && mappingBack && clipboardMismatches == 0
                    ? "passed"
                    : "FAILED")
            << ", " << summary.str();
        if (!alive) out << "\nThe end of the application's log:\n\n```\n" << rig.logTail() << "\n```\n";
    }

    EXPECT_TRUE(alive) << "the application ended: " << rig.describe() << "\n" << rig.logTail();
    EXPECT_TRUE(failures.empty()) << summary.str();
    EXPECT_EQ(clipboardMismatches, 0u) << "clipboard texts from the phone that were not on the clipboard";
    EXPECT_EQ(held, "") << "held down at the end";
    EXPECT_EQ(quit, 0);
    EXPECT_TRUE(mappingBack) << "the keyboard mapping was left changed";
    for (auto& client : clients)
        EXPECT_TRUE(client->alive()) << client->name() << " ended: " << client->describe() << "\n"
                                     << client->log();
}

}  // namespace
}  // namespace vantorel
