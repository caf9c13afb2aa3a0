#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QUrl>
#include <ostream>
#include <string>
#include <vector>

#include "ui/app_windows.hpp"
#include "ui/menu_model.hpp"
#include "ui/tray_icon.hpp"
#include "ui/window_coordinator.hpp"
#include "x11/app_model_fixture.hpp"

namespace vantorel {
namespace {

using testing::ModelFixture;
using testing::settle;
using testing::spinUntil;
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

// The menu's tail below the status lines, as it reads with the settings at their defaults.
std::vector<std::string> withTail(std::vector<std::string> head, std::vector<std::string> settings = {},
                                  std::vector<std::string> extra = {}) {
    head.push_back("---");
    head.push_back("button: Trusted Devices…");
    head.push_back("button: Connect New Device…");
    if (settings.empty()) settings = {"[ ] Launch at Login", "[x] Send Mac clipboard to iPhone"};
    head.insert(head.end(), settings.begin(), settings.end());
    head.insert(head.end(), extra.begin(), extra.end());
    head.push_back("---");
    head.push_back("button: Quit (Ctrl+Q)");
    return head;
}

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
    {"PermissionMissing", state([](MenuModel::State& s) { s.accessibilityGranted = false; }),
     withTail({"text: Starting…", "button: ⚠︎ Accessibility permission required"})},
    {"Alert", state([](MenuModel::State& s) { s.alert = "Could not save the device"; }),
     withTail({"text: Starting…", "text: ⚠︎ Could not save the device", "button: Dismiss"})},
    {"SettingsOn", state([](MenuModel::State& s) {
         s.loginItemEnabled = true;
         s.sendClipboard = false;
     }),
     withTail({"text: Starting…"}, {"[x] Launch at Login", "[ ] Send Mac clipboard to iPhone"})},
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
               "button: ⚠︎ Accessibility permission required", "text: ⚠︎ Pairing failed",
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
    EXPECT_EQ(items[8], "text: ⚠︎ " + std::string(40, 'l') + "…");
}

// The tray draws exactly what the table says, and follows the model.
class TrayIconTest : public ::testing::Test {
  protected:
    TrayIconTest()
        : windows(*fixture.model, coordinator, [] { return std::optional<std::string>("192.168.1.20"); }) {}

    std::unique_ptr<TrayIcon> makeTray() {
        return std::make_unique<TrayIcon>(
            *fixture.model, windows,
            TrayIcon::Hooks{
                .openUrl = [this](const QUrl& url) { openedUrls.push_back(url.toString().toStdString()); },
                .quit = [this] { ++quits; }});
    }

    // The drawn menu, in the table's notation.
    static std::vector<std::string> drawn(QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                out.push_back("---");
                continue;
            }
            std::string line = !action->isEnabled()    ? "text: "
                               : action->isCheckable() ? (action->isChecked() ? "[x] " : "[ ] ")
                                                       : "button: ";
            line += action->text().toStdString();
            if (!action->shortcut().isEmpty())
                line += " (" + action->shortcut().toString(QKeySequence::PortableText).toStdString() + ")";
            out.push_back(line);
        }
        return out;
    }

    static QAction* find(QMenu& menu, const char* text) {
        for (QAction* action : menu.actions())
            if (action->text() == QString::fromUtf8(text)) return action;
        ADD_FAILURE() << "no menu item " << text;
        return nullptr;
    }

    ModelFixture fixture;
    WindowCoordinator coordinator;
    AppWindows windows;
    std::vector<std::string> openedUrls;
    int quits = 0;
};

