// The terminal front end without a terminal: its output collected, its keys fed in, its clock in
// the test's hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults.hpp"
#include "platform/login_items.hpp"
#include "platform/main_queue.hpp"
#include "platform/system_log.hpp"
#include "shell/app_model.hpp"
#include "terminal/terminal_command.hpp"
#include "terminal/terminal_front_end.hpp"
#include "terminal/terminal_log.hpp"
#include "terminal/terminal_qr.hpp"
#include "terminal/terminal_screen.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/uuid.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// ---- QR code -----------------------------------------------------------------------------------

QrMatrix grid(int size, std::vector<bool> dark) {
    return QrMatrix{.size = size, .dark = std::move(dark)};
}

TEST(TerminalQr, DrawsTwoRowsOfModulesALine) {
    // Every pairing of upper and lower module, and an odd last row whose lower half is light.
    const auto modules = grid(3, {true, false, true,  //
                                  true, true, false,  //
                                  false, true, true});
    EXPECT_EQ(TerminalQr::lines(modules), (std::vector<std::string>{"\u2588\u2584\u2580", " \u2580\u2580"}));
}

// What a scanner reads from the lines, drawn dark on light as the terminal shows them.
std::string scanned(const std::vector<std::string>& lines, const std::filesystem::path& file) {
    constexpr int scale = 4;
    std::vector<std::vector<bool>> rows;
    for (const std::string& line : lines) {
        std::vector<bool> upper, lower;
        for (std::size_t at = 0; at < line.size();) {
            const std::string glyph = line[at] == ' ' ? " " : line.substr(at, 3);
            at += glyph.size();
            upper.push_back(glyph == "\u2580" || glyph == "\u2588");
            lower.push_back(glyph == "\u2584" || glyph == "\u2588");
        }
        rows.push_back(upper);
        rows.push_back(lower);
    }
    {
        std::ofstream out(file, std::ios::binary);
        out << "P5\n" << rows[0].size() * scale << ' ' << rows.size() * scale << "\n255\n";
        for (const auto& row : rows)
            for (int y = 0; y < scale; ++y)
                for (const bool dark : row)
                    for (int x = 0; x < scale; ++x) out.put(dark ? '\0' : '\xff');
    }
    const std::string command = "zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        ::pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(TerminalQr, TheDrawnPairingCodeScans) {
    const std::string url = "vantorel://192.168.1.20:8765?id=0123456789abcdef";
    const auto modules = QrMatrix::of(url);
    const auto lines = TerminalQr::lines(modules);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>((modules.size + 1) / 2));
    // The quiet zone of four modules: two light lines above.
    EXPECT_EQ(lines[0], std::string(static_cast<std::size_t>(modules.size), ' '));
    EXPECT_EQ(lines[1], lines[0]);

    const auto file =
        std::filesystem::temp_directory_path() / ("terminal-qr-" + std::to_string(::getpid()) + ".pgm");
    EXPECT_EQ(scanned(lines, file), url);
    std::filesystem::remove(file);
}

// ---- Commands ----------------------------------------------------------------------------------

