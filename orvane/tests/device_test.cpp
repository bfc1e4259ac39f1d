// The device commands against the DTU simulator over a pseudo-terminal: the
// texts in the result panel and the logs, the frame log, the channel check,
// silent devices and a wait that the closing window ends.

#include "tests/gui_fixture.h"

#include "core/result_codes.h"
#include "core/settings.h"
#include "dtu_sim/dtu_simulator.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;

namespace orvane {
namespace {

std::vector<std::uint8_t> U8(const char* text)
{
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

class DeviceTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        sim::DtuOptions options;
        options.modeCode = TestModeCode.toStdString();
        options.echoRaw = false;
        startDtu(options);
    }

    void trigger(const char* action) { w<QAction>(action)->trigger(); }
    void click(const char* button) { QTest::mouseClick(w<QPushButton>(button), Qt::LeftButton); }
};

TEST_F(DeviceTest, ResetWithOkLogsTheFramesAndWithCancelSendsNothing)
{
    WorkMode = 2;
    dialogs->answerQuestions({true});
    trigger("N6");
    ASSERT_EQ(dialogs->shown().size(), 1);
    EXPECT_EQ(dialogs->shown()[0].kind, ScriptedDialogs::Kind::Question);
    EXPECT_EQ(dialogs->shown()[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(dialogs->shown()[0].text, QStringLiteral("真的要复位设备吗？"));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[复位设备成功]"));
    // The port button set level 1: the frame and the reply are logged.
    EXPECT_EQ(lines("Memo1"), (QStringList{QStringLiteral("下行：AA 55 00 04 E0 10 00 F4 "),
                                           QStringLiteral("上行：AA 55 00 04 00 F0 00 F4 "),
                                           QStringLiteral("[复位设备成功]")}));
    EXPECT_EQ(WorkMode, 0);
    EXPECT_EQ(framesOf(0xE010).size(), 1u);

    WorkMode = 1;
    dialogs->answerQuestions({false});
    trigger("N6");
    // Cancel: nothing sent, the panel's previous text appended again, work mode 0.
    EXPECT_EQ(framesOf(0xE010).size(), 1u);
    EXPECT_EQ(lines("Memo1").size(), 4);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[复位设备成功]"));
    EXPECT_EQ(WorkMode, 0);
}

TEST_F(DeviceTest, RestoreDefaultsTextsForEachKindOfReply)
{
    struct Case {
        const char* name;
        sim::DtuFault fault;
        const char16_t* text;
    };
    const Case cases[] = {
        {"accepted", sim::DtuFault::None, u"[参数设置成功]"},
        {"refused", sim::DtuFault::Refuse, u"[参数设置失败]"},
        {"bad checksum", sim::DtuFault::BadChecksum, u"[参数设置失败，返回帧校验错误！]"},
        {"stray bytes first", sim::DtuFault::StrayBytes, u"[参数设置成功]"},
        {"longer length field", sim::DtuFault::WrongLength, u"[参数设置失败，设备无响应！]"},
    };
    UserLevel = 0; // no frame log: the last line is the result
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dtu->setFault(0xE011, c.fault);
        trigger("N1");
        EXPECT_EQ(dialogs->shown().last().text, QStringLiteral("真的要恢复出厂默认设置吗？"));
        EXPECT_EQ(panel("StatusBar1", 3), QString::fromUtf16(c.text));
        EXPECT_EQ(lastLine("Memo1"), QString::fromUtf16(c.text));
    }

    // Bytes without the frame header.
    dtu->setFault(0xE011, sim::DtuFault::Silent);
    QTimer::singleShot(150, form.get(), [this] { dtu->sendUnsolicited({0x12, 0x34, 0x56}); });
    trigger("N1");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数设置失败，非法的返回串！]"));

    // Cancel: the panel's text once more, nothing sent.
    const std::size_t sent = framesOf(0xE011).size();
    dialogs->answerQuestions({false});
    trigger("N1");
    EXPECT_EQ(framesOf(0xE011).size(), sent);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数设置失败，非法的返回串！]"));
}

