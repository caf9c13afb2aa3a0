// The catalogues at work under Xvfb: the desktop's language found from LANG alone (no locale has
// to be generated for it), and a pseudo catalogue in which every text reads "⟪English⟫", so that
// any text the user is shown without going through a catalogue stands out.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/alert_approval_presenter.hpp"
#include "desktop/app_windows.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/window_coordinator.hpp"
#include "presentation/menu_model.hpp"
#include "presentation/phone_notice.hpp"
#include "qt/translations.hpp"
#include "server/web_socket_server.hpp"
#include "shell/app_delegate.hpp"
#include "shell/instance_command.hpp"
#include "terminal/terminal_front_end.hpp"
#include "vantorel/version.hpp"
#include "x11/app_model_fixture.hpp"

namespace vantorel {
namespace {

using testing::ModelFixture;
using testing::settle;

// What the user reads in `root` and its children: the title, labels, buttons and menu entries.
std::vector<QString> shownTexts(QWidget& root) {
    std::vector<QString> texts{root.windowTitle()};
    for (const auto* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root)) texts.push_back(label->text());
    for (const auto* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root)) texts.push_back(button->text());
    for (const auto* action : root.findChildren<QAction*>()) texts.push_back(action->text());
    if (auto* menu = qobject_cast<QMenu*>(&root))
        for (const auto* action : menu->actions()) texts.push_back(action->text());
    return texts;
}

// The approval prompt on screen, or null.
QDialog* shownApprovalPrompt() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("approvalPrompt") && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

// The menu's Quit, the one item with a shortcut.
const QAction* quitAction(QMenu& menu) {
    for (const QAction* action : menu.actions())
        if (!action->shortcut().isEmpty()) return action;
    return nullptr;
}

std::vector<QString> itemTexts(const std::vector<MenuModel::Item>& items) {
    std::vector<QString> texts;
    for (const auto& item : items) texts.push_back(item.text);
    return texts;
}

// What is left of `text` outside "⟪…⟫" once the names and addresses it may show are taken out:
// empty when every word came from a catalogue.
QString wordsOutsideTheCatalogue(QString text, const QStringList& data) {
    // A text the menu shortened keeps its opening mark only.
    static const QRegularExpression wrapped(QStringLiteral("⟪[^⟪⟫]*(⟫|…$)"));
    for (const auto& value : data) text.remove(value);
    for (QString before; before != text;) {
        before = text;
        text.remove(wrapped);
    }
    static const QRegularExpression letters(QStringLiteral("\\p{L}"));
    QStringList left;
    for (const auto& line : text.split(QLatin1Char('\n')))
        if (line.contains(letters)) left << line;
    return left.join(QLatin1Char('\n'));
}

class PseudoCatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Translations::installFileForTesting(VANTOREL_PSEUDO_CATALOGUE)); }
    void TearDown() override {
        Translations::uninstall();
        settle();
    }

    void expectAllTranslated(const std::vector<QString>& texts, const char* where) {
        for (const auto& text : texts) {
            EXPECT_EQ(wordsOutsideTheCatalogue(text, data).toStdString(), "")
                << where << ": " << text.toStdString();
        }
    }

    // What the texts may show besides their own words.
    // The product's name is no word to translate.
    QStringList data{"Anna's phone", "Ben's phone",      "vantorel://192.168.1.20:8765?id=0123456789abcdef",
                     "192.168.1.20", "0123456789abcdef", "vantorel://",
                     "Vantorel"};
    ModelFixture fixture;
};

