#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app_windows.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/window_coordinator.hpp"
#include "integration/menu_lines.hpp"
#include "x11/app_model_fixture.hpp"

namespace vantorel {
namespace {

using testing::ModelFixture;
using testing::settle;
using testing::spinUntil;

using testing::withTail;

// The tray draws exactly what the menu model says (tests/integration/test_menu_model.cpp), and
// follows the model.
class TrayIconTest : public ::testing::Test {
  protected:
    TrayIconTest()
        : windows(*fixture.model, coordinator, [] { return std::optional<std::string>("192.168.1.20"); }) {}

    std::unique_ptr<TrayIcon> makeTray() {
        return std::make_unique<TrayIcon>(
            *fixture.model, windows,
            TrayIcon::Hooks{
                .openUrl = [this](const QUrl& url) { openedUrls.push_back(url.toString().toStdString()); },
                .quit = [this] { ++quits; },
                .confirmSetAside = {}});
    }

    // The drawn menu, in the table's notation.
    static std::vector<std::string> drawn(QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                out.push_back("---");
                continue;
            }
            if (QMenu* submenu = action->menu()) {
                std::string line = "choice: " + action->text().toStdString() + ":";
                for (QAction* option : submenu->actions())
                    line += std::string(line.back() == ':' ? " " : " / ") +
                            (option->isChecked() ? "(o) " : "( ) ") + option->text().toStdString();
                out.push_back(line);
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
    // Pointing at the icon tells what the menu's first line says.
    EXPECT_EQ(tray->trayIcon().toolTip(), QStringLiteral("Vantorel: Starting…"));

    AppModel& model = *fixture.model;
    model.setServerStatus(ServerStatus::ready(8765));
    settle();
    EXPECT_EQ(tray->trayIcon().toolTip(), QStringLiteral("Vantorel: Waiting for connection"));
    // The README's picture of the menu, waiting for a phone.
    tray->menu().popup(QPoint(100, 100));
    settle();
    testing::keepScreenshot(tray->menu(), "menu");
    tray->menu().hide();

    model.setConnectedDevice("Tom & Jerry");
    model.setAlert("Could not save");
    ASSERT_TRUE(spinUntil([&] { return tray->shownState() == IconState::connected; }));
    settle();
    // "&" would otherwise be taken as a mnemonic marker and vanish.
    EXPECT_EQ(drawn(tray->menu()), withTail({"text: ● Connected: Tom && Jerry", "text: ⚠︎ Could not save",
                                             "button: Dismiss"}));
    EXPECT_EQ(tray->trayIcon().toolTip(), QStringLiteral("Vantorel: ● Connected: Tom & Jerry"));

    model.setAccessibilityGranted(false);
    ASSERT_TRUE(spinUntil([&] { return tray->shownState() == IconState::warning; }));
    settle();
    EXPECT_EQ(drawn(tray->menu())[1], "button: ⚠︎ Input access required");
}

TEST_F(TrayIconTest, ActionsChangeTheModelAndOpenWindows) {
    AppModel& model = *fixture.model;
    model.setAlert("Pairing failed");
    model.setUpdateAvailable("9.9");
    model.setUpdateURL("https://example.com/get");
    auto tray = makeTray();

    find(tray->menu(), "Dismiss")->trigger();
    EXPECT_EQ(model.alert(), std::nullopt);

    find(tray->menu(), "Send clipboard to phone")->trigger();
    EXPECT_FALSE(model.sendClipboard());
    EXPECT_EQ(fixture.defaults.boolValue("sendMacClipboardToPhone"), false);

    find(tray->menu(), "Launch at Login")->trigger();
    EXPECT_TRUE(fixture.loginItems.enabled);
    EXPECT_TRUE(model.loginItemEnabled());

    find(tray->menu(), "Pause Input")->trigger();
    EXPECT_TRUE(model.inputPaused());
    find(tray->menu(), "Notify when a phone connects")->trigger();
    EXPECT_FALSE(model.notifyWhenPhoneConnects());
    EXPECT_EQ(fixture.defaults.boolValue("notifyWhenPhoneConnects"), false);

    // The Command key: Super one click away in its submenu, stored at once, and back.
    QMenu* commandKey = find(tray->menu(), "Command key")->menu();
    ASSERT_NE(commandKey, nullptr);
    find(*commandKey, "Super")->trigger();
    EXPECT_EQ(model.commandKey(), CommandKey::super);
    EXPECT_EQ(fixture.defaults.boolValue("commandKeyIsSuper"), true);
    settle();
    const auto withSuper = drawn(tray->menu());
    EXPECT_NE(std::find(withSuper.begin(), withSuper.end(), testing::kCommandKeySuper), withSuper.end());
    find(*find(tray->menu(), "Command key")->menu(), "Ctrl (like Linux shortcuts)")->trigger();
    EXPECT_EQ(model.commandKey(), CommandKey::ctrl);
    EXPECT_EQ(fixture.defaults.boolValue("commandKeyIsSuper"), false);

    find(tray->menu(), "Update available")->trigger();
    EXPECT_EQ(openedUrls, std::vector<std::string>{"https://example.com/get"});

    find(tray->menu(), "Quit")->trigger();
    EXPECT_EQ(quits, 1);

    settle();
    EXPECT_EQ(drawn(tray->menu()),
              withTail({"text: Starting…"},
                       {"[x] Pause Input", "[x] Launch at Login", "[ ] Send clipboard to phone",
                        "[ ] Notify when a phone connects"},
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
// What a window's widgets are painted, counted from when it is made.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget& window) {
        window.installEventFilter(this);
        for (QWidget* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
    }
    std::map<QObject*, int> painted;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++painted[watched];
        return false;
    }
};

// A phone's visits change the status line and nothing else: every widget stays as it was made,
// only the status line is painted again (with the window's background behind it), and the window
// keeps its place and size. Items that come and go (an alert) are added and taken away in place.
TEST_F(TrayIconTest, TheWindowWithoutATrayUpdatesInPlace) {
    fixture.model->setServerStatus(ServerStatus::ready(8765));
    MainWindow window(*fixture.model, windows);
    window.showQuietly();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    settle();
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    QPointer<QLabel> status;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Waiting for connection")) status = label;
    ASSERT_TRUE(status);
    const QRect place = window.geometry();
    PaintCounter counter(window);

    for (int visit = 0; visit < 3; ++visit) {
        fixture.model->setConnectedDevice("Anna's iPhone");
        ASSERT_TRUE(
            spinUntil([&] { return window.drawnItems().front().text.startsWith(QStringLiteral("●")); }));
        settle();
        ASSERT_TRUE(status) << "the status line's widget was made anew";
        EXPECT_EQ(status->text(), QStringLiteral("● Connected: Anna's iPhone"));
        fixture.model->setConnectedDevice(std::nullopt);
        ASSERT_TRUE(
            spinUntil([&] { return !window.drawnItems().front().text.startsWith(QStringLiteral("●")); }));
        settle();
        ASSERT_TRUE(status) << "the status line's widget was made anew";
    }
    EXPECT_EQ(window.findChildren<QWidget*>(), widgets) << "widgets were made anew";
    EXPECT_EQ(window.geometry(), place);
    EXPECT_GE(counter.painted[status], 3);
    for (const auto& [widget, times] : counter.painted) {
        EXPECT_TRUE(widget == status || widget == &window)
            << widget->metaObject()->className() << " " << qobject_cast<QWidget*>(widget)->geometry().y()
            << " painted " << times << " times";
    }

    // An alert adds its two rows between the others; dismissing it takes them away again. The
    // rest keep their widgets.
    fixture.model->setAlert("Could not save pairing. Please try again.");
    ASSERT_TRUE(spinUntil([&] { return window.findChildren<QWidget*>().size() == widgets.size() + 2; }));
    settle();
    for (QWidget* widget : widgets) EXPECT_TRUE(window.findChildren<QWidget*>().contains(widget));
    EXPECT_EQ(window.drawnItems(),
              MenuModel::items(MenuModel::State::of(*fixture.model), MenuModel::Messages::whole));
    EXPECT_EQ(window.geometry().topLeft(), place.topLeft());
    fixture.model->setAlert(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return window.findChildren<QWidget*>().size() == widgets.size(); }));
    settle();
    EXPECT_EQ(window.findChildren<QWidget*>(), widgets);
    EXPECT_EQ(window.geometry(), place);
}

TEST(TrayIcons, EveryStateHasAnIconOnAnyTheme) {
    for (const IconState state : {IconState::idle, IconState::connected, IconState::warning}) {
        const QIcon icon = TrayIcon::icon(state);
        EXPECT_FALSE(icon.pixmap(22, 22).isNull()) << TrayIcon::iconName(state);
    }
    EXPECT_STREQ(TrayIcon::iconName(IconState::warning), "dialog-warning");
}

TEST(TrayIcons, OneColourIconsWhereTheDesktopAsksForThem) {
    const std::pair<const char*, bool> desktops[] = {
        {"GNOME", true},        {"ubuntu:GNOME", true}, {"KDE", true},
        {"Budgie:GNOME", true}, {"XFCE", false},        {"X-Cinnamon", false},
        {"MATE", false},        {"LXQt", false},        {"", false},
    };
    for (const auto& [desktop, symbolic] : desktops)
        EXPECT_EQ(TrayIcon::wantsSymbolicIcons(QString::fromLatin1(desktop)), symbolic) << desktop;

    const QString theme = QIcon::themeName();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    // A theme with the one-colour device icons: its own are taken, by name.
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::hasThemeIcon(QStringLiteral("video-display-symbolic"))) {
        EXPECT_EQ(TrayIcon::panelIcon(IconState::idle, true).name(),
                  QStringLiteral("video-display-symbolic"));
    }

