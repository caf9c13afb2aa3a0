// Every window laid out in each of its states, in English and in each catalogue's language, on
// Qt's offscreen platform with the test fonts: each label's text must fit the room its layout
// gives it (its height for its width, its one line within its width), no button or drop-down may
// be narrower than its text, and nothing may reach past its window's edge. With
// VANTOREL_SCREENSHOT_DIR set, a picture of each window goes into LANGUAGE/ there.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/alert_approval_presenter.hpp"
#include "desktop/app_windows.hpp"
#include "desktop/main_window.hpp"
#include "desktop/window_coordinator.hpp"
#include "qt/translations.hpp"
#include "server/web_socket_server.hpp"
#include "shell/app_delegate.hpp"
#include "x11/app_model_fixture.hpp"

namespace vantorel {
namespace {

using testing::ModelFixture;
using testing::settle;

// Where `widget` stands within `window`.
QRect geometryIn(const QWidget& widget, const QWidget& window) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// What does not fit in `window`, one line per widget; empty when everything does.
std::vector<std::string> misfits(QWidget& window) {
    std::vector<std::string> found;
    const auto report = [&](const QWidget& widget, const QString& text, const std::string& why) {
        found.push_back(widget.objectName().toStdString() + " \"" + text.toStdString() + "\": " + why);
    };
    const auto outside = [&](const QWidget& widget) {
        return !window.rect().contains(geometryIn(widget, window));
    };
    // A message cut short ends in "…"; of the catalogue's own texts only this one does.
    const QString starting = QCoreApplication::translate("vantorel::MenuModel", "Starting\u2026");

    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
        const QString text = label->text();
        const QSize room = label->size();
        if (label->wordWrap()) {
            if (const int needed = label->heightForWidth(room.width()); needed > room.height())
                report(*label, text,
                       "needs " + std::to_string(needed) + " px of height, has " +
                           std::to_string(room.height()));
        } else if (const QSize needed = label->sizeHint();
                   needed.width() > room.width() || needed.height() > room.height()) {
            report(*label, text,
                   "needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
                       " px, has " + std::to_string(room.width()) + "x" + std::to_string(room.height()));
        }
        if (text.endsWith(QChar(0x2026)) && text != starting) report(*label, text, "cut short");
        if (outside(*label)) report(*label, text, "reaches past the window's edge");
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window)) continue;
        if (button->sizeHint().width() > button->width())
            report(*button, button->text(),
                   "needs " + std::to_string(button->sizeHint().width()) + " px of width, has " +
                       std::to_string(button->width()));
        if (outside(*button)) report(*button, button->text(), "reaches past the window's edge");
    }
    for (QComboBox* box : window.findChildren<QComboBox*>()) {
        if (!box->isVisibleTo(&window)) continue;
        if (box->sizeHint().width() > box->width())
            report(*box, box->currentText(),
                   "needs " + std::to_string(box->sizeHint().width()) + " px of width, has " +
                       std::to_string(box->width()));
        if (outside(*box)) report(*box, box->currentText(), "reaches past the window's edge");
    }
    return found;
}

struct Language {
    const char* name;       // the screenshots' folder
    const char* catalogue;  // empty: English, the code's own texts
    friend void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }
};

class WindowLayoutTest : public ::testing::TestWithParam<Language> {
  protected:
    void SetUp() override {
        const QString catalogue = QString::fromLatin1(GetParam().catalogue);
        if (!catalogue.isEmpty()) {
            ASSERT_TRUE(Translations::installFileForTesting(catalogue));
        }
        fixture.model->setMacId("0123456789abcdef");
    }
    void TearDown() override {
        Translations::uninstall();
        settle();
    }

    // Lays `window` out as shown, then checks it and keeps a picture of it as NAME.
    void expectFits(QWidget& window, const std::string& name) {
        window.show();
        settle();
        if (QLayout* layout = window.layout()) layout->activate();
        settle();
        for (const std::string& misfit : misfits(window)) ADD_FAILURE() << name << ": " << misfit;
        keep(window, name);
    }

    void expectFits(const char* id, const std::string& name) {
        QWidget* window = coordinator.window(id);
        ASSERT_NE(window, nullptr) << id;
        expectFits(*window, name);
    }

