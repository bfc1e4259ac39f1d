// The transparent-transmission page against the DTU simulator over a
// pseudo-terminal: sends, their log lines and counters, the receive poll, the
// hex key filter, and replies that arrive after their wait.

#include "tests/gui_fixture.h"

#include "dtu_sim/dtu_simulator.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace orvane {
namespace {

class TransparentTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        sim::DtuOptions options;
        options.echoRaw = false;
        startDtu(options);
    }

    // Types the input and the count and presses "发送数据".
    void send(const QString& input, const QString& count)
    {
        w<QPlainTextEdit>("Memo3")->setPlainText(input);
        w<QComboBox>("ComboBox2")->setCurrentText(count);
        QTest::mouseClick(w<QPushButton>("Button8"), Qt::LeftButton);
    }
    void setHexMode(bool on)
    {
        if (w<QCheckBox>("CheckBox2")->isChecked() != on)
            QTest::mouseClick(w<QCheckBox>("CheckBox2"), Qt::LeftButton);
    }
    std::size_t rawBytes() const
    {
        std::size_t n = 0;
        for (const auto& chunk : dtu->rawReceived())
            n += chunk.size();
        return n;
    }
    QStringList receiveLines() const
    {
        return linesContaining("Memo2", QStringLiteral(" 收到数据："));
    }
};

TEST_F(TransparentTest, TextSentNTimesWithItsLineAndCounters)
{
    const QTime from = QTime::currentTime();
    send(QStringLiteral("AB"), QStringLiteral("10"));
    const QTime to = QTime::currentTime();
    ASSERT_TRUE(dtu->waitForRawBytes(20, 2000ms));
    EXPECT_EQ(rawData(), QByteArray("AB").repeated(10));
    EXPECT_EQ(SentBytes, 20);
    ASSERT_EQ(lines("Memo2").size(), 1);
    EXPECT_TRUE(IsTimedLine(lastLine("Memo2"), from, to, QStringLiteral(" 发送数据：AB[10次]")))
        << lastLine("Memo2").toStdString();
    EXPECT_TRUE(w<QPlainTextEdit>("Memo3")->toPlainText().isEmpty());
    // Level 1 (the port button): one frame-log line per send.
    EXPECT_EQ(lines("Memo1"), QStringList(10, QStringLiteral("下行：41 42 ")));

    // Two lines with Chinese go out as GBK joined by CR LF.
    send(QStringLiteral("串\n口"), QStringLiteral("1"));
    ASSERT_TRUE(dtu->waitForRawBytes(26, 2000ms));
    EXPECT_EQ(rawData().mid(20), QByteArray("\xB4\xAE\r\n\xBF\xDA"));
    EXPECT_EQ(SentBytes, 26);

    form->Timer1Timer(form.get());
    EXPECT_EQ(panel("StatusBar2", 0), QStringLiteral("收：0字节，发:26字节"));
    QTest::mouseClick(w<QPushButton>("Button7"), Qt::LeftButton);
    EXPECT_EQ(panel("StatusBar2", 0), QStringLiteral("收：0字节，发:26字节"))
        << "the text follows at the next poll";
    form->Timer1Timer(form.get());
    EXPECT_EQ(panel("StatusBar2", 0), QStringLiteral("收：0字节，发:0字节"));
}