TEST_F(TrayIconTest, DrawsTheItemsAndFollowsTheModel) {
    auto tray = makeTray();
    EXPECT_EQ(drawn(tray->menu()), withTail({"text: Starting…"}));
    EXPECT_EQ(tray->shownState(), IconState::idle);

    AppModel& model = *fixture.model;
    model.setServerStatus(ServerStatus::ready(8765));
    model.setConnectedDevice("Tom & Jerry");
    model.setAlert("Could not save");
    ASSERT_TRUE(spinUntil([&] { return tray->shownState() == IconState::connected; }));
    settle();
    // "&" would otherwise be taken as a mnemonic marker and vanish.
    EXPECT_EQ(drawn(tray->menu()), withTail({"text: ● Connected: Tom && Jerry", "text: ⚠︎ Could not save",
                                             "button: Dismiss"}));

    model.setAccessibilityGranted(false);
    ASSERT_TRUE(spinUntil([&] { return tray->shownState() == IconState::warning; }));
    settle();
    EXPECT_EQ(drawn(tray->menu())[1], "button: ⚠︎ Accessibility permission required");

    tray->menu().popup(QPoint(100, 100));
    settle();
    testing::keepScreenshot(tray->menu(), "menu");
    tray->menu().hide();
}

TEST_F(TrayIconTest, ActionsChangeTheModelAndOpenWindows) {
    AppModel& model = *fixture.model;
    model.setAlert("Pairing failed");
    model.setUpdateAvailable("9.9");
    model.setUpdateURL("https://example.com/get");
    auto tray = makeTray();

    find(tray->menu(), "Dismiss")->trigger();
    EXPECT_EQ(model.alert(), std::nullopt);

    find(tray->menu(), "Send Mac clipboard to iPhone")->trigger();
    EXPECT_FALSE(model.sendClipboard());
    EXPECT_EQ(fixture.defaults.boolValue("sendMacClipboardToPhone"), false);

    find(tray->menu(), "Launch at Login")->trigger();
    EXPECT_TRUE(fixture.loginItems.enabled);
    EXPECT_TRUE(model.loginItemEnabled());

    find(tray->menu(), "Update available")->trigger();
    EXPECT_EQ(openedUrls, std::vector<std::string>{"https://example.com/get"});

    find(tray->menu(), "Quit")->trigger();
    EXPECT_EQ(quits, 1);

    settle();
    EXPECT_EQ(drawn(tray->menu()),
              withTail({"text: Starting…"}, {"[x] Launch at Login", "[ ] Send Mac clipboard to iPhone"},
                       {"button: Update available"}));

    find(tray->menu(), "Connect New Device…")->trigger();
    find(tray->menu(), "Trusted Devices…")->trigger();
    EXPECT_NE(coordinator.window("pairing"), nullptr);
    EXPECT_NE(coordinator.window("trusted"), nullptr);
    EXPECT_EQ(coordinator.count(), 2u);
}

TEST_F(TrayIconTest, AFailedLoginItemShowsWhatTheSystemSays) {
    fixture.loginItems.failWith = EACCES;
    auto tray = makeTray();
    find(tray->menu(), "Launch at Login")->trigger();
    settle();
    // The toggle springs back: the item was not registered.
    EXPECT_EQ(drawn(tray->menu()),
              withTail({"text: Starting…"}, {}, {"text: ⚠︎ Login item failed: Permission denied"}));
}

TEST_F(TrayIconTest, UpdateButtonIsInertWithoutAnHttpsURL) {
    fixture.model->setUpdateAvailable("9.9");
    fixture.model->setUpdateURL("http://example.com/get");
    auto tray = makeTray();
    find(tray->menu(), "Update available")->trigger();
    EXPECT_TRUE(openedUrls.empty());
}

TEST(TrayIcons, EveryStateHasAnIconOnAnyTheme) {
    for (const IconState state : {IconState::idle, IconState::connected, IconState::warning}) {
        const QIcon icon = TrayIcon::icon(state);
        EXPECT_FALSE(icon.pixmap(22, 22).isNull()) << TrayIcon::iconName(state);
    }
    EXPECT_STREQ(TrayIcon::iconName(IconState::warning), "dialog-warning");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
