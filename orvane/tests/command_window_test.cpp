// The command window against the DTU simulator: the example file's "Buttons"
// run as frames, raw hex and text with their exact log lines; one command at
// a time; the channel the wait reads is the one the command went out on; the
// main window's close ends a wait; the frame and reply size limits.

#include "tests/gui_fixture.h"

#include "core/hex_text.h"
#include "iocfg/iocfg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace orvane {
namespace {

class CommandWindowTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        commands = std::make_unique<TForm2>();
        commands->show();
    }
    void TearDown() override
    {
        commands.reset();
        DtuOnPortTest::TearDown();
    }

    sim::DtuOptions options() const
    {
        sim::DtuOptions o;
        o.echoRaw = false;
        o.login = TestLogin.toStdString();
        return o;
    }
    // The example definition file fills the command list with its "Buttons".
    void loadExample()
    {
        for (const char* name : {"dtu_main.txt", "dtu_interface.txt"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/") + QLatin1String(name),
                                    workDir.filePath(QLatin1String(name))));
        form->LoadConfigFile(workDir.filePath(QStringLiteral("dtu_main.txt")));
        ASSERT_EQ(list()->topLevelItemCount(), 5);
        w<QPlainTextEdit>("Memo1")->clear();
    }
    QTreeWidget* list() const
    {
        return commands->findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    }
    QStringList windowLog() const
    {
        const auto* memo = commands->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        return memo->document()->isEmpty() ? QStringList() : memo->toPlainText().split(QChar('\n'));
    }
    // A double-click on the entry's row: the mouse events the list receives
    // (press, release, double-click, release), sent to it directly.
    void doubleClick(int row)
    {
        QTreeWidgetItem* item = list()->topLevelItem(row);
        const QPointF at = list()->visualItemRect(item).center();
        QWidget* viewport = list()->viewport();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }

    std::unique_ptr<TForm2> commands;
};

TEST_F(CommandWindowTest, ThreeTypesWithTheirLogLines)
{
    startDtu(options());
    loadExample();
    dtu->setInputs(0x05);

    // Frame at user level 1 (the port button set it): the frame log, the wait's
    // reply log and the window's own reply line.
    doubleClick(0);
    const QString ioReply = QStringLiteral("上行：AA 55 00 06 70 30 05 00 00 AB ");
    EXPECT_EQ(lines("Memo1"),
              (QStringList{QStringLiteral("下行：AA 55 00 04 70 30 00 A4 "), ioReply, ioReply}));
    EXPECT_EQ(windowLog(), (QStringList{QStringLiteral("[读开关量状态]"),
                                        QStringLiteral("输入 DI1=1 DI2=0 DI3=1 DI4=0，继电器 "
                                                       "K1=断开 K2=断开")}));

    // A frame with data: relay K1 switched on.
    w<QPlainTextEdit>("Memo1")->clear();
    doubleClick(1);
    EXPECT_EQ(lines("Memo1").value(0), QStringLiteral("下行：AA 55 00 06 70 31 01 01 00 A9 "));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("上行：AA 55 00 04 00 F0 00 F4 "));
    EXPECT_EQ(windowLog().mid(2),
              (QStringList{QStringLiteral("[继电器K1吸合]"), QStringLiteral("执行成功")}));
    EXPECT_EQ(dtu->relays(), 0x01);

    // Raw hex, at user level 0: no frame log, one reply line.
    UserLevel = 0;
    w<QPlainTextEdit>("Memo1")->clear();
    doubleClick(3);
    EXPECT_EQ(lines("Memo1"), (QStringList{QStringLiteral("下行HEX：010300000002C40B"),
                                           QStringLiteral("上行：01 03 04 04 D2 02 37 1B 8C ")}));
    EXPECT_EQ(windowLog().mid(4), (QStringList{QStringLiteral("[读仪表寄存器(Modbus)]"),
                                               QStringLiteral("寄存器0=1234 寄存器1=567")}));

    // Text.
    w<QPlainTextEdit>("Memo1")->clear();
    doubleClick(4);
    EXPECT_EQ(lines("Memo1"),
              (QStringList{QStringLiteral("下行ASCII：AT+VER?"),
                           QStringLiteral("上行：") +
                               BytesToLogHex(QByteArray("+VER:DTU-SIM V1.0\r\nOK\r\n"))}));
    EXPECT_EQ(windowLog().mid(6), (QStringList{QStringLiteral("[查询模块版本(AT)]"),
                                               QStringLiteral("+VER:DTU-SIM V1.0")}));
    ASSERT_EQ(dtu->rawReceived().size(), 2u);
    EXPECT_EQ(dtu->rawReceived()[1],
              (std::vector<std::uint8_t>{'A', 'T', '+', 'V', 'E', 'R', '?'}));
}