TEST_F(TransparentTest, HexInputPairsAndCounts)
{
    setHexMode(true);
    EXPECT_EQ(w<QGroupBox>("GroupBox1")->title(), QStringLiteral("文字输入窗口[HEX模式]"));

    const QTime from = QTime::currentTime();
    send(QStringLiteral("4 1 4"), QStringLiteral("1"));
    ASSERT_TRUE(dtu->waitForRawBytes(1, 2000ms));
    EXPECT_EQ(rawData(), QByteArray("A"));
    EXPECT_TRUE(IsTimedLine(lastLine("Memo2"), from, QTime::currentTime(),
                            QStringLiteral(" 发送数据：{41 }A[1次]")))
        << lastLine("Memo2").toStdString();

    // A single digit: nothing sent or logged, the input stays.
    send(QStringLiteral("4"), QStringLiteral("1"));
    EXPECT_EQ(lines("Memo2").size(), 1);
    EXPECT_EQ(w<QPlainTextEdit>("Memo3")->toPlainText(), QStringLiteral("4"));

    // A count of 0 sends nothing but writes the line and clears the input.
    send(QStringLiteral("41"), QStringLiteral("0"));
    EXPECT_TRUE(lastLine("Memo2").endsWith(QStringLiteral("{41 }A[0次]")));
    EXPECT_TRUE(w<QPlainTextEdit>("Memo3")->toPlainText().isEmpty());

    // A count that is not an integer: the error box, nothing sent or logged.
    send(QStringLiteral("4142"), QStringLiteral("1x"));
    ASSERT_EQ(dialogs->texts(ScriptedDialogs::Kind::Error),
              QStringList{QStringLiteral("'1x' is not a valid integer value")});
    EXPECT_EQ(dialogs->shown().last().caption, QStringLiteral("参数配置程序"));
    EXPECT_EQ(lines("Memo2").size(), 2);
    EXPECT_EQ(w<QPlainTextEdit>("Memo3")->toPlainText(), QStringLiteral("4142"));

    setHexMode(false);
    EXPECT_EQ(w<QGroupBox>("GroupBox1")->title(), QStringLiteral("文字输入窗口(文本模式)"));
    QTest::qWait(100);
    EXPECT_EQ(rawBytes(), 1u);
    EXPECT_EQ(SentBytes, 1);
}

TEST_F(TransparentTest, HexKeyFilter)
{
    auto* input = w<QPlainTextEdit>("Memo3");
    input->setFocus();
    setHexMode(true);
    QTest::keyClicks(input, QStringLiteral("1g2Z a-F"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("12aF"));
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("12a"));
    setHexMode(false);
    QTest::keyClicks(input, QStringLiteral("g z"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("12ag z"));
}

TEST_F(TransparentTest, PastedTextPassesTheHexKeyFilter)
{
    auto* input = w<QPlainTextEdit>("Memo3");
    setHexMode(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("zz 4G 41\nb"));
    input->paste();
    EXPECT_EQ(input->toPlainText(), QStringLiteral("441b"));
    QTest::mouseClick(w<QPushButton>("Button8"), Qt::LeftButton);
    ASSERT_TRUE(dtu->waitForRawBytes(2, 2000ms));
    EXPECT_EQ(rawData(), QByteArray("\x44\x1B"));

    // Text mode takes the text as it is.
    setHexMode(false);
    input->paste();
    EXPECT_EQ(input->toPlainText(), QStringLiteral("zz 4G 41\nb"));
}

TEST_F(TransparentTest, TheRepeatCountTakesNoTypedCharacter)
{
    auto* count = w<QComboBox>("ComboBox2");
    count->setFocus();
    QTest::keyClicks(count, QStringLiteral("5x 2"));
    EXPECT_EQ(count->currentText(), QStringLiteral("1"));
    QTest::keyClick(count, Qt::Key_Backspace);
    EXPECT_EQ(count->currentText(), QStringLiteral("1"));
    // The Delete key still removes characters; the list still chooses.
    count->setCurrentIndex(count->findText(QStringLiteral("10")));
    count->lineEdit()->setCursorPosition(0);
    QTest::keyClick(count, Qt::Key_Delete);
    EXPECT_EQ(count->currentText(), QStringLiteral("0"));
}

TEST_F(TransparentTest, ClosingTheWindowEndsASendLoop)
{
    QTimer::singleShot(300, form.get(), [this] { form->close(); });
    QElapsedTimer clock;
    clock.start();
    send(QStringLiteral("AB"), QStringLiteral("2000000000"));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(AbortFlag);
    EXPECT_GT(SentBytes, 0);
    EXPECT_LT(SentBytes, 2 * 2000000);
}

TEST_F(TransparentTest, ReceivedBytesReachTheLogAndTheCounters)
{
    activate();
    ASSERT_TRUE(form->Timer1.isActive());
    setHexMode(true);
    const QTime from = QTime::currentTime();
    dtu->sendUnsolicited({0x41, 0x00, 0x42});
    ASSERT_TRUE(waitFor([this] { return receiveLines().size() == 1; }, 2000));
    // NUL shows as 0x01 in the text and as 00 in the dump, and counts as a byte.
    EXPECT_TRUE(IsTimedLine(receiveLines()[0], from, QTime::currentTime(),
                            QStringLiteral(" 收到数据：{41 00 42 }A\x01"
                                           "B")))
        << receiveLines()[0].toStdString();
    EXPECT_EQ(ReceivedBytes, 3);
    EXPECT_EQ(lines("Memo1"), QStringList{QStringLiteral("上行：41 00 42 ")});
    ASSERT_TRUE(waitFor(
        [this] { return panel("StatusBar2", 0) == QStringLiteral("收：3字节，发:0字节"); }, 1000));

    // In another work mode the bytes reach only the frame log.
    WorkMode = 1;
    dtu->sendUnsolicited({0x43});
    ASSERT_TRUE(waitFor([this] { return lines("Memo1").size() == 2; }, 2000));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("上行：43 "));
    EXPECT_EQ(ReceivedBytes, 3);
    EXPECT_EQ(receiveLines().size(), 1);

    // At level 2 no frame log; text mode has no dump.
    WorkMode = 0;
    UserLevel = 2;
    setHexMode(false);
    dtu->sendUnsolicited({0x44, 0x45});
    ASSERT_TRUE(waitFor([this] { return receiveLines().size() == 2; }, 2000));
    EXPECT_TRUE(receiveLines()[1].endsWith(QStringLiteral(" 收到数据：DE")));
    EXPECT_EQ(lines("Memo1").size(), 2);
    EXPECT_EQ(ReceivedBytes, 5);
}

