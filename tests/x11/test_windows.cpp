#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <string>

#include "desktop/app_windows.hpp"
#include "desktop/onboarding_window.hpp"
#include "desktop/pairing_window.hpp"
#include "desktop/qr_view.hpp"
#include "desktop/trusted_devices_window.hpp"
#include "desktop/window_coordinator.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/pairing_address.hpp"
#include "x11/app_model_fixture.hpp"

namespace vantorel {
namespace {

using testing::ModelFixture;
using testing::settle;
using testing::spinUntil;

QString labelText(QWidget* window, const char* name) {
    if (!window) return QStringLiteral("<no window>");
    const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QStringLiteral("<hidden>");
}

QPushButton* button(QWidget* window, const char* name) {
    return window ? window->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

// What a scanner reads from a grab of the window.
std::string scan(QWidget& window) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("window.png"));
    EXPECT_TRUE(window.grab().save(path));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    EXPECT_TRUE(zbar.waitForFinished(10000));
    std::string text = zbar.readAllStandardOutput().toStdString();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(WindowCoordinator, KeepsOneWindowPerIdentifier) {
    WindowCoordinator coordinator;
    int built = 0;
    const auto make = [&] {
        ++built;
        auto* view = new QLabel(QStringLiteral("content"));
        view->setFixedSize(300, 120);
        return view;
    };

    coordinator.show("one", QStringLiteral("First"), make);
    QPointer<QWidget> first = coordinator.window("one");
    ASSERT_TRUE(first);
    coordinator.show("one", QStringLiteral("Again"), make);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(coordinator.window("one"), first.data());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("First"));
    EXPECT_TRUE(first->isVisible());
    // Sized by its content and not resizable by hand; no minimise button.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());
    EXPECT_EQ(first->size(), QSize(300, 120));
    EXPECT_FALSE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(first->windowFlags() & Qt::WindowCloseButtonHint);

    coordinator.show("two", QStringLiteral("Second"), make);
    EXPECT_EQ(coordinator.count(), 2u);

    // Closing by hand forgets the window; the next request builds a fresh one.
    first->close();
    EXPECT_EQ(coordinator.window("one"), nullptr);
    settle();
    EXPECT_FALSE(first) << "a closed window is released";
    coordinator.show("one", QStringLiteral("First"), make);
    EXPECT_EQ(built, 3);
    EXPECT_NE(coordinator.window("one"), nullptr);

    coordinator.close("two");
    coordinator.close("unknown");
    EXPECT_EQ(coordinator.count(), 1u);
}

class WindowsTest : public ::testing::Test {
  protected:
    WindowsTest() : windows(*fixture.model, coordinator, [this] { return address; }) {}

    ModelFixture fixture;
    WindowCoordinator coordinator;
    std::optional<std::string> address = "192.168.1.20";
    AppWindows windows;
};

TEST_F(WindowsTest, PairingWindowSwitchesToTheCodeWhenTheServerIsReady) {
    windows.showPairing();
    QWidget* window = coordinator.window("pairing");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Connect New Device"));
    EXPECT_EQ(window->width(), 360);
    EXPECT_EQ(labelText(window, "messageLabel"), QStringLiteral("The server is not ready"));
    EXPECT_EQ(window->findChild<QrView*>(), nullptr);
    testing::keepScreenshot(*window, "pairing-not-ready");

    fixture.model->setMacId("0123456789abcdef");
    fixture.model->setServerStatus(ServerStatus::ready(8765));
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QrView*>() != nullptr; }));
    settle();
    EXPECT_EQ(labelText(window, "messageLabel"), QStringLiteral("<hidden>"));
    EXPECT_EQ(labelText(window, "hintLabel"), QStringLiteral("Scan with the Vantorel phone app"));
    EXPECT_EQ(labelText(window, "addressLabel"), QStringLiteral("192.168.1.20:8765"));
    EXPECT_EQ(window->width(), 360);

    // Whole pixels per module, as large as fits the target size.
    const QImage& code = window->findChild<QrView*>()->image();
    const int modules = QrView::render(pairingURL("192.168.1.20", 8765, "0123456789abcdef"), 1).width();
    EXPECT_EQ(code.width(), (QrView::targetSize / modules) * modules);

    EXPECT_EQ(scan(*window), "vantorel://192.168.1.20:8765?id=0123456789abcdef");
    testing::keepScreenshot(*window, "pairing");

    // The computer moves to another network, with nothing else changing: the code follows.
    address = "10.0.0.7";
    ASSERT_TRUE(spinUntil([&] { return labelText(window, "addressLabel") == "10.0.0.7:8765"; }));
    settle();
    EXPECT_EQ(scan(*window), "vantorel://10.0.0.7:8765?id=0123456789abcdef");

    // The address goes: the window says so.
    address.reset();
    const bool gone =
        spinUntil([&] { return labelText(window, "messageLabel").startsWith("No network address found\n"); });
    ASSERT_TRUE(gone) << labelText(window, "messageLabel").toStdString();
    EXPECT_EQ(window->findChild<QrView*>(), nullptr);
}

