// The running application in this process, with its real parts: the Qt event loop as the main
// thread, the pairing prompt, XTest input, the X clipboard, the settings and keychain files in
// private folders. A phone-side client talks to it over 127.0.0.1 from a thread of its own.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <algorithm>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/desktop_application.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray_icon.hpp"
#include "phone/phone_client.hpp"
#include "platform/system_log.hpp"
#include "presentation/approval_prompt.hpp"
#include "shell/app_delegate.hpp"
#include "x11/approval_prompt_probe.hpp"
#include "x11/fake_notification_service.hpp"
#include "x11/test_application_support.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::freeLocalPort;
using testing::UserFolders;
using testing::XPointer;

// The test binary runs itself with this argument to play another application that owns the
// clipboard (see main below).
constexpr const char* kOwnClipboardArgument = "--own-clipboard-for-test";

bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void spin(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

// Runs `work` on another thread while the event loop keeps going, and returns its result: the
// phone blocks, the application needs its main thread to answer.
template <class F>
auto beside(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    spinUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, 30000);
    return future.get();
}

// Runs a command to its end while the event loop keeps going (xclip -o asks us for our clipboard).
QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted(3000)) << program.toStdString();
    if (!input.isNull()) process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
    return process.readAllStandardOutput();
}

// Another application copies `text`.
void copyElsewhere(const QByteArray& text) {
    run(QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, text);
}

QByteArray clipboardAsOthersSeeIt() {
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

using testing::shownPrompt;

void click(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void pressReturn(QDialog* prompt) {
    QWidget* target = prompt->focusWidget() ? prompt->focusWidget() : prompt;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override { folders.skipOnboarding(); }

    void TearDown() override {
        phone.reset();
        if (app) app->terminate();
        app.reset();
        // Windows closed by the application are deleted later.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The application, launched; ready to serve unless `expectServer` is false.
    void start(std::uint16_t port = 0, bool expectServer = true) {
        app = std::make_unique<DesktopApplication>(DesktopApplication::Options{
            .port = port, .log = &log, .updateManifestURL = "https://127.0.0.1:1/version.json"});
        app->launch();
        if (expectServer) {
            ASSERT_TRUE(spinUntil([&] { return app->model().serverStatus().isReady(); }));
            ASSERT_TRUE(app->model().macId());
        }
    }

    std::uint16_t port() { return *app->model().serverStatus().port(); }

    // A trusted phone, connected and in control.
    void resumePhone() {
        phone = std::make_unique<PhoneClient>();
        const auto got = beside([this, port = port(), macId = *app->model().macId()] {
            phone->connect("127.0.0.1", port);
            phone->expectMacId(macId);
            if (phone->resume(phoneKey, "Test Phone") != PhoneClient::HandshakeResult::confirmed)
                return MacMessage::error("refused");
            return phone->receive();
        });
        ASSERT_TRUE(got.is<MacMessage::Connected>());
        ASSERT_TRUE(spinUntil([&] { return app->model().connectedDevice() == "Test Phone"; }));
    }

    std::optional<MacMessage> nextWithin(std::chrono::milliseconds wait) {
        return beside([this, wait] { return phone->tryReceive(wait); });
    }

    UserFolders folders;
    RecordingSystemLog log;
    // Before the application, which asks it what it reads at once.
    testing::FakeNotificationService notifications;
    std::unique_ptr<DesktopApplication> app;
    std::unique_ptr<PhoneClient> phone;
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
};

// The phone's side of a pairing, on its own thread: the code once it is known, then the answers.
struct PairingPhone {
    std::promise<std::string> sas;
    std::future<std::vector<MacMessage>> answers;

    PairingPhone(PhoneClient& client, const X25519PrivateKey& key, std::uint16_t port, std::string macId,
                 int messages) {
        answers = std::async(std::launch::async, [this, &client, &key, port, macId, messages] {
            client.connect("127.0.0.1", port);
            client.expectMacId(macId);
            const auto result = client.pair(key, "Pixel Test");
            sas.set_value(result == PhoneClient::HandshakeResult::confirmed ? client.sas() : std::string());
            std::vector<MacMessage> got;
            for (int i = 0; i < messages; ++i) got.push_back(client.receive(10s));
            return got;
        });
    }

    std::vector<MacMessage> wait() {
        spinUntil([&] { return answers.wait_for(0ms) == std::future_status::ready; }, 15000);
        return answers.get();
    }
};

TEST_F(ApplicationTest, PairingIsAllowedOnlyAfterTheFirstSecondAndThePhoneTakesControl) {
    start();
    phone = std::make_unique<PhoneClient>();
    PairingPhone pairing(*phone, phoneKey, port(), *app->model().macId(), 2);
    auto sas = pairing.sas.get_future();

    QDialog* prompt = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (prompt = shownPrompt()) != nullptr; }));
    QElapsedTimer shown;
    shown.start();
    ASSERT_EQ(sas.wait_for(5s), std::future_status::ready);
    const QString code = QString::fromStdString(sas.get());
    EXPECT_EQ(prompt->findChild<QLabel*>(QStringLiteral("sasLabel"))->text(), ApprovalPrompt::sasText(code));

    auto* allow = prompt->findChild<QPushButton*>(QStringLiteral("allowButton"));
    ASSERT_NE(allow, nullptr);
    click(allow);
    spin(100);
    EXPECT_EQ(shownPrompt(), prompt) << "a click in the first second answered the prompt";

    ASSERT_TRUE(spinUntil([&] { return allow->isEnabled(); }, 3000));
    EXPECT_GE(shown.elapsed(), 850);
    click(allow);

    const auto answers = pairing.wait();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], MacMessage::pairResult(true));
    ASSERT_TRUE(answers[1].is<MacMessage::Connected>());
    EXPECT_EQ(shownPrompt(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return app->model().connectedDevice() == "Pixel Test"; }));
    const auto trusted = app->model().trust()->all();
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].name, "Pixel Test");

    ASSERT_TRUE(notifications.isRegistered());
    ASSERT_TRUE(spinUntil([&] { return !notifications.notices().empty(); }));
    spin(100);
    EXPECT_EQ(notifications.notices(),
              (std::vector<std::pair<QString, QString>>{
                  {"Phone paired", "Pixel Test is paired and now controls this computer."}}));
}