TEST_F(PseudoCatalogueTest, MenuWindowsAndPromptShowOnlyCatalogueTexts) {
    AppModel& model = *fixture.model;
    // The model's messages as their producers word them.
    model.setServerStatus(
        ServerStatus::failed(UserText::translate("WebSocketServer", WebSocketServer::restartingText)));
    model.setAlert(UserText::translate("WebSocketServer", WebSocketServer::pairingStoreFailedText));
    fixture.loginItems.failWith = EACCES;
    model.setLoginItem(true);
    data << QString::fromLocal8Bit(std::strerror(EACCES));  // the system's own words
    model.setAccessibilityGranted(false);
    model.setUpdateAvailable("9.9");
    model.setUpdateURL("https://example.com/");
    settle();

    const auto state = MenuModel::State::of(model);
    expectAllTranslated(itemTexts(MenuModel::items(state)), "menu");
    expectAllTranslated(itemTexts(MenuModel::items(state, MenuModel::Messages::whole)), "whole menu");
    model.setServerStatus(ServerStatus::ready(8765));
    model.setConnectedDevice("Anna's phone");
    model.setMacId("0123456789abcdef");
    settle();
    expectAllTranslated(itemTexts(MenuModel::items(MenuModel::State::of(model))), "connected menu");

    WindowCoordinator coordinator;
    AppWindows windows(model, coordinator, [] { return std::optional<std::string>("192.168.1.20"); });
    TrayIcon tray(model, windows);
    settle();
    expectAllTranslated(shownTexts(tray.menu()), "tray menu");
    // Qt's own catalogue has no key names for this language: no "Ctrl+Q" beside a translated
    // Quit, though the shortcut still works.
    const QAction* quit = quitAction(tray.menu());
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(quit->isShortcutVisibleInContextMenu());
    EXPECT_FALSE(quit->shortcut().isEmpty());
    MainWindow main(model, windows);
    settle();
    expectAllTranslated(shownTexts(main), "window without a tray");

    fixture.trust->add(TrustedDevice("aaaaaaaaaaaaaaaa", "Anna's phone", Bytes(32, 1), 700000000.0));
    fixture.trust->add(
        TrustedDevice("bbbbbbbbbbbbbbbb", "Ben's phone", Bytes(32, 2), 700000000.0, 726248640.0));
    windows.showOnboarding();
    windows.showPairing();
    windows.showTrustedDevices();
    settle();
    for (const char* id : {"onboarding", "pairing", "trusted"}) {
        QWidget* window = coordinator.window(id);
        ASSERT_NE(window, nullptr) << id;
        expectAllTranslated(shownTexts(*window), id);
    }
    // Deleting without a server says why, through the catalogue too.
    auto* deleteButton = coordinator.window("trusted")->findChild<QAbstractButton*>();
    ASSERT_NE(deleteButton, nullptr);
    deleteButton->click();
    settle();
    expectAllTranslated(shownTexts(*coordinator.window("trusted")), "trusted after a failed delete");

    model.setAccessibilityGranted(true);
    settle();
    coordinator.close("onboarding");
    settle();
    windows.showOnboarding();  // step 2
    settle();
    expectAllTranslated(shownTexts(*coordinator.window("onboarding")), "onboarding step 2");

    AlertApprovalPresenter prompt;
    prompt.present(UUID::random(), "Anna's phone", "042917", [](bool) {});
    settle();
    QDialog* dialog = shownApprovalPrompt();
    ASSERT_NE(dialog, nullptr);
    expectAllTranslated(shownTexts(*dialog), "prompt");
}

TEST_F(PseudoCatalogueTest, TerminalNoticesAndCommandRepliesShowOnlyCatalogueTexts) {
    AppModel& model = *fixture.model;
    model.setAccessibilityGranted(false);
    model.setServerStatus(ServerStatus::ready(8765));
    model.setMacId("0123456789abcdef");
    model.setInputPaused(true);
    fixture.trust->add(TrustedDevice("aaaaaaaaaaaaaaaa", "Anna's phone", Bytes(32, 1), 700000000.0));
    std::string out;
    {
        TerminalFrontEnd terminal(
            model, TerminalFrontEnd::Options{.inputFd = -1,
                                             .interactive = false,
                                             .write = [&](std::string_view bytes) { out += bytes; },
                                             .quit = [] {},
                                             .clock = {},
                                             .pairingAddress = [] { return std::string("192.168.1.20"); }});
        settle();
        terminal.feed("h\nd\nx 7\nwhat\np\n");
        terminal.approvalPresenter()->present(UUID::random(), "Anna's phone", "042917", [](bool) {});
        terminal.feed("\n");
        settle();
    }
    data << QString::fromLatin1(kVersion) << QString::fromStdString(std::string(AppModel::inputAccessHelpUrl))
         << "Ctrl-C"
         << "Ctrl-D"
         << "Esc"
         << "Enter";
    // Whole, as the help's lines come from one text.
    expectAllTranslated({QString::fromStdString(out)}, "terminal");
    EXPECT_NE(out.find("⟪Input paused"), std::string::npos) << out;

    for (const auto kind : {PhoneAnnouncement::Kind::paired, PhoneAnnouncement::Kind::connected,
                            PhoneAnnouncement::Kind::tookOver}) {
        const auto notice = PhoneNotice::of({kind, "Anna's phone", "Ben's phone"});
        expectAllTranslated({notice.summary, notice.body}, "notification");
    }

    for (const char* word : {"pause", "resume", "quit", "pair"}) {
        const auto reply =
            InstanceCommand::answer(SingleInstance::Request{word, {}}, model,
                                    {.showPairing = [] { return std::string("⟪shown⟫"); }, .quit = [] {}});
        ASSERT_TRUE(reply) << word;
        for (const auto& line : reply->lines) expectAllTranslated({QString::fromStdString(line)}, word);
    }
    std::FILE* err = std::tmpfile();
    InstanceCommand::notRunning(err);
    std::rewind(err);
    char said[256] = {};
    (void)!std::fgets(said, sizeof said, err);
    std::fclose(err);
    expectAllTranslated({QString::fromUtf8(said).remove("vantorel: ")}, "not running");
    expectAllTranslated({QString::fromStdString(ServerUnavailable().description())}, "server unavailable");
}