    void keep(QWidget& window, const std::string& name) {
        const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR");
        if (!dir || !*dir) return;
        const QString folder =
            QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(GetParam().name);
        QDir().mkpath(folder);
        window.grab().save(folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
    }

    ModelFixture fixture;
    WindowCoordinator coordinator;
    std::optional<std::string> address = "192.168.1.20";
    AppWindows windows{*fixture.model, coordinator, [this] { return address; }};
};

TEST_P(WindowLayoutTest, WindowWithoutATray) {
    AppModel& model = *fixture.model;
    MainWindow window(model, windows);
    model.setServerStatus(ServerStatus::starting());
    settle();
    expectFits(window, "window-starting");

    model.setServerStatus(ServerStatus::ready(8765));
    settle();
    expectFits(window, "window-waiting");

    model.setConnectedDevice("Anna's Pixel 8 Pro");
    settle();
    expectFits(window, "window-connected");

    // Everything that can go wrong at once, each message whole, on a window that was shorter.
    model.setConnectedDevice(std::nullopt);
    model.setServerStatus(ServerStatus::ready(41234, 8765));
    model.setAccessibilityGranted(false);
    model.setAlert(UserText::translate("WebSocketServer", WebSocketServer::pairingStoreFailedText));
    fixture.loginItems.failWith = EROFS;
    model.setLoginItem(true);
    model.setUpdateAvailable("9.9");
    model.setUpdateURL("https://example.com/");
    settle();
    expectFits(window, "window-troubles");

    model.setServerStatus(ServerStatus::failed(
        UserText::fillIn(UserText::translate("AppDelegate", "Could not load this computer's key (%@)"),
                         std::strerror(EROFS))));
    settle();
    expectFits(window, "window-failed");
}

TEST_P(WindowLayoutTest, SetUpSteps) {
    for (const bool portal : {false, true}) {
        fixture.reset(/*accessibilityGranted=*/false);
        AppWindows fresh(*fixture.model, coordinator);
        fresh.setInputAccessThroughPortal(portal);
        fresh.showOnboarding();
        expectFits("onboarding", portal ? "onboarding-step1-portal" : "onboarding-step1");
        fixture.model->setAccessibilityGranted(true);
        settle();
        expectFits("onboarding", "onboarding-step2");
        coordinator.close("onboarding");
        settle();
    }
}

TEST_P(WindowLayoutTest, PairingWindowInEachState) {
    AppModel& model = *fixture.model;
    model.setServerStatus(ServerStatus::starting());
    windows.showPairing();
    expectFits("pairing", "pairing-not-ready");

    model.setServerStatus(ServerStatus::ready(41234, 8765));
    settle();
    expectFits("pairing", "pairing-fallback-port");

    address.reset();
    model.setServerStatus(ServerStatus::ready(8765));
    settle();
    expectFits("pairing", "pairing-no-address");

    model.setLastPairedDevice("Anna's Pixel 8 Pro");
    settle();
    expectFits("pairing", "pairing-paired");
}

TEST_P(WindowLayoutTest, TrustedDevicesInEachState) {
    windows.showTrustedDevices();
    expectFits("trusted", "trusted-devices-none");
    coordinator.close("trusted");
    settle();

    fixture.trust->add(TrustedDevice("aaaaaaaaaaaaaaaa", "Anna's iPhone", Bytes(32, 1), 700000000.0));
    fixture.trust->add(
        TrustedDevice("bbbbbbbbbbbbbbbb", "Work phone", Bytes(32, 2), 700000000.0, 726159840.0));
    windows.showTrustedDevices();
    expectFits("trusted", "trusted-devices");

    // Deleting without a server says why, under the list.
    auto* remove = coordinator.window("trusted")->findChild<QAbstractButton*>(QStringLiteral("deleteButton"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    settle();
    expectFits("trusted", "trusted-devices-error");
}

TEST_P(WindowLayoutTest, PairingPrompt) {
    AlertApprovalPresenter prompt;
    prompt.present(UUID::random(), "Anna's Pixel 8 Pro", "042917", [](bool) {});
    settle();
    QDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("approvalPrompt")) dialog = qobject_cast<QDialog*>(widget);
    ASSERT_NE(dialog, nullptr);
    expectFits(*dialog, "approval-prompt");
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowLayoutTest,
                         ::testing::Values(Language{"en", ""}, Language{"de", ":/i18n/vantorel_de.qm"},
                                           Language{"fr", ":/i18n/vantorel_fr.qm"},
                                           Language{"es", ":/i18n/vantorel_es.qm"}),
                         [](const ::testing::TestParamInfo<Language>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    // No display: Qt's offscreen platform lays out and draws as a screen would.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // What the offscreen platform cannot do (raise a window, pass size hints on) is no news here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            qt_message_output(type, context, message);
    });
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