    // Only hicolor, with Vantorel's icons installed in it as the package does: Vantorel's, by name.
    QTemporaryDir icons;
    ASSERT_TRUE(icons.isValid());
    const QString apps = icons.filePath(QStringLiteral("hicolor/symbolic/apps"));
    ASSERT_TRUE(QDir().mkpath(apps));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/icons/hicolor/index.theme"),
                            icons.filePath(QStringLiteral("hicolor/index.theme"))));
    (void)TrayIcon::icon(IconState::idle);  // registers the bundled files, the same as the package's
    for (const char* name : {"vantorel-symbolic", "vantorel-connected-symbolic", "vantorel-warning-symbolic"})
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(":/icons/") + name + ".svg", apps + QLatin1Char('/') + name + ".svg"));
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(TrayIcon::panelIcon(IconState::warning, true).name(),
              QStringLiteral("vantorel-warning-symbolic"));

    // Nothing installed: the bundled copy, drawn in a grey that reads on light and dark panels.
    QIcon::setThemeSearchPaths({});
    for (const IconState state : {IconState::idle, IconState::connected, IconState::warning}) {
        const QImage drawn = TrayIcon::panelIcon(state, true).pixmap(16, 16).toImage();
        ASSERT_FALSE(drawn.isNull());
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (const QColor pixel = drawn.pixelColor(x, y); pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_NEAR(pixel.lightness(), 190, 8)
                        << TrayIcon::iconName(state) << " at " << x << "," << y;
                }
        EXPECT_GT(opaque, 20) << TrayIcon::iconName(state);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);
}