TEST_F(DeviceTest, ControlPageReadsAndSetsTheDevice)
{
    dtu->setSignal(17);
    dtu->setClock("2023-01-02 03:04:05");
    UserLevel = 2; // level 2 logs no frames
    click("Button14");
    click("Button6");
    click("Button19");
    EXPECT_EQ(
        lines("Memo4"),
        (QStringList{QStringLiteral("DTU版本号=DTU-SIM V1.0"), QStringLiteral("DTU CSQ=17"),
                     QStringLiteral("设备时钟读取成功"), QStringLiteral("2023-01-02 03:04:05")}));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("设备时钟读取成功"));
    EXPECT_TRUE(lines("Memo1").isEmpty());

    w<QPlainTextEdit>("Memo4")->clear();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    click("Button20");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QStringList log = lines("Memo4");
    ASSERT_EQ(log.size(), 2);
    ASSERT_TRUE(log[0].startsWith(QStringLiteral("设置设备时钟=")));
    const QString sent = log[0].mid(7);
    const QDateTime when = QDateTime::fromString(sent, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(sent.size(), 19);
    EXPECT_TRUE(when >= before.addMSecs(-before.time().msec()) && when <= after)
        << sent.toStdString();
    EXPECT_EQ(log[1], QStringLiteral("[设备时钟设置成功]"));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[设备时钟设置成功]"));
    ASSERT_EQ(framesOf(0x700D).size(), 1u);
    EXPECT_EQ(framesOf(0x700D)[0].data, U8(sent.toLatin1().constData()));
    EXPECT_EQ(dtu->clock(), sent.toStdString());
}

TEST_F(DeviceTest, FailedReadsWriteTheirTexts)
{
    dtu->setFault(0x700E, sim::DtuFault::BadChecksum);
    dtu->setFault(0xE023, sim::DtuFault::BadChecksum);
    dtu->setFault(0x700D, sim::DtuFault::Refuse);
    click("Button19");
    click("Button6");
    click("Button20");
    const QStringList log = lines("Memo4");
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0], QStringLiteral("设备时钟读取失败"));
    EXPECT_EQ(log[1], QString()); // the empty clock
    EXPECT_EQ(log[2], QStringLiteral("信号读取失败"));
    EXPECT_TRUE(log[3].startsWith(QStringLiteral("设置设备时钟=")));
    EXPECT_EQ(log[4], QStringLiteral("[设备时钟设置失败]"));
}

TEST_F(DeviceTest, ValueRepliesWithAnotherWordWriteTheirOwnText)
{
    // The DTU answers the signal read with an acknowledgement: another word.
    dtu->setFault(0xE023, sim::DtuFault::Refuse);
    EXPECT_LT(form->GetSignalQuality(), 0);
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[信号读取失败，返回数据包命令字非法！]"));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[信号读取失败，返回数据包命令字非法！]"));

    dtu->setState(4);
    EXPECT_EQ(form->GetDtuStatus(), 4);
    form->Button9Click(form.get());
    EXPECT_EQ(lastLine("Memo4"), QStringLiteral("DTU状态=4,在线状态，未登录到数据中心"));
    dtu->setFault(0xE004, sim::DtuFault::Refuse);
    EXPECT_LT(form->GetDtuStatus(), 0);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[状态读取失败，返回数据包命令字非法！]"));
}

TEST_F(DeviceTest, SelectChannelOnlyWithTheExtendedTab)
{
    // Opening with the extended tab shown sends the main list's channel at once.
    clickPortButton();
    ASSERT_FALSE(form->XMODEM1.Opened());
    setExtendedTab(true);
    MainChannel = 2;
    clickPortButton();
    ASSERT_TRUE(form->XMODEM1.Opened());
    ASSERT_EQ(framesOf(0xE050).size(), 1u);
    EXPECT_EQ(framesOf(0xE050)[0].data, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(CurrentChannel, 2);
    EXPECT_EQ(dtu->channel(), 2);

    form->SelectChannel(1);
    ASSERT_EQ(framesOf(0xE050).size(), 2u);
    EXPECT_EQ(framesOf(0xE050)[1].raw,
              (std::vector<std::uint8_t>{0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50, 0x01, 0x01, 0x36}));
    form->SelectChannel(1); // the current channel again: nothing
    EXPECT_EQ(framesOf(0xE050).size(), 2u);

    // Closing sends nothing and leaves -1; with no channel a selection is only recorded.
    clickPortButton();
    EXPECT_EQ(CurrentChannel, -1);
    form->SelectChannel(3);
    EXPECT_EQ(CurrentChannel, 3);

    // Without the tab nothing is sent or recorded.
    setExtendedTab(false);
    openPort(QString::fromStdString(dtu->ptyPath()));
    form->SelectChannel(4);
    EXPECT_EQ(CurrentChannel, 2);
    EXPECT_EQ(framesOf(0xE050).size(), 2u);
}

TEST_F(DeviceTest, WorkModeFramesHideTheAccessCode)
{
    EXPECT_EQ(form->SwitchWorkMode(1), 0);
    EXPECT_EQ(WorkMode, 1);
    EXPECT_EQ(dtu->workMode(), 1);
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[工作模式切换成功]"));
    ASSERT_EQ(framesOf(0xE022).size(), 1u);
    std::vector<std::uint8_t> expected{1};
    expected.insert(expected.end(), TestModeCode.begin(), TestModeCode.end());
    EXPECT_EQ(framesOf(0xE022)[0].data, expected);
    const QStringList log = lines("Memo1");
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("下行：AA 55 00 12 E0 22 01 ") +
                                  QStringLiteral("** ").repeated(13)))
        << log[0].toStdString();
    EXPECT_EQ(log[0].size(), 3 + 22 * 3);
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QStringLiteral("51 57 45"))); // Q W E

    // Nothing to switch; a closed port; a missing code.
    EXPECT_EQ(form->SwitchWorkMode(1), 0);
    EXPECT_EQ(framesOf(0xE022).size(), 1u);
    removeSetting(settings::ModeAccessCodeKey);
    EXPECT_EQ(form->SwitchWorkMode(2), rcNotConfigured);
    EXPECT_TRUE(lastLine("Memo1").contains(QStringLiteral("ModeAccessCode")));
    EXPECT_TRUE(lastLine("Memo1").contains(settings::FilePath()));
    EXPECT_EQ(framesOf(0xE022).size(), 1u);
    clickPortButton();
    EXPECT_EQ(form->SwitchWorkMode(2), -5);
    EXPECT_EQ(WorkMode, 1);
}