TEST_F(TransparentTest, ALateReplyIsShownInTheLogNotLost)
{
    activate();
    setHexMode(true);
    dtu->setFault(0xE010, sim::DtuFault::Late, 3300ms);
    dialogs->answerQuestions({true});
    w<QAction>("N6")->trigger();
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[复位设备失败，设备无响应！]"));
    EXPECT_TRUE(receiveLines().isEmpty());
    ASSERT_TRUE(waitFor([this] { return receiveLines().size() == 1; }, 2000));
    EXPECT_TRUE(receiveLines()[0].contains(QStringLiteral("{AA 55 00 04 00 F0 00 F4 }")))
        << receiveLines()[0].toStdString();
    EXPECT_EQ(ReceivedBytes, 8);
}

TEST_F(TransparentTest, ThePollLeavesAWaitsReplyAloneAfterAnActivation)
{
    activate();
    // The version reply arrives while the wait sleeps between two polls; then
    // the window is activated, which switches the poll's timer on, and the
    // poll ticks before the wait polls again.
    dtu->setFault(0xE012, sim::DtuFault::Late, 130ms);
    QTimer::singleShot(170, form.get(), [this] {
        activate();
        EXPECT_TRUE(form->Timer1.isActive());
        form->Timer1Timer(form.get());
    });
    QTest::mouseClick(w<QPushButton>("Button14"), Qt::LeftButton);
    EXPECT_EQ(lastLine("Memo4"), QStringLiteral("DTU版本号=DTU-SIM V1.0"));
    EXPECT_TRUE(receiveLines().isEmpty());
    EXPECT_EQ(ReceivedBytes, 0);
    EXPECT_TRUE(form->Timer1.isActive());
}

} // namespace
} // namespace orvane
