#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/alert_approval_presenter.hpp"
#include "x11/approval_prompt_probe.hpp"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantorel {
namespace {

using testing::Answers;
using testing::shownPrompt;

void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

template <typename T>
T* part(QDialog* prompt, const char* name) {
    T* child = prompt->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A left click as the window system delivers it: press and release inside the button.
void click(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A key press delivered where the keyboard focus of the prompt is.
void pressKey(QDialog* prompt, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = prompt->focusWidget() ? prompt->focusWidget() : prompt;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

bool waitForAllowEnabled(QDialog* prompt) {
    auto* allow = prompt->findChild<QPushButton*>(QStringLiteral("allowButton"));
    QElapsedTimer timer;
    timer.start();
    while (allow && !allow->isEnabled() && timer.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return allow && allow->isEnabled();
}

class ApprovalPresenterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        presenter.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<AlertApprovalPresenter> presenter = std::make_unique<AlertApprovalPresenter>();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
};

TEST_F(ApprovalPresenterTest, ShowsNameCodeAndButtonsInAFloatingNonModalDialog) {
    Answers answers;
    presenter->present(first, "Ann's iPhone", "042917", answers.callback());
    spin(50);

    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(part<QLabel>(prompt, "messageLabel")->text(),
              QString::fromUtf8("Connection from \"Ann's iPhone\""));
    EXPECT_EQ(part<QLabel>(prompt, "hintLabel")->text(),
              QStringLiteral("Allow only if it matches the number on your phone"));
    EXPECT_FALSE(part<QLabel>(prompt, "hintLabel")->wordWrap());

    auto* code = part<QLabel>(prompt, "sasLabel");
    EXPECT_EQ(code->text(), QStringLiteral("042 917"));
    EXPECT_TRUE(code->font().bold());
    // The digits and the gap line up as the phone shows them: every advance the same.
    const QFontMetricsF metrics(code->font());
    for (const QChar c : QStringLiteral("0123456789 "))
        EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('0'))) << int(c.unicode());
    EXPECT_GE(QFontInfo(code->font()).pixelSize(), 40);

    auto* allow = part<QPushButton>(prompt, "allowButton");
    auto* deny = part<QPushButton>(prompt, "denyButton");
    EXPECT_EQ(allow->text(), QStringLiteral("Allow"));
    EXPECT_EQ(deny->text(), QStringLiteral("Deny"));
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_TRUE(deny->isDefault());

    EXPECT_FALSE(prompt->isModal());
    EXPECT_TRUE(prompt->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QPoint screenCentre = prompt->screen()->availableGeometry().center();
    EXPECT_LE((prompt->frameGeometry().center() - screenCentre).manhattanLength(), 4);
    EXPECT_TRUE(answers.got.empty());
}

TEST_F(ApprovalPresenterTest, ShowsTheNameAsPlainText) {
    Answers answers;
    presenter->present(first, "<i>Bob</i><br>", "123456", answers.callback());
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    auto* message = part<QLabel>(prompt, "messageLabel");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), QStringLiteral("Connection from \"<i>Bob</i><br>\""));
}

TEST_F(ApprovalPresenterTest, AllowIsDeadForTheFirstSecondThenAllows) {
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    auto* allow = part<QPushButton>(prompt, "allowButton");

    click(allow);
    spin(500);
    click(allow);
    EXPECT_TRUE(answers.got.empty());
    EXPECT_EQ(shownPrompt(), prompt);
    EXPECT_FALSE(allow->isEnabled());

    ASSERT_TRUE(waitForAllowEnabled(prompt));
    click(allow);
    EXPECT_EQ(answers.got, std::vector<bool>{true});
    EXPECT_EQ(shownPrompt(), nullptr);
}

TEST_F(ApprovalPresenterTest, DenyButtonDenies) {
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    ASSERT_NE(shownPrompt(), nullptr);
    click(part<QPushButton>(shownPrompt(), "denyButton"));
    EXPECT_EQ(answers.got, std::vector<bool>{false});
    EXPECT_EQ(shownPrompt(), nullptr);
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool focusOnEnabledAllow;  // the user has tabbed to Allow after it came alive
};

const KeyCase kKeyCases[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, false},
    {"Enter", Qt::Key_Enter, Qt::KeypadModifier, false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
    {"ReturnOnAllow", Qt::Key_Return, Qt::NoModifier, true},
    {"EscapeOnAllow", Qt::Key_Escape, Qt::NoModifier, true},
};

class ApprovalKeyTest : public ApprovalPresenterTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ApprovalKeyTest, KeyDenies) {
    const KeyCase& row = GetParam();
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    if (row.focusOnEnabledAllow) {
        ASSERT_TRUE(waitForAllowEnabled(prompt));
        part<QPushButton>(prompt, "allowButton")->setFocus();
        ASSERT_EQ(prompt->focusWidget(), part<QPushButton>(prompt, "allowButton"));
    }
    pressKey(prompt, row.key, row.modifiers);
    EXPECT_EQ(answers.got, std::vector<bool>{false});
    EXPECT_EQ(shownPrompt(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, ApprovalKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(ApprovalPresenterTest, ClosingTheWindowDenies) {
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    ASSERT_NE(shownPrompt(), nullptr);
    shownPrompt()->close();
    EXPECT_EQ(answers.got, std::vector<bool>{false});
    EXPECT_EQ(shownPrompt(), nullptr);

    // The presenter is free again.
    Answers next;
    presenter->present(second, "Other", "111111", next.callback());
    EXPECT_NE(shownPrompt(), nullptr);
    EXPECT_TRUE(next.got.empty());
}

TEST_F(ApprovalPresenterTest, SecondPresentIsDeniedAndTheFirstStays) {
    Answers firstAnswers, secondAnswers;
    presenter->present(first, "First", "111111", firstAnswers.callback());
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);

    presenter->present(second, "Second", "222222", secondAnswers.callback());
    EXPECT_EQ(secondAnswers.got, std::vector<bool>{false});
    EXPECT_TRUE(firstAnswers.got.empty());
    EXPECT_EQ(shownPrompt(), prompt);
    EXPECT_EQ(part<QLabel>(prompt, "messageLabel")->text(), QStringLiteral("Connection from \"First\""));

    // Cancelling the turned-away session leaves the shown prompt alone.
    presenter->cancel(second);
    EXPECT_EQ(shownPrompt(), prompt);

    click(part<QPushButton>(prompt, "denyButton"));
    EXPECT_EQ(firstAnswers.got, std::vector<bool>{false});
    EXPECT_EQ(secondAnswers.got, std::vector<bool>{false});
}

TEST_F(ApprovalPresenterTest, CancelClosesOnlyTheMatchingPromptWithoutAnswering) {
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    ASSERT_NE(shownPrompt(), nullptr);

    presenter->cancel(second);
    EXPECT_NE(shownPrompt(), nullptr);

    presenter->cancel(first);
    EXPECT_EQ(shownPrompt(), nullptr);
    spin(50);
    EXPECT_TRUE(answers.got.empty());

    presenter->cancel(first);  // nothing shown: no effect
    EXPECT_TRUE(answers.got.empty());
}

TEST_F(ApprovalPresenterTest, AnEarlierPromptsTimerDoesNotEnableTheNextAllow) {
    Answers firstAnswers, secondAnswers;
    presenter->present(first, "First", "111111", firstAnswers.callback());
    spin(600);
    presenter->cancel(first);

    presenter->present(second, "Second", "222222", secondAnswers.callback());
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    spin(600);  // the first prompt's second has passed, the second's has not
    EXPECT_FALSE(part<QPushButton>(prompt, "allowButton")->isEnabled());
    EXPECT_TRUE(waitForAllowEnabled(prompt));
    EXPECT_TRUE(firstAnswers.got.empty());
    EXPECT_TRUE(secondAnswers.got.empty());
}

TEST_F(ApprovalPresenterTest, DestroyingThePresenterClosesThePromptWithoutAnswering) {
    Answers answers;
    presenter->present(first, "Phone", "042917", answers.callback());
    ASSERT_NE(shownPrompt(), nullptr);
    presenter.reset();
    EXPECT_EQ(shownPrompt(), nullptr);
    EXPECT_TRUE(answers.got.empty());
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