TEST_F(DeviceTest, EnterWorkModeRepeatsUntilTheDtuAnswers)
{
    // The DTU is powered up while the command repeats: silent first, then it answers.
    dtu->setFault(0xE022, sim::DtuFault::Silent);
    QTimer::singleShot(1200, form.get(), [this] { dtu->clearFaults(); });
    EXPECT_EQ(form->SendEnterWorkMode(1), 0);
    const std::size_t tries = framesOf(0xE022).size();
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 5u);
    EXPECT_EQ(dtu->workMode(), 1);
}

TEST_F(DeviceTest, EnterWorkModeGivesUpAfterFortyTries)
{
    dtu->setFault(0xE022, sim::DtuFault::Silent);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(form->SendEnterWorkMode(1), -2);
    EXPECT_EQ(framesOf(0xE022).size(), 40u);
    EXPECT_GE(clock.elapsed(), 40 * 500 - 100);
}

TEST_F(DeviceTest, DeviceSocketSendAndReceive)
{
    EXPECT_EQ(form->SocketCreate(1, 5000, 6000, QByteArray("\x7F\x00\x00\x01", 4)), 0);
    ASSERT_EQ(framesOf(0x0060).size(), 1u);
    EXPECT_EQ(framesOf(0x0060)[0].data,
              (std::vector<std::uint8_t>{1, 0x13, 0x88, 0x17, 0x70, 0x7F, 0, 0, 1}));
    EXPECT_EQ(form->SocketConnect(5000), 0);
    EXPECT_EQ(form->SocketSend(5000, "hi"), 0);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[数据发送成功]"));
    const QByteArray received = form->SocketReceive(5000);
    ASSERT_GE(received.size(), 2);
    EXPECT_EQ(received.left(2), QByteArray("\x13\x88", 2));
    dtu->setFault(0x0063, sim::DtuFault::BadChecksum);
    EXPECT_TRUE(form->SocketReceive(5000).isEmpty());
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[数据读取失败，返回数据包校验错！]"));
}

TEST_F(OrvaneWindowTest, HandlersThatNeedTheDtuCheckForAChannel)
{
    for (const char* action : {"N6", "N1"})
        w<QAction>(action)->trigger();
    QTest::mouseClick(w<QPushButton>("Button8"), Qt::LeftButton);
    ASSERT_EQ(dialogs->shown().size(), 3);
    for (const ScriptedDialogs::Shown& box : dialogs->shown()) {
        EXPECT_EQ(box.kind, ScriptedDialogs::Kind::Message);
        EXPECT_EQ(box.caption, QStringLiteral("参数配置程序"));
        EXPECT_EQ(box.text, QStringLiteral("数据通道未打开，请先打开串口或建立TCP链接"));
    }
    EXPECT_TRUE(lines("Memo1").isEmpty());
}

TEST_F(OrvaneWindowTest, AWaitUnderOneStepReturnsAtOnceAndRestartsThePoll)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(form->ReceiveReply(99).isEmpty());
    EXPECT_LT(clock.elapsed(), 50);
    EXPECT_TRUE(form->Timer1.isActive());
    EXPECT_EQ(ReplyWaitsRunning, 0);
}