TEST_F(ApplicationTest, ReturnInThePromptDeniesThePhone) {
    start();
    phone = std::make_unique<PhoneClient>();
    PairingPhone pairing(*phone, phoneKey, port(), *app->model().macId(), 1);

    QDialog* prompt = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (prompt = shownPrompt()) != nullptr; }));
    pressReturn(prompt);

    const auto answers = pairing.wait();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], MacMessage::pairResult(false, "denied"));
    EXPECT_TRUE(app->model().trust()->all().empty());
    EXPECT_EQ(app->model().connectedDevice(), std::nullopt);
}

TEST_F(ApplicationTest, TrustedPhoneMovesAndHoldsTheRealPointer) {
    folders.trust(phoneKey.publicKey(), "Test Phone");
    start();
    ASSERT_TRUE(app->model().accessibilityGranted());
    resumePhone();
    ASSERT_TRUE(spinUntil([&] { return !notifications.notices().empty(); }));
    EXPECT_EQ(notifications.notices(), (std::vector<std::pair<QString, QString>>{
                                           {"Phone connected", "Test Phone now controls this computer."}}));
    XPointer pointer;
    pointer.warp(100, 100);

    auto sendAndWait = [this](std::vector<ControlMessage> messages) {
        const auto pong = beside([this, messages] {
            for (const auto& message : messages) phone->send(message);
            phone->send(ControlMessage::ping());
            return phone->receive();
        });
        EXPECT_TRUE(pong.is<MacMessage::Pong>());
    };

    sendAndWait({ControlMessage::mouseMove(50, 30)});
    EXPECT_TRUE(pointer.waitFor([](const auto& at) { return at.x == 150 && at.y == 130; }))
        << pointer.read().x << "," << pointer.read().y;

    sendAndWait({ControlMessage::mouseDown(MouseButton::left), ControlMessage::mouseMove(-20, 10)});
    EXPECT_TRUE(pointer.waitFor([](const auto& at) { return at.leftHeld && at.x == 130 && at.y == 140; }));

    sendAndWait({ControlMessage::mouseUp(MouseButton::left)});
    EXPECT_TRUE(pointer.waitFor([](const auto& at) { return !at.leftHeld; }));
}

TEST_F(ApplicationTest, ClipboardTravelsBothWaysWithoutEchoOrWhatWasThereBefore) {
    folders.trust(phoneKey.publicKey(), "Test Phone");
    copyElsewhere("there before the phone");
    start();
    resumePhone();

    EXPECT_EQ(nextWithin(1500ms), std::nullopt) << "the clipboard at connection time was sent";

    copyElsewhere("copied on the desktop");
    EXPECT_EQ(nextWithin(3000ms), MacMessage::clipboardSync("copied on the desktop"));

    beside([this] { phone->send(ControlMessage::clipboardSync("sent by the phone")); });
    EXPECT_TRUE(spinUntil([] { return clipboardAsOthersSeeIt() == "sent by the phone"; }));
    EXPECT_EQ(nextWithin(1500ms), std::nullopt) << "the phone's own text came back";

    // The same text copied again by the user is a new copy: it goes.
    copyElsewhere("sent by the phone");
    EXPECT_EQ(nextWithin(3000ms), MacMessage::clipboardSync("sent by the phone"));

    // The connection was announced; no clipboard text ever was.
    EXPECT_EQ(notifications.notices().size(), 1u);
    for (const auto& [summary, body] : notifications.notices()) {
        EXPECT_FALSE(body.contains("copied") || body.contains("sent by") || body.contains("there before"))
            << body.toStdString();
    }
}