TEST(TerminalCommand, ParsesWhatIsTyped) {
    using Kind = TerminalCommand::Kind;
    const struct {
        const char* line;
        TerminalCommand command;
    } cases[] = {
        {"", {Kind::nothing}},
        {"  \t", {Kind::nothing}},
        {"h", {Kind::help}},
        {"help", {Kind::help}},
        {" p ", {Kind::pairing}},
        {"d", {Kind::devices}},
        {"x 2", {Kind::deleteDevice, 2}},
        {"x\t12 ", {Kind::deleteDevice, 12}},
        {"x 0", {Kind::unknown}},
        {"x -1", {Kind::unknown}},
        {"x 2a", {Kind::unknown}},
        {"x", {Kind::unknown}},
        {"x 1 2", {Kind::unknown}},
        {"x 99999999999", {Kind::unknown}},
        {"q", {Kind::quit}},
        {"quit", {Kind::quit}},
        {"d 1", {Kind::unknown}},
        {"P", {Kind::unknown}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TerminalCommand::parse(row.line), row.command) << '"' << row.line << '"';
}

// ---- Output ------------------------------------------------------------------------------------

TEST(TerminalScreen, OutsideTextCannotSteerTheTerminal) {
    EXPECT_EQ(TerminalScreen::printable("Tom\x1b]0;owned\a\r\n\x7f"
                                        "\xc2\x9b"
                                        "2J\xff!"),
              "Tom\uFFFD]0;owned\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD2J\uFFFD!");
    EXPECT_EQ(TerminalScreen::printable("Anna\u2019s iPhone \u26A0\uFE0E"),
              "Anna\u2019s iPhone \u26A0\uFE0E");
}

TEST(TerminalScreen, KeepsTheInputLineBelowWhatIsPrinted) {
    std::string out;
    TerminalScreen screen(true, [&](std::string_view bytes) { out += bytes; });
    screen.setTyped("d");
    out.clear();
    screen.print("Waiting for connection");
    EXPECT_EQ(out, "\r\x1b[KWaiting for connection\n> d");
}

TEST(TerminalFrontEnd, StatusLinesAreTheMenusOwn) {
    using State = MenuModel::State;
    const struct {
        const char* name;
        void (*set)(State&);
        std::vector<std::string> lines;
    } cases[] = {
        {"starting", [](State&) {}, {"Starting\u2026"}},
        {"ready", [](State& s) { s.serverStatus = ServerStatus::ready(8765); }, {"Waiting for connection"}},
        // A terminal line has room for what the menu cuts.
        {"connected, the whole name",
         [](State& s) {
             s.serverStatus = ServerStatus::ready(8765);
             s.connectedDevice = "Anna's very long phone name here";
         },
         {"\u25CF Connected: Anna's very long phone name here"}},
        {"failed, access missing",
         [](State& s) {
             s.serverStatus = ServerStatus::failed("Could not load this computer's key (EIO)");
             s.accessibilityGranted = false;
         },
         {"Error: Could not load this computer's key (EIO)", "\u26A0\uFE0E Input access required",
          "  How to grant input access: https://vantorel.app/docs/linux/input-access"}},
        {"alert, login item error, update",
         [](State& s) {
             s.alert = "Could not save";
             s.loginItemError = "Login item failed: Permission denied";
             s.updateAvailable = "0.2.0";
             s.updateURL = "https://vantorel.app/download";
         },
         {"Starting\u2026", "\u26A0\uFE0E Could not save",
          "\u26A0\uFE0E Login item failed: Permission denied",
          "Update available: https://vantorel.app/download"}},
        {"update page that is not https",
         [](State& s) {
             s.updateAvailable = "0.2.0";
             s.updateURL = "http://x.test/";
         },
         {"Starting\u2026", "Update available"}},
    };
    for (const auto& row : cases) {
        State state;
        row.set(state);
        EXPECT_EQ(TerminalFrontEnd::statusLines(state), row.lines) << row.name;
    }
}

// ---- The front end over a model ------------------------------------------------------------------

class NoLoginItems final : public LoginItems {
  public:
    bool isEnabled() const override { return false; }
    void registerItem() override {}
    void unregisterItem() override {}
};

class TerminalFrontEndTest : public ::testing::Test {
  protected:
    TerminalFrontEndTest()
        : model(AppModel::Platform{.mainQueue = mainQueue,
                                   .defaults = defaults,
                                   .loginItems = loginItems,
                                   .log = log,
                                   .openUrl = {},
                                   .keychainRoot = {}},
                true, trust) {}

    TerminalFrontEnd& frontEnd(bool canAnswer = true) {
        if (!front) {
            front = std::make_unique<TerminalFrontEnd>(
                model,
                TerminalFrontEnd::Options{.inputFd = -1,
                                          .interactive = false,
                                          .canAnswer = canAnswer,
                                          .write = [this](std::string_view bytes) { out += bytes; },
                                          .quit = [this] { ++quits; },
                                          .clock = [this] { return now; },
                                          .pairingAddress = [] { return std::string("192.168.1.20"); }});
        }
        return *front;
    }

    // Output since the last call.
    std::string taken() { return std::exchange(out, {}); }

    void trustDevices() {
        trust->add(TrustedDevice("aaaaaaaaaaaaaaaa", "Anna's iPhone", Bytes(32, 1), 1.0));
        trust->add(TrustedDevice("bbbbbbbbbbbbbbbb", "Work phone", Bytes(32, 2), 2.0, 726'248'640.0));
    }

    ManualMainQueue mainQueue;
    InMemoryDefaults defaults;
    NoLoginItems loginItems;
    RecordingSystemLog log;
    std::shared_ptr<InMemoryTrustStore> trust = std::make_shared<InMemoryTrustStore>();
    AppModel model;
    std::string out;
    int quits = 0;
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<TerminalFrontEnd> front;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(TerminalFrontEndTest, PrintsWhatChangesAndThePairingCodeOnceReady) {
    model.setAccessibilityGranted(false);
    frontEnd();
    const std::string greeting = taken();
    EXPECT_TRUE(has(greeting, "Starting\u2026\n")) << greeting;
    EXPECT_TRUE(has(greeting, "\u26A0\uFE0E Input access required\n")) << greeting;

    model.setServerStatus(ServerStatus::ready(8765));
    model.setMacId("0123456789abcdef");
    mainQueue.runPending();
    std::string ready = taken();
    EXPECT_TRUE(has(ready, "Waiting for connection\n")) << ready;
    EXPECT_TRUE(has(ready, "\u2588")) << "no QR code: " << ready;
    EXPECT_TRUE(
        has(ready, "Scan with the Vantorel phone app\nvantorel://192.168.1.20:8765?id=0123456789abcdef\n"))
        << ready;
    // A warning that stays is not repeated.
    EXPECT_FALSE(has(ready, "Accessibility")) << ready;

    model.setConnectedDevice("Tom's phone");
    mainQueue.runPending();
    EXPECT_EQ(taken(), "\u25CF Connected: Tom's phone\n");
    model.setConnectedDevice(std::nullopt);
    mainQueue.runPending();
    EXPECT_EQ(taken(), "Waiting for connection\n");
}

TEST_F(TerminalFrontEndTest, ShowsNoCodeByItselfOnceAPhoneIsTrusted) {
    trustDevices();
    frontEnd();
    model.setServerStatus(ServerStatus::ready(8765));
    model.setMacId("0123456789abcdef");
    mainQueue.runPending();
    EXPECT_FALSE(has(taken(), "vantorel://"));
    frontEnd().feed("p\n");
    EXPECT_TRUE(has(taken(), "vantorel://192.168.1.20:8765?id=0123456789abcdef"));
}

TEST_F(TerminalFrontEndTest, PairingCodeSaysWhyItIsMissing) {
    frontEnd();
    taken();
    frontEnd().feed("p\n");
    EXPECT_EQ(taken(), "The server is not ready\n");
}

TEST_F(TerminalFrontEndTest, ListsAndDeletesTrustedDevices) {
    std::vector<std::string> revoked;
    model.setRevokeDevice([&](const std::string& id) {
        revoked.push_back(id);
        trust->remove(id);
    });
    frontEnd().feed("x 1\n");
    EXPECT_TRUE(has(taken(), "There is no device 1 in the list; type d to list them.\n"));
    frontEnd().feed("d\n");
    EXPECT_EQ(taken(), "No trusted devices\n");

    trustDevices();
    frontEnd().feed("dd\x7f\n");  // as typed, with a correction
    const std::string list = taken();
    EXPECT_TRUE(has(list, "  1  Anna's iPhone  (Never connected)\n")) << list;
    EXPECT_TRUE(has(list, "  2  Work phone  (Last connected: ")) << list;

    frontEnd().feed("x 3\nx 2\n");
    const std::string deleted = taken();
    EXPECT_TRUE(has(deleted, "There is no device 3 in the list")) << deleted;
    EXPECT_TRUE(has(deleted, "Deleted \"Work phone\".\n")) << deleted;
    EXPECT_EQ(revoked, std::vector<std::string>{"bbbbbbbbbbbbbbbb"});
    // The list as it now stands follows, so that the numbers stay right.
    EXPECT_TRUE(has(deleted, "  1  Anna's iPhone")) << deleted;
    EXPECT_FALSE(has(deleted, "  2  ")) << deleted;
}

TEST_F(TerminalFrontEndTest, SaysWhyADeviceWasNotDeleted) {
    trustDevices();
    frontEnd().feed("d\n");
    frontEnd().feed("x 1\n");
    EXPECT_TRUE(has(taken(), "Could not delete: The server is not running\n"));

    model.setRevokeDevice([](const std::string&) { throw std::runtime_error("store failed"); });
    frontEnd().feed("x 1\n");
    const std::string failed = taken();
    EXPECT_TRUE(has(failed, "Could not delete: store failed\n")) << failed;
    EXPECT_EQ(trust->all().size(), 2u);
}

TEST_F(TerminalFrontEndTest, QuitsOnQAndCtrlDOfAnEmptyLine) {
    frontEnd().feed("q\n");
    EXPECT_EQ(quits, 1);
    frontEnd().feed("d\x04");  // Ctrl-D within a line does nothing
    EXPECT_EQ(quits, 1);
    frontEnd().feed("\x15\x04");  // Ctrl-U empties the line
    EXPECT_EQ(quits, 2);
    frontEnd().feed("zz\n");
    EXPECT_TRUE(has(taken(), "Unknown command \"zz\"; type h for the commands.\n"));
}

// ---- The pairing prompt --------------------------------------------------------------------------

struct PromptCase {
    const char* name;
    const char* early;  // typed within the first second
    const char* late;   // typed after it
    std::vector<bool> decisions;
};

const PromptCase kPromptCases[] = {
    {"allow after the first second", "", "a", {true}},
    {"capital A allows too", "", "A", {true}},
    {"allow within the first second is ignored", "a", "", {}},
    {"an early allow is not kept for later", "a", "\n", {false}},
    {"Enter denies at once", "\n", "", {false}},
    {"Escape denies at once", "\x1b", "", {false}},
    {"an arrow key is not Escape", "\x1b[A", "a", {true}},
    {"other keys and commands do nothing", "q p\x04", "dxy", {}},
    {"only the first answer counts", "", "a\n", {true}},
};

class TerminalPrompt : public TerminalFrontEndTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(TerminalPrompt, AnswersByKey) {
    const PromptCase& row = GetParam();
    std::vector<bool> decisions;
    frontEnd().approvalPresenter()->present(UUID::random(), "Test Phone", "042917",
                                            [&](bool allow) { decisions.push_back(allow); });
    frontEnd().feed(row.early);
    now += 1s;
    frontEnd().feed(row.late);
    EXPECT_EQ(decisions, row.decisions);
    EXPECT_EQ(frontEnd().approvalPresenter()->shown(), row.decisions.empty());
    EXPECT_EQ(quits, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalPrompt, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase>& row) {
                             std::string name;
                             for (const char* c = row.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(TerminalFrontEndTest, PromptShowsTheWindowsTexts) {
    frontEnd();
    taken();
    frontEnd().approvalPresenter()->present(UUID::random(), "Anna's iPhone 15 Pro Max", "042917",
                                            [](bool) {});
    EXPECT_EQ(taken(),
              "\nConnection from \"Anna's iPhone 15 Pro\u2026\"\n"
              "Allow only if it matches the number on your phone\n"
              "    042 917\n"
              "Allow? [a = allow, Enter/Esc = deny]\n");
    now += 1s;
    frontEnd().feed("a");
    EXPECT_EQ(taken(), "Allowed.\n");
}

// Started with no terminal on its input (a service, `vantorel </dev/null`): nobody could answer, so
// a new phone is turned away at once and no question is left waiting.
TEST_F(TerminalFrontEndTest, WithoutATerminalToAnswerOnNewPhonesAreTurnedAwayAtOnce) {
    frontEnd(false);
    EXPECT_NE(taken().find("New phones cannot pair"), std::string::npos);
    std::vector<bool> decisions;
    frontEnd().approvalPresenter()->present(UUID::random(), "Pixel 8", "042917",
                                            [&](bool allow) { decisions.push_back(allow); });
    EXPECT_EQ(decisions, std::vector<bool>{false});
    const std::string shown = taken();
    EXPECT_NE(shown.find("Turned away \"Pixel 8\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Allow?"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("042 917"), std::string::npos) << shown;
    EXPECT_FALSE(frontEnd().approvalPresenter()->shown());
}

TEST_F(TerminalFrontEndTest, OnePromptAtATimeAndCancelOnlyItsOwn) {
    const auto presenter = frontEnd().approvalPresenter();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    std::vector<std::string> decided;
    presenter->present(first, "One", "111111",
                       [&](bool allow) { decided.push_back(allow ? "one+" : "one-"); });
    presenter->present(second, "Two", "222222",
                       [&](bool allow) { decided.push_back(allow ? "two+" : "two-"); });
    EXPECT_EQ(decided, std::vector<std::string>{"two-"});

    presenter->cancel(second);
    EXPECT_TRUE(presenter->shown());
    taken();
    presenter->cancel(first);
    EXPECT_FALSE(presenter->shown());
    EXPECT_EQ(taken(), "The phone withdrew its request.\n");
    now += 1s;
    frontEnd().feed("a");
    EXPECT_EQ(decided, std::vector<std::string>{"two-"});

    // Keys go back to the command line once the prompt has gone: that "a" is being typed there.
    frontEnd().feed("\x15q\n");
    EXPECT_EQ(quits, 1);
}

// ---- Diagnostic lines ----------------------------------------------------------------------------

TEST(TerminalLog, KeepsLinesUntilShownAndWakesOncePerBatch) {
    TerminalLog terminalLog;
    terminalLog.log("Vantorel: input through none");
    int wakes = 0;
    terminalLog.attach([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
    std::thread server([&] {
        terminalLog.log("Vantorel: device connected: Tom");
        terminalLog.log("Vantorel: device disconnected");
    });
    server.join();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(terminalLog.take(),
              (std::vector<std::string>{"Vantorel: input through none", "Vantorel: device connected: Tom",
                                        "Vantorel: device disconnected"}));
    terminalLog.log("Vantorel: input access granted");
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(terminalLog.detach(), std::vector<std::string>{"Vantorel: input access granted"});
}

}  // namespace
}  // namespace vantorel