TEST_F(DeviceTest, SilentDtuResetRunsOutAfterThreeSeconds)
{
    dtu->setFault(0xE010, sim::DtuFault::Silent);
    QElapsedTimer clock;
    clock.start();
    trigger("N6");
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, 2950);
    EXPECT_LT(ms, 3800);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[复位设备失败，设备无响应！]"));
    // The frame went out; no reply line without a reply.
    EXPECT_EQ(lines("Memo1").size(), 2);
}

TEST_F(DeviceTest, SilentDtuSignalReadTakesTenSeconds)
{
    dtu->setFault(0xE023, sim::DtuFault::Silent);
    QElapsedTimer clock;
    clock.start();
    click("Button6");
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, 9950);
    EXPECT_LT(ms, 11000);
    EXPECT_EQ(lines("Memo4"), QStringList{QStringLiteral("信号读取失败")});
    EXPECT_TRUE(form->Timer1.isActive()) << "the poll runs again after the wait";
}

// A reply comes in pieces with pauses shorter than the quiet period: it is
// gathered whole, and the wait ends the quiet period after its last byte, not
// later by the time that the polls themselves take. A reply that comes within
// the time-out is taken, one that comes after it is not.
TEST_F(DeviceTest, AReplyEndsTheQuietPeriodAfterItsLastByte)
{
    UserLevel = 0;
    dtu->setFault(0xE050, sim::DtuFault::Split, 300ms);
    std::vector<long long> afterLastByte;
    for (int i = 0; i < 3; ++i) {
        form->SendData(form->BuildFrame(0xE050, QByteArray(1, char(1 + i % 2))));
        EXPECT_EQ(form->WaitAck(), 0) << i;
        afterLastByte.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - dtu->lastReplyEnd())
                                    .count());
    }
    // 41 polls of 10 ms, each counted as 10 ms, end some 15 ms late already
    // here; a busy machine may delay one wake-up, so the median is judged.
    std::sort(afterLastByte.begin(), afterLastByte.end());
    EXPECT_GE(afterLastByte[1], 405);
    EXPECT_LT(afterLastByte[1], 420);

    const struct {
        std::chrono::milliseconds late;
        int result;
    } cases[] = {{2800ms, 0}, {3300ms, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late.count());
        dtu->setFault(0xE050, sim::DtuFault::Late, c.late);
        form->SendData(form->BuildFrame(0xE050, QByteArray(1, char(1))));
        EXPECT_EQ(form->WaitAck(), c.result);
    }
    // The late acknowledgement is still on its way: let it come and go.
    QTest::qWait(600);
    QByteArray rest;
    form->ReceiveData(rest);
}

// Reply waits run the event loop: a device command clicked inside one would
// send its own request and take the other's reply. While a request runs,
// every device command does nothing (no frame, no question, no message).
TEST_F(DeviceTest, DeviceCommandsDoNotStartInsideARunningRequest)
{
    UserLevel = 2;
    dtu->setFault(0xE012, sim::DtuFault::Split, 150ms); // the version reply, in pieces
    const std::size_t framesBefore = dtu->frames().size();
    bool triedDuringWait = false;
    QTimer::singleShot(100, form.get(), [&] {
        triedDuringWait = ReplyWaitsRunning > 0;
        for (const char* button : {"Button6", "Button9", "Button10", "Button19", "Button20"})
            click(button);
        trigger("N6");
        trigger("N1");
    });
    click("Button14");
    EXPECT_TRUE(triedDuringWait);
    EXPECT_EQ(dtu->frames().size(), framesBefore + 1) << "only the version request went out";
    EXPECT_TRUE(dialogs->shown().isEmpty());
    EXPECT_EQ(lines("Memo4"), QStringList{QStringLiteral("DTU版本号=DTU-SIM V1.0")});
}

TEST_F(DeviceTest, ClosingTheWindowEndsARunningWait)
{
    dtu->setFault(0xE012, sim::DtuFault::Silent);
    QTimer::singleShot(300, form.get(), [this] { form->close(); });
    QElapsedTimer clock;
    clock.start();
    click("Button14");
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(AbortFlag);
    EXPECT_EQ(lines("Memo4"),
              (QStringList{QStringLiteral("DTU版本号读取失败"), QStringLiteral("DTU版本号=")}));
    // Every later wait ends at its first poll.
    clock.restart();
    EXPECT_EQ(form->WaitAck(), -2);
    EXPECT_LT(clock.elapsed(), 50);
}

} // namespace
} // namespace orvane
