#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qt/qt_pasteboard.hpp"

namespace vantorel {
namespace {

constexpr const char* kConcealed = "org.nspasteboard.ConcealedType";

bool spinUntil(const std::function<bool()>& done, int milliseconds = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void spin(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

// Runs xclip while our event loop keeps going: when we own the clipboard, xclip -o needs us to
// answer its request. Returns what it printed.
QByteArray xclip(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("xclip"), arguments);
    EXPECT_TRUE(process.waitForStarted(3000));
    if (!input.isNull()) process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 5000))
        << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Another application copies `data` as `type` (xclip keeps serving it in the background).
void copyElsewhere(const QByteArray& data, const QString& type = QStringLiteral("UTF8_STRING"),
                   const QString& selection = QStringLiteral("clipboard")) {
    xclip({QStringLiteral("-selection"), selection, QStringLiteral("-t"), type, QStringLiteral("-i")}, data);
}

bool contains(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

class QtPasteboardTest : public ::testing::Test {
  protected:
    // Waits until the counter moves away from `before`.
    bool changedFrom(std::int64_t before) {
        return spinUntil([&] { return pasteboard.changeCount() != before; });
    }

    QtPasteboard pasteboard;
};

TEST_F(QtPasteboardTest, OwnWriteMovesTheCounterOnceAndOthersCanPasteIt) {
    const std::int64_t before = pasteboard.changeCount();
    pasteboard.clearAndWrite("from the phone \xE2\x9C\x93");
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    // No second, late change for the same write: it would be read back as a new local copy.
    spin(300);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    EXPECT_EQ(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
              QByteArray("from the phone \xE2\x9C\x93"));
    EXPECT_EQ(pasteboard.plainText(), "from the phone \xE2\x9C\x93");
    EXPECT_TRUE(contains(pasteboard.types(), "text/plain"));
    EXPECT_FALSE(contains(pasteboard.types(), kConcealed));
}

TEST_F(QtPasteboardTest, CopyInAnotherApplicationMovesTheCounterAndReadsBack) {
    pasteboard.clearAndWrite("ours");
    const std::int64_t before = pasteboard.changeCount();

    copyElsewhere("copied elsewhere \xC3\xA9");
    ASSERT_TRUE(changedFrom(before));
    EXPECT_EQ(pasteboard.plainText(), "copied elsewhere \xC3\xA9");
    EXPECT_TRUE(contains(pasteboard.types(), "text/plain"));

    // The same text copied again is a new change.
    const std::int64_t afterFirst = pasteboard.changeCount();
    copyElsewhere("copied elsewhere \xC3\xA9");
    EXPECT_TRUE(changedFrom(afterFirst));
}

TEST_F(QtPasteboardTest, SelectingTextDoesNotCount) {
    pasteboard.clearAndWrite("ours");
    const std::int64_t before = pasteboard.changeCount();
    copyElsewhere("only selected", QStringLiteral("UTF8_STRING"), QStringLiteral("primary"));
    spin(300);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.plainText(), "ours");
}

TEST_F(QtPasteboardTest, ImageHasItsTypeAndNoText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(image.save(path));

    const std::int64_t before = pasteboard.changeCount();
    xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
           QStringLiteral("image/png"), QStringLiteral("-i"), path});
    ASSERT_TRUE(changedFrom(before));
    EXPECT_TRUE(contains(pasteboard.types(), "image/png"));
    EXPECT_EQ(pasteboard.plainText(), std::nullopt);
}

TEST_F(QtPasteboardTest, PasswordManagerHintIsReportedAsConcealed) {
    struct Row {
        const char* hint;
        bool concealed;
    };
    for (const Row& row : {Row{"secret", true}, Row{"public", false}}) {
        const std::int64_t before = pasteboard.changeCount();
        copyElsewhere(row.hint, QLatin1String(QtPasteboard::passwordHintFormat));
        ASSERT_TRUE(changedFrom(before)) << row.hint;
        const std::vector<std::string> types = pasteboard.types();
        EXPECT_TRUE(contains(types, QtPasteboard::passwordHintFormat)) << row.hint;
        EXPECT_EQ(contains(types, kConcealed), row.concealed) << row.hint;
    }
}

TEST_F(QtPasteboardTest, SecretTextKeepsItsTextAndIsConcealed) {
    // What a password manager puts on the clipboard: the password as text, and the hint.
    auto* data = new QMimeData;
    data->setText(QStringLiteral("hunter2"));
    data->setData(QLatin1String(QtPasteboard::passwordHintFormat), "secret");
    const std::int64_t before = pasteboard.changeCount();
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    const std::vector<std::string> types = pasteboard.types();
    EXPECT_TRUE(contains(types, "text/plain"));
    EXPECT_TRUE(contains(types, kConcealed));
    EXPECT_EQ(pasteboard.plainText(), "hunter2");
}

TEST_F(QtPasteboardTest, OwnWriteReplacesEverything) {
    auto* data = new QMimeData;
    data->setText(QStringLiteral("old"));
    data->setData(QLatin1String(QtPasteboard::passwordHintFormat), "secret");
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);

    pasteboard.clearAndWrite("new");
    EXPECT_FALSE(contains(pasteboard.types(), kConcealed));
    EXPECT_FALSE(contains(pasteboard.types(), QtPasteboard::passwordHintFormat));
    EXPECT_EQ(pasteboard.plainText(), "new");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