TEST_F(ApplicationTest, ConcealedCopiesAndCopiesWhileSwitchedOffAreNeverSent) {
    folders.trust(phoneKey.publicKey(), "Test Phone");
    start();
    resumePhone();

    // A password manager's copy: the text with the concealment hint, from another client.
    QProcess owner;
    owner.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(kOwnClipboardArgument), QStringLiteral("hunter2")});
    ASSERT_TRUE(owner.waitForStarted(3000));
    ASSERT_TRUE(spinUntil([&] { return owner.canReadLine(); })) << "the clipboard owner did not start";
    EXPECT_EQ(nextWithin(1500ms), std::nullopt) << "a concealed copy was sent";

    app->model().setSendClipboard(false);
    copyElsewhere("copied while off");
    EXPECT_EQ(nextWithin(1500ms), std::nullopt);
    app->model().setSendClipboard(true);
    EXPECT_EQ(nextWithin(1500ms), std::nullopt) << "a copy made while off was sent later";

    copyElsewhere("copied after");
    EXPECT_EQ(nextWithin(3000ms), MacMessage::clipboardSync("copied after"));
    owner.kill();
    owner.waitForFinished(3000);
}

TEST_F(ApplicationTest, UnreadableTrustedDevicesShowTheReasonAndServeNothing) {
    testing::writeFile(folders.trustedItem(), "[{\"broken\"");
    const auto chosen = freeLocalPort();
    start(chosen, false);
    spin(300);

    EXPECT_EQ(app->delegate().server(), nullptr);
    const auto message = app->model().serverStatus().failureMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("Could not load trusted devices (")) << *message;
    // Xvfb has no tray: the window stands in, with the whole cause.
    ASSERT_EQ(app->trayIcon(), nullptr);
    ASSERT_NE(app->mainWindow(), nullptr);
    EXPECT_TRUE(spinUntil([&] {
        const auto& items = app->mainWindow()->drawnItems();
        return !items.empty() && items.front().text == QString::fromStdString("Error: " + *message);
    }));
    PhoneClient client;
    EXPECT_THROW(client.connect("127.0.0.1", chosen, 1s), PhoneClientError) << "something listens";
    // The key is not even read, let alone created.
    EXPECT_FALSE(std::filesystem::exists(folders.keychain() / AppDelegate::identityService));

    // The way out: the list is kept aside as a dated copy and the server starts with none.
    const auto kept = app->model().setAsideTrustedDevices();
    EXPECT_EQ(kept.parent_path(), folders.trustedItem().parent_path());
    EXPECT_TRUE(kept.filename().string().starts_with("devices.unreadable-")) << kept;
    const Bytes keptBytes = testing::readFile(kept);
    EXPECT_EQ(std::string(keptBytes.begin(), keptBytes.end()), "[{\"broken\"");
    ASSERT_TRUE(spinUntil([&] { return app->model().serverStatus().isReady(); }));
    EXPECT_TRUE(app->model().trustLoaded());
    EXPECT_TRUE(app->model().trust()->all().empty());
    EXPECT_TRUE(spinUntil([&] {
        const auto& items = app->mainWindow()->drawnItems();
        return items.size() > 1 && items[1].action != MenuModel::Action::setAsideTrustedDevices;
    })) << "still offered after the list was set aside";
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Vantorel: set the unreadable trusted devices aside as " + kept.string() +
                            "; starting with no trusted phones"),
              lines.end());
    PhoneClient now;
    EXPECT_NO_THROW(now.connect("127.0.0.1", *app->model().serverStatus().port(), 2s));
}

// Owns the clipboard with `text` marked as secret until another client takes it or 20 s pass.
int ownClipboard(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* data = new QMimeData;
    data->setText(QString::fromLocal8Bit(argc > 2 ? argv[2] : ""));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, &app, [] { QApplication::quit(); });
    QTimer::singleShot(20000, &app, [] { QApplication::quit(); });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QApplication::exec();
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], vantorel::kOwnClipboardArgument) == 0)
        return vantorel::ownClipboard(argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
