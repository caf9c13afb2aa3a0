// The tray menu's items as a table of model states, and how its texts are shortened.

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <string>
#include <vector>

#include "integration/menu_lines.hpp"
#include "presentation/menu_model.hpp"

namespace vantorel {
namespace {

using Item = MenuModel::Item;
using Kind = MenuModel::Kind;

// One line per item, so that a whole menu compares as a list of short strings.
std::string describe(const Item& item) {
    std::string out;
    switch (item.kind) {
        case Kind::divider:
            return "---";
        case Kind::text:
            out = "text: ";
            break;
        case Kind::button:
            out = "button: ";
            break;
        case Kind::toggle:
            out = item.checked ? "[x] " : "[ ] ";
            break;
        case Kind::choice: {
            out = "choice: " + item.text.toStdString() + ":";
            for (int i = 0; i < item.choices.size(); ++i)
                out += std::string(i == 0 ? " " : " / ") + (i == item.chosen ? "(o) " : "( ) ") +
                       item.choices[i].toStdString();
            return out;
        }
    }
    out += item.text.toStdString();
    if (!item.url.isEmpty()) out += " -> " + item.url.toStdString();
    if (!item.shortcut.isEmpty()) out += " (" + item.shortcut.toStdString() + ")";
    return out;
}

std::vector<std::string> describe(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) out.push_back(describe(item));
    return out;
}

struct MenuCase {
    const char* name;
    MenuModel::State state;
    std::vector<std::string> expected;
};

void PrintTo(const MenuCase& row, std::ostream* out) {
    *out << row.name;
}

MenuModel::State state(void (*change)(MenuModel::State&)) {
    MenuModel::State s;
    change(s);
    return s;
}

using testing::withTail;

const MenuCase kMenuCases[] = {
    {"Starting", state([](MenuModel::State&) {}), withTail({"text: Starting…"})},
    {"Waiting", state([](MenuModel::State& s) { s.serverStatus = ServerStatus::ready(8765); }),
     withTail({"text: Waiting for connection"})},
    {"Connected", state([](MenuModel::State& s) {
         s.serverStatus = ServerStatus::ready(8765);
         s.connectedDevice = "Anna's iPhone";
     }),
     withTail({"text: ● Connected: Anna's iPhone"})},
    // A name left over from a phone that was connected does not show while the server is starting.
    {"ConnectedButStarting", state([](MenuModel::State& s) { s.connectedDevice = "Pixel"; }),
     withTail({"text: Starting…"})},
    {"Failed", state([](MenuModel::State& s) { s.serverStatus = ServerStatus::failed("Port in use"); }),
     withTail({"text: Error: Port in use"})},
    {"TrustedDevicesUnreadable", state([](MenuModel::State& s) {
         s.serverStatus = ServerStatus::failed("Could not load trusted devices (bad)");
         s.trustedDevicesUnreadable = true;
     }),
     withTail({"text: Error: Could not load trusted devices (bad)", "button: Set Aside Trusted Devices…"})},
    {"PermissionMissing", state([](MenuModel::State& s) { s.accessibilityGranted = false; }),
     withTail({"text: Starting…", "button: ⚠︎ Input access required"})},
    {"Alert", state([](MenuModel::State& s) { s.alert = "Could not save the device"; }),
     withTail({"text: Starting…", "text: ⚠︎ Could not save the device", "button: Dismiss"})},
    {"SettingsFlipped", state([](MenuModel::State& s) {
         s.inputPaused = true;
         s.loginItemEnabled = true;
         s.sendClipboard = false;
         s.notifyWhenPhoneConnects = false;
         s.commandKey = CommandKey::super;
     }),
     withTail({"text: Starting…"},
              {"[x] Pause Input", "[x] Launch at Login", "[ ] Send clipboard to phone",
               "[ ] Notify when a phone connects"},
              {}, testing::kCommandKeySuper)},
    // The session gives Vantorel no clipboard: a line says so in place of the switch that would do
    // nothing.
    {"ClipboardUnavailable", state([](MenuModel::State& s) { s.clipboardAvailable = false; }),
     withTail({"text: Starting…"},
              {"[ ] Pause Input", "[ ] Launch at Login", "text: ⚠︎ Clipboard unavailable in this session",
               "[x] Notify when a phone connects"})},
    // Where input goes through the portal, the Ctrl+Shift+U choice follows the Command key.
    {"UnicodeEntryOffered", state([](MenuModel::State& s) {
         s.unicodeEntryOffered = true;
         s.unicodeEntry = true;
         s.loginItemError = "Login item failed: Permission denied";
     }),
     withTail({"text: Starting…"}, {},
              {"[x] Type missing characters with Ctrl+Shift+U",
               "text: ⚠︎ Login item failed: Permission denied"})},
    {"LoginItemError",
     state([](MenuModel::State& s) { s.loginItemError = "Login item failed: Permission denied"; }),
     withTail({"text: Starting…"}, {}, {"text: ⚠︎ Login item failed: Permission denied"})},
    {"UpdateHttps", state([](MenuModel::State& s) {
         s.updateAvailable = "9.9";
         s.updateURL = "https://example.com/download";
     }),
     withTail({"text: Starting…"}, {}, {"button: Update available -> https://example.com/download"})},
    {"UpdateUpperCaseScheme", state([](MenuModel::State& s) {
         s.updateAvailable = "9.9";
         s.updateURL = "HTTPS://example.com/download";
     }),
     withTail({"text: Starting…"}, {}, {"button: Update available -> https://example.com/download"})},
    // Shown, but inert: nothing but https is ever opened.
    {"UpdateHttp", state([](MenuModel::State& s) {
         s.updateAvailable = "9.9";
         s.updateURL = "http://example.com/download";
     }),
     withTail({"text: Starting…"}, {}, {"button: Update available"})},
    {"UpdateFileScheme", state([](MenuModel::State& s) {
         s.updateAvailable = "9.9";
         s.updateURL = "file:///etc/passwd";
     }),
     withTail({"text: Starting…"}, {}, {"button: Update available"})},
    {"UpdateWithoutURL", state([](MenuModel::State& s) { s.updateAvailable = "9.9"; }),
     withTail({"text: Starting…"}, {}, {"button: Update available"})},
    {"Everything", state([](MenuModel::State& s) {
         s.serverStatus = ServerStatus::failed("Could not load this computer's key (EIO)");
         s.accessibilityGranted = false;
         s.alert = "Pairing failed";
         s.loginItemError = "Login item failed: Read-only file system";
         s.updateAvailable = "2.0";
         s.updateURL = "https://example.com/";
     }),
     withTail({"text: Error: Could not load this computer's key (EIO)",
               "button: ⚠︎ Input access required", "text: ⚠︎ Pairing failed",
               "button: Dismiss"},
              {},
              {"text: ⚠︎ Login item failed: Read-only file system",
               "button: Update available -> https://example.com/"})},
};

class MenuItemsTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuItemsTest, ItemsOrderAndTexts) {
    EXPECT_EQ(describe(MenuModel::items(GetParam().state)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(States, MenuItemsTest, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& row) {
                             return std::string(row.param.name);
                         });

QString repeat(const char* cluster, int count) {
    QString out;
    for (int i = 0; i < count; ++i) out += QString::fromUtf8(cluster);
    return out;
}

TEST(MenuShortening, CountsUserPerceivedCharacters) {
    struct Row {
        const char* name;
        QString text;
        int max;
        QString expected;
    };
    const QString family =
        QString::fromUtf8("👩‍👩‍👧‍👦");     // one character of seven code points
    const QString accented = QString::fromUtf8("e\u0301");  // e and a combining acute accent
    const Row rows[] = {
        {"empty", QString(), 24, QString()},
        {"exactly 24", repeat("a", 24), 24, repeat("a", 24)},
        {"25", repeat("a", 25), 24, repeat("a", 24) + QString::fromUtf8("…")},
        {"exactly 40", repeat("b", 40), 40, repeat("b", 40)},
        {"41", repeat("b", 41), 40, repeat("b", 40) + QString::fromUtf8("…")},
        {"24 emoji families", repeat("👩‍👩‍👧‍👦", 24), 24,
         repeat("👩‍👩‍👧‍👦", 24)},
        {"25 emoji families", repeat("👩‍👩‍👧‍👦", 25), 24,
         repeat("👩‍👩‍👧‍👦", 24) + QString::fromUtf8("…")},
        {"accents not split", repeat("a", 23) + accented + accented, 24,
         repeat("a", 23) + accented + QString::fromUtf8("…")},
        {"family not split", repeat("a", 23) + family + family, 24,
         repeat("a", 23) + family + QString::fromUtf8("…")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MenuModel::shortened(row.text, row.max).toStdString(), row.expected.toStdString())
            << row.name;
}

TEST(MenuShortening, StatusLineAndMessagesUseTheirLimits) {
    MenuModel::State s;
    s.serverStatus = ServerStatus::ready(8765);
    s.connectedDevice = std::string(25, 'n');
    EXPECT_EQ(MenuModel::statusLine(s).toStdString(), "● Connected: " + std::string(24, 'n') + "…");
    s.connectedDevice = std::string(24, 'n');
    EXPECT_EQ(MenuModel::statusLine(s).toStdString(), "● Connected: " + std::string(24, 'n'));

    s.serverStatus = ServerStatus::failed(std::string(40, 'e'));
    EXPECT_EQ(MenuModel::statusLine(s).toStdString(), "Error: " + std::string(40, 'e'));
    s.serverStatus = ServerStatus::failed(std::string(41, 'e'));
    EXPECT_EQ(MenuModel::statusLine(s).toStdString(), "Error: " + std::string(40, 'e') + "…");

    s.alert = std::string(41, 'a');
    s.loginItemError = std::string(41, 'l');
    const auto items = describe(MenuModel::items(s));
    EXPECT_EQ(items[1], "text: ⚠︎ " + std::string(40, 'a') + "…");
    EXPECT_EQ(items[11], "text: ⚠︎ " + std::string(40, 'l') + "…");  // below the settings
}

}  // namespace
}  // namespace vantorel