TEST(Translations, GermanFollowsLangAlone) {
    ASSERT_TRUE(Translations::install().startsWith(QLatin1String("de"))) << "LANG=" << getenv("LANG");
    ModelFixture fixture;
    AppModel& model = *fixture.model;
    model.setServerStatus(ServerStatus::ready(8765));
    settle();

    const auto items = itemTexts(MenuModel::items(MenuModel::State::of(model)));
    for (const char* german :
         {"Warte auf Verbindung", "Vertrauenswürdige Geräte…", "Neues Gerät verbinden…", "Eingaben anhalten",
          "Benachrichtigen, wenn sich ein Telefon verbindet", "Beenden"})
        EXPECT_NE(std::find(items.begin(), items.end(), QString::fromUtf8(german)), items.end()) << german;

    // The menu's shortening rules hold for the translated texts: the name is cut, not the words.
    model.setConnectedDevice(std::string(25, 'n'));
    model.setServerStatus(ServerStatus::failed(UserText::fillIn(
        UserText::translate("AppDelegate", "Could not load this computer's key (%@)"), "status(-13)")));
    settle();
    EXPECT_EQ(MenuModel::statusLine(MenuModel::State::of(model)).toStdString(),
              "Fehler: Der Schlüssel dieses Computers konnte ni…");
    model.setServerStatus(ServerStatus::ready(8765));
    settle();
    EXPECT_EQ(MenuModel::statusLine(MenuModel::State::of(model)).toStdString(),
              "● Verbunden: " + std::string(24, 'n') + "…");

    AlertApprovalPresenter prompt;
    prompt.present(UUID::random(), "Pixel", "042917", [](bool) {});
    settle();
    QDialog* dialog = shownApprovalPrompt();
    ASSERT_NE(dialog, nullptr);
    const auto texts = shownTexts(*dialog);
    for (const char* german : {"Verbindung von „Pixel“", "Erlauben", "Ablehnen",
                               "Nur erlauben, wenn die Zahl mit der auf Ihrem Telefon übereinstimmt"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromUtf8(german)), texts.end()) << german;

    // The menu names keys as the desktop does, with Qt's own German ("Strg+Q"), or not at all.
    WindowCoordinator coordinator;
    AppWindows windows(model, coordinator);
    TrayIcon tray(model, windows);
    settle();
    // Opening the menu draws it anew: its actions are looked up after.
    model.setConnectedDevice("Annas Pixel");
    settle();
    tray.menu().popup(QPoint(100, 100));
    settle();
    testing::keepScreenshot(tray.menu(), "de/menu");
    tray.menu().hide();
    const QAction* quit = quitAction(tray.menu());
    ASSERT_NE(quit, nullptr);
    if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm"))) {
        EXPECT_TRUE(Translations::keyNamesInLanguage());
        EXPECT_TRUE(quit->isShortcutVisibleInContextMenu());
        EXPECT_EQ(quit->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+Q"));
    } else {
        EXPECT_FALSE(quit->isShortcutVisibleInContextMenu()) << "Qt's German catalogue is not installed";
    }

    EXPECT_EQ(ServerUnavailable().description(), "Der Server läuft nicht");
    Translations::uninstall();
    EXPECT_EQ(ServerUnavailable().description(), "The server is not running");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    // The desktop's language as a bare session sets it, with no locale generated for it.
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