TEST_F(CommandWindowTest, HiddenOpenersShowItAndItsButtonOrTitleBarHidesIt)
{
    startDtu(options());
    commands->hide();
    w<QAbstractButton>("BitBtn1")->click();
    EXPECT_TRUE(commands->isVisible());
    commands->findChild<QAbstractButton*>(QStringLiteral("Button1"))->click();
    EXPECT_FALSE(commands->isVisible());
    w<QAbstractButton>("BitBtn2")->click();
    EXPECT_TRUE(commands->isVisible());
    commands->close();
    EXPECT_FALSE(commands->isVisible());
    w<QAction>("N7")->trigger();
    EXPECT_TRUE(commands->isVisible());
    EXPECT_EQ(Form2, commands.get());
}

TEST_F(CommandWindowTest, NoChannelOpenShowsTheChannelMessageAndDoesNotWait)
{
    commands->AddCommandEntry(QStringLiteral("原样"), QStringLiteral("HexCmd('55')"),
                              QStringLiteral("'x'"));
    QElapsedTimer clock;
    clock.start();
    doubleClick(0);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
              QStringList{QStringLiteral("数据通道未打开，请先打开串口或建立TCP链接")});
    EXPECT_EQ(windowLog(), QStringList{QStringLiteral("[原样]")});
    EXPECT_EQ(lines("Memo1"), QStringList{QStringLiteral("下行HEX：55")});
}

TEST_F(CommandWindowTest, NothingRunsWithoutASelectedEntryOrAnObject)
{
    startDtu(options());
    commands->AddCommandEntry(QStringLiteral("坏命令"), QStringLiteral("'AT+VER?'"),
                              QStringLiteral("'x'"));
    commands->AddCommandEntry(QStringLiteral("未知类型"),
                              QStringLiteral("JSON.stringify({TYPE:'FRAME',DATA:'01'})"),
                              QStringLiteral("'x'"));
    list()->setCurrentItem(nullptr);
    commands->ListView1DblClick(nullptr);
    EXPECT_TRUE(windowLog().isEmpty());

    doubleClick(0);
    doubleClick(1);
    EXPECT_EQ(windowLog(),
              (QStringList{QStringLiteral("[坏命令]"),
                           QStringLiteral("命令格式错误，不是命令对象：AT+VER?"),
                           QStringLiteral("[未知类型]"), QStringLiteral("未知的命令类型：FRAME")}));
    // Nothing went out and nothing waited.
    EXPECT_TRUE(lines("Memo1").isEmpty());
    EXPECT_TRUE(dtu->rawReceived().empty());
    EXPECT_TRUE(dtu->frames().empty());
}

TEST_F(CommandWindowTest, OneRunAtATimeAndTheClosingMainWindowEndsIt)
{
    startDtu(options());
    loadExample();
    dtu->setFault(0x7030, sim::DtuFault::Silent);
    // During the first run's wait: a double-click on another entry, then the
    // main window closes.
    QTimer::singleShot(300, [this] { doubleClick(1); });
    QTimer::singleShot(800, [this] { form->close(); });
    QElapsedTimer clock;
    clock.start();
    doubleClick(0);
    EXPECT_LT(clock.elapsed(), 5000);
    // The second double-click started nothing: no second frame, the first
    // run's reply snippet evaluated once.
    EXPECT_EQ(framesOf(0x7031).size(), 0u);
    EXPECT_EQ(windowLog(),
              (QStringList{QStringLiteral("[读开关量状态]"), QStringLiteral("无应答")}));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("上行："));
    EXPECT_FALSE(commands->CommandRunning());
}

TEST_F(CommandWindowTest, FrameTooLongIsRefusedAndTheLongestFits)
{
    startDtu(options());
    const QString refused = QStringLiteral("PacketCmd('7031','") + QString(2 * 65532, '0') + "')";
    const QString longest = QStringLiteral("PacketCmd('7031','") + QString(2 * 65531, '0') + "')";
    commands->AddCommandEntry(QStringLiteral("过长"), refused, QStringLiteral("AckText(hexinput)"));
    commands->AddCommandEntry(QStringLiteral("最长"), longest, QStringLiteral("AckText(hexinput)"));

    doubleClick(0);
    EXPECT_EQ(windowLog(), (QStringList{QStringLiteral("[过长]"),
                                        QStringLiteral("命令数据过长：帧前缀与数据超过65531字节，"
                                                       "命令未发送")}));
    EXPECT_TRUE(lines("Memo1").isEmpty());

    // 65531 data bytes make the longest frame; the DTU refuses a relay command
    // of that size, which shows the whole frame arrived.
    doubleClick(1);
    ASSERT_EQ(framesOf(0x7031).size(), 1u);
    EXPECT_EQ(dtu->frames().back().raw.size(), 65539u);
    EXPECT_EQ(windowLog().mid(2),
              (QStringList{QStringLiteral("[最长]"), QStringLiteral("执行失败，设备拒绝")}));
}

