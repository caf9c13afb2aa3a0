// The pairing request announced in a notification where new windows would take the keyboard: the
// presenter against a stand-in notification service on the test's private session bus (so every
// call and signal travels through the bus daemon), its prompt under Xvfb.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/notifying_approval_presenter.hpp"
#include "platform/system_log.hpp"
#include "qt/desktop_notifier.hpp"
#include "x11/app_model_fixture.hpp"
#include "x11/approval_prompt_probe.hpp"
#include "x11/fake_notification_service.hpp"

namespace vantorel {
namespace {

using testing::Answers;
using testing::shownPrompt;
using testing::spinUntil;

void spinFor(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

const QStringList kFullService{"body", "body-markup", "actions"};

class NotifyingApprovalPresenterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        presenter.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A presenter where new windows take the focus, beside a service with `capabilities`
    // (none: no service at all).
    void start(std::optional<QStringList> capabilities, bool newWindowsTakeFocus = true) {
        if (capabilities) {
            fake = std::make_unique<testing::FakeNotificationService>(*capabilities);
            ASSERT_TRUE(fake->isRegistered()) << "no session bus";
        }
        notifier = std::make_unique<DesktopNotifier>();
        presenter = std::make_unique<NotifyingApprovalPresenter>(*notifier, log, newWindowsTakeFocus);
    }

    // Presents a request and waits until its notification is shown; returns its id.
    uint announce(const std::string& name = "Ann's phone") {
        presenter->present(first, name, "042917", answers.callback());
        EXPECT_TRUE(spinUntil([&] { return logged("announced in a notification"); }));
        return fake->lastId();
    }

    bool logged(const std::string& part) const {
        for (const auto& line : log.lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    bool closedNotification(uint id) {
        return spinUntil([&] {
            for (uint closed : fake->closedIds())
                if (closed == id) return true;
            return false;
        });
    }

    RecordingSystemLog log;
    std::unique_ptr<testing::FakeNotificationService> fake;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<NotifyingApprovalPresenter> presenter;
    Answers answers;
    const UUID first = UUID::random();
    const UUID second = UUID::random();
};

TEST_F(NotifyingApprovalPresenterTest, AnnouncesTheRequestWithTheCodeAndTakesNothing) {
    start(kFullService);
    const uint id = announce("<b>Ann</b>");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(shownPrompt(), nullptr);

    const auto notifies = fake->named("Notify");
    ASSERT_EQ(notifies.size(), 1u);
    const auto arguments = notifies.front().arguments();
    EXPECT_EQ(arguments[3].toString(), QStringLiteral("Connection from \"<b>Ann</b>\""));
    // The name stays plain text in the summary; the body holds the code and what to do with it.
    EXPECT_EQ(arguments[4].toString(),
              QStringLiteral("042 917\nAllow only if it matches the number on your phone"));
    EXPECT_EQ(arguments[5].toStringList(),
              (QStringList{"default", "Show", "allow", "Allow", "deny", "Deny"}));
    EXPECT_EQ(qdbus_cast<QVariantMap>(arguments[6]).value("urgency").toInt(), 2);
    EXPECT_EQ(arguments[7].toInt(), 0);  // stays until answered or withdrawn

    // Allow counts from one second after the notification appeared, as the prompt's does.
    spinFor(AlertApprovalPresenter::allowDelayMilliseconds + 100);
    fake->invoke(id, "allow");
    ASSERT_TRUE(spinUntil([&] { return !answers.got.empty(); }));
    EXPECT_EQ(answers.got, std::vector<bool>{true});
    EXPECT_TRUE(closedNotification(id));
    EXPECT_EQ(shownPrompt(), nullptr);
}

// What the user does with the notification, right after it appeared.
struct ActionCase {
    const char* name;
    QStringList capabilities;
    std::function<void(testing::FakeNotificationService&, uint id)> act;
    std::vector<bool> answered;
    bool promptOpens;
};

const ActionCase kActionCases[] = {
    {"DenyDenies", kFullService, [](auto& fake, uint id) { fake.invoke(id, "deny"); }, {false}, false},
    {"DismissingDenies", kFullService, [](auto& fake, uint id) { fake.close(id, 2); }, {false}, false},
    {"AClickOpensThePrompt", kFullService, [](auto& fake, uint id) { fake.invoke(id, "default"); }, {}, true},
    {"AnAllowInTheFirstSecondOpensThePrompt",
     kFullService,
     [](auto& fake, uint id) { fake.invoke(id, "allow"); },
     {},
     true},
    {"ExpiringWaitsForTheTimeout", kFullService, [](auto& fake, uint id) { fake.close(id, 1); }, {}, false},
    {"AnotherNotificationsActionIsNotOurs",
     kFullService,
     [](auto& fake, uint id) { fake.invoke(id + 7, "deny"); },
     {},
     false},
    // Without a body the code is not in view: Show and Deny only, and an Allow is not taken.
    {"WithoutTheCodeShowOpensThePrompt",
     {"actions"},
     [](auto& fake, uint id) { fake.invoke(id, "show"); },
     {},
     true},
    {"WithoutTheCodeAllowIsNotTaken",
     {"actions"},
     [](auto& fake, uint id) { fake.invoke(id, "allow"); },
     {},
     true},
};

class NotificationActionTest : public NotifyingApprovalPresenterTest,
                               public ::testing::WithParamInterface<ActionCase> {};

TEST_P(NotificationActionTest, Answers) {
    const ActionCase& row = GetParam();
    start(row.capabilities);
    const uint id = announce();
    ASSERT_NE(id, 0u);
    if (!row.capabilities.contains("body")) {
        EXPECT_EQ(fake->named("Notify").front().arguments()[5].toStringList(),
                  (QStringList{"default", "Show", "show", "Show", "deny", "Deny"}));
    }
    row.act(*fake, id);
    spinFor(300);
    EXPECT_EQ(answers.got, row.answered);
    QDialog* prompt = shownPrompt();
    ASSERT_EQ(prompt != nullptr, row.promptOpens);
    if (!prompt) return;
    // The user asked for it: it may take the keyboard, and it starts its own second for Allow.
    EXPECT_FALSE(prompt->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(closedNotification(id));
    presenter->cancel(first);
    EXPECT_EQ(shownPrompt(), nullptr);
    EXPECT_TRUE(answers.got.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationActionTest, ::testing::ValuesIn(kActionCases),
                         [](const ::testing::TestParamInfo<ActionCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(NotifyingApprovalPresenterTest, CancellingTakesTheNotificationAwayWithoutAnAnswer) {
    start(kFullService);
    const uint id = announce();
    presenter->cancel(second);  // another session's
    spinFor(100);
    EXPECT_TRUE(fake->closedIds().empty());

    presenter->cancel(first);
    EXPECT_TRUE(closedNotification(id));
    fake->invoke(id, "deny");  // too late
    spinFor(200);
    EXPECT_TRUE(answers.got.empty());

    // Free for the next request.
    Answers next;
    presenter->present(second, "Other", "111111", next.callback());
    EXPECT_TRUE(spinUntil([&] { return fake->named("Notify").size() == 2; }));
}

TEST_F(NotifyingApprovalPresenterTest, ASecondRequestIsDeniedWhileOneIsAnnounced) {
    start(kFullService);
    const uint id = announce();
    Answers secondAnswers;
    presenter->present(second, "Second", "222222", secondAnswers.callback());
    EXPECT_EQ(secondAnswers.got, std::vector<bool>{false});
    spinFor(200);
    EXPECT_EQ(fake->named("Notify").size(), 1u);
    EXPECT_TRUE(fake->closedIds().empty());

    fake->invoke(id, "deny");
    ASSERT_TRUE(spinUntil([&] { return !answers.got.empty(); }));
    EXPECT_EQ(answers.got, std::vector<bool>{false});
}

TEST_F(NotifyingApprovalPresenterTest, OnlyTheServiceItselfCanAnswer) {
    start(kFullService);
    const uint id = announce();
    spinFor(AlertApprovalPresenter::allowDelayMilliseconds + 100);
    // Another program on the bus sends the service's signal in its own name.
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "another program");
    auto forged =
        QDBusMessage::createSignal(DesktopNotifier::path, DesktopNotifier::interface, "ActionInvoked");
    forged << id << QStringLiteral("allow");
    ASSERT_TRUE(other.send(forged));
    spinFor(300);
    EXPECT_TRUE(answers.got.empty());
    QDBusConnection::disconnectFromBus("another program");
}

// Where the notification cannot carry the request, the prompt opens at once as it does where new
// windows take nothing (there the desktop gives it the focus all the same), and the log says why.
struct FallbackCase {
    const char* name;
    std::optional<QStringList> capabilities;
    bool newWindowsTakeFocus;
    const char* logged;  // null: nothing said
};

const FallbackCase kFallbackCases[] = {
    {"NoService", std::nullopt, true, "not announced (no notification service)"},
    {"NoActions", QStringList{"body", "body-markup"}, true,
     "not announced (the notification service offers no actions)"},
    {"NewWindowsTakeNothing", kFullService, false, nullptr},
};

class ApprovalFallbackTest : public NotifyingApprovalPresenterTest,
                             public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ApprovalFallbackTest, ThePromptOpens) {
    const FallbackCase& row = GetParam();
    start(row.capabilities, row.newWindowsTakeFocus);
    presenter->present(first, "Phone", "042917", answers.callback());
    ASSERT_TRUE(spinUntil([] { return shownPrompt() != nullptr; }));
    EXPECT_TRUE(shownPrompt()->testAttribute(Qt::WA_ShowWithoutActivating));
    if (row.logged) {
        EXPECT_TRUE(logged(row.logged));
        EXPECT_TRUE(logged("the pairing prompt opens and takes the keyboard focus"));
    } else {
        EXPECT_TRUE(log.lines().empty());
    }
    if (fake) {
        EXPECT_TRUE(fake->named("Notify").empty());
    }
    EXPECT_TRUE(answers.got.empty());

    // The prompt's own rules hold: a second request is denied while it is shown.
    Answers secondAnswers;
    presenter->present(second, "Second", "222222", secondAnswers.callback());
    EXPECT_EQ(secondAnswers.got, std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(Cases, ApprovalFallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(NotifyingApprovalPresenterTest, DestroyingItTakesTheNotificationAway) {
    start(kFullService);
    const uint id = announce();
    presenter.reset();
    EXPECT_TRUE(closedNotification(id));
    EXPECT_TRUE(answers.got.empty());
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
