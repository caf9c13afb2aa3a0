// The notifier against a stand-in notification service on the test's private session bus: the
// service is a second connection to that bus, so every call travels through the bus daemon.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

#include "qt/desktop_notifier.hpp"
#include "x11/fake_notification_service.hpp"

namespace vantorel {
namespace {

bool spinUntil(const std::function<bool()>& done, int milliseconds = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void spinFor(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

// The stand-in owns the well-known name for the life of the fixture.
class DesktopNotifierTest : public ::testing::Test {
  protected:
    void serve(QStringList capabilities) {
        fake = std::make_unique<testing::FakeNotificationService>(std::move(capabilities));
        ASSERT_TRUE(fake->isRegistered()) << "no session bus";
    }

    std::unique_ptr<testing::FakeNotificationService> fake;
};

struct MarkupCase {
    const char* name;
    QStringList capabilities;
    QString body;
};

class DesktopNotifierMarkupTest : public DesktopNotifierTest,
                                  public ::testing::WithParamInterface<MarkupCase> {};

const MarkupCase kMarkupCases[] = {
    {"EscapedForAServiceThatReadsMarkup",
     {"body", "body-markup"},
     "&lt;b&gt;Anna&lt;/b&gt; &amp; Ben is controlling this computer."},
    {"AsItIsForOneThatDoesNot", {"body", "actions"}, "<b>Anna</b> & Ben is controlling this computer."},
};

TEST_P(DesktopNotifierMarkupTest, SendsOneNotifyWithTheseArguments) {
    serve(GetParam().capabilities);
    DesktopNotifier notifier;
    ASSERT_TRUE(spinUntil([&] { return !fake->named("GetCapabilities").empty(); }));
    spinFor(100);  // the answer reaches the notifier
    EXPECT_TRUE(notifier.isAvailable());

    ASSERT_TRUE(notifier.notify("Phone connected", "<b>Anna</b> & Ben is controlling this computer."));
    ASSERT_TRUE(spinUntil([&] { return !fake->named("Notify").empty(); }));
    spinFor(100);
    const auto notifies = fake->named("Notify");
    ASSERT_EQ(notifies.size(), 1u);
    const auto& call = notifies.front();
    EXPECT_EQ(call.interface(), DesktopNotifier::interface);
    EXPECT_EQ(call.path(), DesktopNotifier::path);
    EXPECT_EQ(call.signature(), "susssasa{sv}i");
    const auto arguments = call.arguments();
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[0].toString(), "Vantorel");  // application name
    EXPECT_EQ(arguments[1].toUInt(), 0u);            // replaces nothing
    EXPECT_EQ(arguments[2].toString(), "vantorel");  // icon
    EXPECT_EQ(arguments[3].toString(), "Phone connected");
    EXPECT_EQ(arguments[4].toString(), GetParam().body);
    EXPECT_EQ(arguments[5].toStringList(), QStringList());  // no actions
    EXPECT_EQ(arguments[7].toInt(), -1);                    // the service's own timeout
    const auto hints = qdbus_cast<QVariantMap>(arguments[6]);
    EXPECT_EQ(hints.value("desktop-entry").toString(), "app.vantorel.Vantorel");
    EXPECT_EQ(hints.value("category").toString(), "device");
    EXPECT_EQ(hints.value("urgency").toInt(), 1);
    EXPECT_EQ(hints.size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopNotifierMarkupTest, ::testing::ValuesIn(kMarkupCases),
                         [](const ::testing::TestParamInfo<MarkupCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(DesktopNotifierTest, WithoutAServiceNothingIsAvailable) {
    DesktopNotifier notifier;
    EXPECT_FALSE(notifier.isAvailable());
    DesktopNotifier offBus{QDBusConnection(QStringLiteral("not connected"))};
    EXPECT_FALSE(offBus.isAvailable());
    EXPECT_FALSE(offBus.notify("Phone connected", "Anna"));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