// With VANTOREL_SCREENSHOT_DIR set: Vantorel's own icons, in colour and in one colour, on a light
// and a dark panel, twice their size, to look at.
TEST(TrayIcons, PictureOnLightAndDarkPanels) {
    const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VANTOREL_SCREENSHOT_DIR is not set";
    (void)TrayIcon::icon(IconState::idle);  // registers the bundled files
    const QStringList files{"tray-idle",
                            "tray-connected",
                            "tray-warning",
                            "vantorel-symbolic",
                            "vantorel-connected-symbolic",
                            "vantorel-warning-symbolic"};
    constexpr int size = 44;
    QImage picture(files.size() * (size + 16) + 16, 2 * (size + 16), QImage::Format_ARGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, picture.width(), size + 16, QColor(0xf6, 0xf5, 0xf4));
    painter.fillRect(0, size + 16, picture.width(), size + 16, QColor(0x24, 0x1f, 0x31));
    for (int row = 0; row < 2; ++row)
        for (int at = 0; at < files.size(); ++at)
            painter.drawPixmap(
                16 + at * (size + 16), 8 + row * (size + 16),
                QIcon(QStringLiteral(":/icons/") + files[at] + QStringLiteral(".svg")).pixmap(size, size));
    painter.end();
    EXPECT_TRUE(picture.save(QString::fromLocal8Bit(dir) + QStringLiteral("/panel-icons.png")));
}

// Where the desktop has no tray, the window shows the same items, each message whole, follows
// the model, and acts as the menu does.
TEST_F(TrayIconTest, TheWindowWithoutATrayHasTheMenusItems) {
    MainWindow window(*fixture.model, windows,
                      {.openUrl = {}, .quit = [this] { ++quits; }, .confirmSetAside = {}});
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantorel"));
    const auto menuItems = MenuModel::items(MenuModel::State::of(*fixture.model));
    EXPECT_EQ(window.drawnItems(), menuItems);

    const std::string cause =
        "Could not load this computer's key (Permission denied: a long path to the file)";
    fixture.model->setServerStatus(ServerStatus::failed(cause));
    ASSERT_TRUE(
        spinUntil([&] { return window.drawnItems().front().text.toStdString() == "Error: " + cause; }));
    std::vector<std::string> labels;
    for (QLabel* label : window.findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Error: " + cause), labels.end()) << "not drawn whole";

    QCheckBox* clipboard = nullptr;
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Send clipboard to phone")) clipboard = box;
    ASSERT_NE(clipboard, nullptr);
    clipboard->click();
    EXPECT_FALSE(fixture.model->sendClipboard());

    // The Command key, as a list of its two choices: choosing Super stores it.
    const auto boxes = window.findChildren<QComboBox*>();
    ASSERT_EQ(boxes.size(), 1);
    QComboBox* commandKey = boxes.front();
    ASSERT_EQ(commandKey->count(), 2);
    EXPECT_EQ(commandKey->itemText(0), QStringLiteral("Ctrl (like Linux shortcuts)"));
    EXPECT_EQ(commandKey->currentIndex(), 0);
    commandKey->setCurrentIndex(1);
    emit commandKey->activated(1);  // as a click on the choice gives it
    EXPECT_EQ(fixture.model->commandKey(), CommandKey::super);
    EXPECT_EQ(fixture.defaults.boolValue("commandKeyIsSuper"), true);
    ASSERT_TRUE(spinUntil([&] {
        const auto redrawn = window.findChildren<QComboBox*>();
        return redrawn.size() == 1 && redrawn.front()->currentIndex() == 1;
    }));

    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Connect New Device\u2026")) button->click();
    EXPECT_NE(coordinator.window("pairing"), nullptr);

    // Closing only hides it; showing it again brings it back.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(quits, 0);
    window.present();
    EXPECT_TRUE(spinUntil([&] { return window.isVisible(); }));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