TEST_F(WindowsTest, PairingWindowSaysWhoPairedAndCloses) {
    fixture.model->setMacId("0123456789abcdef");
    fixture.model->setServerStatus(ServerStatus::ready(8765));
    // A phone that paired before the window opened is no news to it.
    fixture.model->setLastPairedDevice("Earlier Phone");
    windows.showPairing();
    QWidget* window = coordinator.window("pairing");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QrView*>() != nullptr; }));

    fixture.model->setLastPairedDevice("Anna's Pixel");
    ASSERT_TRUE(spinUntil([&] { return labelText(window, "messageLabel") == "Paired with Anna's Pixel"; }));
    EXPECT_EQ(window->findChild<QrView*>(), nullptr);
    EXPECT_NE(coordinator.window("pairing"), nullptr) << "closed before the user could read it";
    ASSERT_TRUE(spinUntil([&] { return coordinator.window("pairing") == nullptr; }))
        << "still open after the pairing";
}

TEST_F(WindowsTest, OnboardingMovesOnWhenThePermissionArrives) {
    fixture.reset(/*accessibilityGranted=*/false);
    AppWindows fresh(*fixture.model, coordinator);
    fresh.showOnboardingIfFirstLaunch();
    QWidget* window = coordinator.window("onboarding");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Set Up Vantorel"));
    EXPECT_EQ(window->width(), 400);
    EXPECT_EQ(fixture.defaults.boolValue("didShowOnboarding"), true);
    EXPECT_EQ(labelText(window, "titleLabel"), QStringLiteral("Step 1: Allow input access"));
    EXPECT_EQ(labelText(window, "needLabel"), QStringLiteral("Needed to move the pointer and type"));
    EXPECT_EQ(labelText(window, "captionLabel"), QStringLiteral("Continues automatically once allowed"));
    EXPECT_EQ(labelText(window, "scanLabel"), QStringLiteral("<hidden>"));
    QPushButton* open = button(window, "grantButton");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isDefault());
    EXPECT_EQ(open->text(), QStringLiteral("How to Allow Input Access"));
    QPointer<QLabel> title = window->findChild<QLabel*>(QStringLiteral("titleLabel"));
    const QPoint place = window->pos();
    testing::keepScreenshot(*window, "onboarding-step1");

    open->click();
    EXPECT_EQ(fixture.opened, std::vector<std::string>{std::string(AppModel::inputAccessHelpUrl)});

    fixture.model->setAccessibilityGranted(true);
    ASSERT_TRUE(
        spinUntil([&] { return labelText(window, "titleLabel") == "Step 2: Open the Vantorel phone app"; }));
    settle();
    EXPECT_EQ(labelText(window, "scanLabel"), QStringLiteral("Scan to get the Vantorel app for iPhone"));
    EXPECT_EQ(labelText(window, "needLabel"), QStringLiteral("<hidden>"));
    // The same window and title, in the same place: moved on in place, not rebuilt.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("titleLabel")), title.data());
    EXPECT_EQ(window->pos(), place);
    EXPECT_EQ(scan(*window), OnboardingWindow::phoneAppURL);
    testing::keepScreenshot(*window, "onboarding-step2");

    // Losing the permission again does not go back.
    fixture.model->setAccessibilityGranted(false);
    settle();
    EXPECT_EQ(labelText(window, "titleLabel"), QStringLiteral("Step 2: Open the Vantorel phone app"));

    QPushButton* done = button(window, "doneButton");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    done->click();
    EXPECT_EQ(coordinator.window("onboarding"), nullptr);

    // Only ever once by itself; the menu still opens it, at step 2 while the permission is there.
    settle();
    fresh.showOnboardingIfFirstLaunch();
    EXPECT_EQ(coordinator.window("onboarding"), nullptr);
    fixture.model->setAccessibilityGranted(true);
    fresh.showOnboarding();
    EXPECT_EQ(labelText(coordinator.window("onboarding"), "titleLabel"),
              QStringLiteral("Step 2: Open the Vantorel phone app"));
}