TEST_F(CommandWindowTest, DigitsThatAreNotHexSendNothing)
{
    startDtu(options());
    commands->AddCommandEntry(QStringLiteral("坏HEX"),
                              QStringLiteral("JSON.stringify({TYPE:'HEX',DATA:'0103G0000002'})"),
                              QStringLiteral("'x'"));
    commands->AddCommandEntry(QStringLiteral("坏命令字"), QStringLiteral("PacketCmd('70K0','')"),
                              QStringLiteral("'x'"));
    commands->AddCommandEntry(QStringLiteral("坏数据"), QStringLiteral("PacketCmd('7031','01x1')"),
                              QStringLiteral("'x'"));
    doubleClick(0);
    doubleClick(1);
    doubleClick(2);
    const QString refusal = QStringLiteral("含有非十六进制字符“%1”，命令未发送");
    EXPECT_EQ(windowLog(),
              (QStringList{QStringLiteral("[坏HEX]"),
                           QStringLiteral("命令数据错误：DATA") + refusal.arg(QChar('G')),
                           QStringLiteral("[坏命令字]"),
                           QStringLiteral("命令数据错误：CMD") + refusal.arg(QChar('K')),
                           QStringLiteral("[坏数据]"),
                           QStringLiteral("命令数据错误：DATA") + refusal.arg(QChar('x'))}));
    // Nothing logged as sent, nothing went out, no reply snippet ran.
    EXPECT_TRUE(lines("Memo1").isEmpty());
    QTest::qWait(200);
    EXPECT_TRUE(dtu->rawReceived().empty());
    EXPECT_TRUE(dtu->frames().empty());
}

TEST_F(CommandWindowTest, ReplyCollectionStopsAtTheLongestFrame)
{
    startDtu(options());
    UserLevel = 0;
    commands->AddCommandEntry(QStringLiteral("原样"), QStringLiteral("HexCmd('55')"),
                              QStringLiteral("String(hexinput.length)"));
    // 80,000 bytes without a pause, in four parts (the simulator writes each at once).
    std::vector<std::uint8_t> flood(80000);
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = std::uint8_t(i * 7);
    for (int part = 0; part < 4; ++part)
        QTimer::singleShot(200 + 50 * part, [&, part] {
            dtu->sendUnsolicited(
                {flood.begin() + part * 20000, flood.begin() + (part + 1) * 20000});
        });
    doubleClick(0);
    const QByteArray expected(reinterpret_cast<const char*>(flood.data()), 65539);
    // Compared as a whole: a failure should not print 200,000 characters.
    EXPECT_TRUE(lastLine("Memo1") == QStringLiteral("上行：") + BytesToLogHex(expected));
    EXPECT_EQ(windowLog().value(1), QString::number(2 * 65539));
}

// The program's event loop ends when the main window closes, although the
// command window is shown and one of its commands waits for a reply.
TEST_F(CommandWindowTest, ClosingTheMainWindowEndsTheProgram)
{
    startDtu(options());
    loadExample();
    dtu->setFault(0x7030, sim::DtuFault::Silent);
    EndProgramWithMainWindow(*form);
    QTimer::singleShot(100, [this] { doubleClick(0); });
    QTimer::singleShot(600, [this] { form->close(); });
    // A safety net: without the quit the loop would run on (exit code 1).
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(commands->isHidden() || !commands->isVisible());
    EXPECT_EQ(windowLog(),
              (QStringList{QStringLiteral("[读开关量状态]"), QStringLiteral("无应答")}));
}

// The command goes out on the channel whose reply the wait reads: the TCP
// connection while it is active, even with the serial port open.
TEST_F(CommandWindowTest, SendsAndWaitsOnTheTcpConnectionWhileItIsActive)
{
    auto log = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    sim::DtuOptions o = options();
    o.tcp = true;
    o.tcpPort = 0;
    o.log = [log](const std::string& line) {
        std::lock_guard lock(log->first);
        log->second.push_back(line);
    };
    startDtu(o);
    loadExample();
    form->MaintenancePort = dtu->tcpPort();
    w<QLineEdit>("Edit8")->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(w<QPushButton>("Button15"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return form->ClientSocket1.Active(); }, 3000));
    ASSERT_TRUE(waitFor([this] { return dtu->logins().size() == 1; }, 3000));
    ASSERT_TRUE(form->XMODEM1.Opened());

    doubleClick(0);
    EXPECT_EQ(windowLog().value(1).left(2), QStringLiteral("输入"));
    std::lock_guard lock(log->first);
    int overTcp = 0;
    int overPty = 0;
    for (const std::string& line : log->second) {
        if (line.find("I/O state") == std::string::npos)
            continue;
        overTcp += line.rfind("[tcp#", 0) == 0;
        overPty += line.rfind("[pty]", 0) == 0;
    }
    EXPECT_EQ(overPty, 0);
    EXPECT_EQ(overTcp, 1);
}

} // namespace
} // namespace orvane