TEST_F(WindowsTest, TrustedDevicesListAndDelete) {
    fixture.trust->add(
        TrustedDevice("aaaaaaaaaaaaaaaa", "  Anna's\x07   iPhone ", Bytes(32, 1), 700000000.0));
    fixture.trust->add(
        TrustedDevice("bbbbbbbbbbbbbbbb", "Work phone", Bytes(32, 2), 700000000.0, 726159840.0));
    bool failing = true;
    fixture.model->setRevokeDevice([&](const std::string& id) {
        if (failing) throw KeychainError::status(-13);
        fixture.trust->remove(id);
    });

    windows.showTrustedDevices();
    QWidget* window = coordinator.window("trusted");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trusted Devices"));
    EXPECT_EQ(window->width(), 400);
    auto* view = window->findChild<TrustedDevicesWindow*>();
    ASSERT_NE(view, nullptr);
    QWidget* anna = window->findChild<QWidget*>(QStringLiteral("device:aaaaaaaaaaaaaaaa"));
    QWidget* work = window->findChild<QWidget*>(QStringLiteral("device:bbbbbbbbbbbbbbbb"));
    ASSERT_TRUE(anna && work);
    EXPECT_EQ(labelText(anna, "nameLabel"), QStringLiteral("Anna's iPhone"));
    EXPECT_EQ(labelText(anna, "lastSeenLabel"), QStringLiteral("Never connected"));
    EXPECT_TRUE(labelText(work, "lastSeenLabel").startsWith(QStringLiteral("Last connected: ")));
    testing::keepScreenshot(*window, "trusted-devices");

    // A failing revoke is reported in the window, and the list is read again.
    fixture.trust->add(TrustedDevice("cccccccccccccccc", "Added meanwhile", Bytes(32, 3), 700000001.0));
    button(anna, "deleteButton")->click();
    ASSERT_TRUE(spinUntil([&] { return view->error().has_value(); }));
    settle();
    EXPECT_EQ(view->error(), QStringLiteral("Could not delete: Permission denied"));
    EXPECT_EQ(labelText(window, "errorLabel"), QStringLiteral("⚠︎ Could not delete: Permission denied"));
    EXPECT_EQ(view->devices().size(), 3u);

    failing = false;
    view->remove("aaaaaaaaaaaaaaaa");
    settle();
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(labelText(window, "errorLabel"), QStringLiteral("<hidden>"));
    EXPECT_EQ(view->devices().size(), 2u);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("device:aaaaaaaaaaaaaaaa")), nullptr);

    // Without a server nothing can be deleted, and the window says so.
    fixture.model->setRevokeDevice({});
    view->remove("bbbbbbbbbbbbbbbb");
    EXPECT_EQ(view->error(), QStringLiteral("Could not delete: The server is not running"));
    EXPECT_EQ(view->devices().size(), 2u);

    fixture.trust->remove("bbbbbbbbbbbbbbbb");
    fixture.trust->remove("cccccccccccccccc");
    fixture.model->setRevokeDevice([](const std::string&) {});
    view->remove("none");
    settle();
    EXPECT_EQ(labelText(window, "emptyLabel"), QStringLiteral("No trusted devices"));
}

TEST_F(WindowsTest, LongErrorsAreCut) {
    fixture.trust->add(TrustedDevice("aaaaaaaaaaaaaaaa", "Phone", Bytes(32, 1), 700000000.0));
    fixture.model->setRevokeDevice(
        [](const std::string&) { throw std::runtime_error(std::string(60, 'x')); });
    windows.showTrustedDevices();
    auto* view = coordinator.window("trusted")->findChild<TrustedDevicesWindow*>();
    view->remove("aaaaaaaaaaaaaaaa");
    settle();
    // "Could not delete: " is 18 characters, so 32 of the cause fit in 50.
    EXPECT_EQ(labelText(coordinator.window("trusted"), "errorLabel").toStdString(),
              "⚠︎ Could not delete: " + std::string(32, 'x') + "…");
    EXPECT_EQ(coordinator.window("trusted")->findChild<QLabel*>("errorLabel")->toolTip().toStdString(),
              "Could not delete: " + std::string(60, 'x'));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    // Dates in the expectations are in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
