// The hidden panels of the main window against the DTU simulator: the
// device-socket commands and their lines, the device-data panel, the
// timed-query read and settings, the AT command line and the hex adders.
// Their controls stay hidden; the handlers run all the same.

#include "tests/gui_fixture.h"

#include "core/hex_text.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QTabWidget>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace orvane {
namespace {

class SocketPanelsTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        sim::DtuOptions options;
        options.echoRaw = false;
        startDtu(options);
        // No frame log: the main log holds the panels' own lines only.
        UserLevel = 0;
    }
    void click(const char* button) { w<QAbstractButton>(button)->click(); }
    static QByteArray bytes(const std::vector<std::uint8_t>& v)
    {
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    }
};

TEST_F(SocketPanelsTest, ControlsStayHiddenAsStored)
{
    for (const char* name : {"GroupBox4", "Panel8", "Edit3", "Button1", "Edit4", "Button2",
                             "Panel12", "CheckBox4", "BitBtn1", "BitBtn2"})
        EXPECT_TRUE(w<QWidget>(name)->isHidden()) << name;
    EXPECT_FALSE(w<QAction>("N7")->isVisible());
    auto* pages = w<QTabWidget>("PageControl1");
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(w<QWidget>("TabSheet4"))));
}

TEST_F(SocketPanelsTest, SocketCommandsWriteTheLineOfTheirResult)
{
    // An address that does not encode: the command goes without it and the DTU refuses it.
    w<QLineEdit>("Edit2")->setText(QStringLiteral("127.0.0.256"));
    w<QLineEdit>("MaskEdit1")->setText(QStringLiteral("7"));
    click("suiButton3");
    ASSERT_EQ(framesOf(0x0060).size(), 1u);
    EXPECT_EQ(bytes(framesOf(0x0060)[0].data), QByteArray::fromHex("000007FDE8"));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("Socket创建失败"));

    w<QLineEdit>("Edit2")->setText(QStringLiteral("127.0.0.1"));
    w<QComboBox>("ComboBox5")->setCurrentIndex(1);
    click("suiButton3");
    EXPECT_EQ(bytes(framesOf(0x0060)[1].data), QByteArray::fromHex("010007FDE87F000001"));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("Socket创建成功"));
    click("suiButton4");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("TCP连接成功"));
    EXPECT_EQ(bytes(framesOf(0x0061)[0].data), QByteArray::fromHex("0007"));
    click("suiButton7");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("TCP断开成功"));
    click("suiButton8");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("Socket关闭成功"));
    click("suiButton8");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("Socket关闭失败"));

    // A command without a reply.
    dtu->setFault(0x0061, sim::DtuFault::Silent);
    click("suiButton4");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("TCP连接失败，设备无响应！"));

    // A port text that is not a number, or beyond 16 bits: an error, nothing sent.
    const std::size_t sent = dtu->frames().size();
    w<QLineEdit>("MaskEdit1")->setText(QString());
    click("suiButton4");
    w<QLineEdit>("MaskEdit1")->setText(QStringLiteral("65536"));
    click("suiButton8");
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Error).size(), 2);
    EXPECT_EQ(dtu->frames().size(), sent);
}

TEST_F(SocketPanelsTest, DeviceDataSendAndReceive)
{
    w<QLineEdit>("MaskEdit1")->setText(QStringLiteral("0"));
    click("suiButton3"); // UDP socket 0
    ASSERT_EQ(lastLine("Memo1"), QStringLiteral("Socket创建成功"));

    // Hex mode: pairs through HexToInt, blanks kept, a last digit dropped.
    click("CheckBox3");
    EXPECT_EQ(w<QGroupBox>("GroupBox6")->title(), QStringLiteral("文字输入窗口[HEX模式]"));
    w<QPlainTextEdit>("Memo5")->setPlainText(QStringLiteral("41424"));
    w<QComboBox>("ComboBox4")->setCurrentText(QStringLiteral("2"));
    const QTime from = QTime::currentTime();
    click("Button11");
    const QTime to = QTime::currentTime();
    EXPECT_EQ(framesOf(0x0062).size(), 2u);
    EXPECT_EQ(bytes(framesOf(0x0062)[0].data), QByteArray::fromHex("00004142"));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[数据发送成功]"));
    EXPECT_TRUE(
        IsTimedLine(lastLine("Memo4"), from, to, QStringLiteral(" 发送数据：{41 42 }AB[2次]")))
        << lastLine("Memo4").toStdString();
    EXPECT_EQ(SentBytes, 4);
    EXPECT_TRUE(w<QPlainTextEdit>("Memo5")->toPlainText().isEmpty());

    click("Button13");
    EXPECT_EQ(lastLine("Memo4"), QStringLiteral("从Socket[0]收到数据:") + QStringLiteral("ABAB"));
    EXPECT_EQ(ReceivedBytes, 4);
    // Nothing more waiting: the reply holds the socket number alone, no line, no count.
    const int lines4 = lines("Memo4").size();
    click("Button13");
    EXPECT_EQ(lines("Memo4").size(), lines4);
    EXPECT_EQ(ReceivedBytes, 4);
}

TEST_F(SocketPanelsTest, TheClosingMainWindowEndsTheSendLoop)
{
    w<QPlainTextEdit>("Memo5")->setPlainText(QStringLiteral("x"));
    w<QComboBox>("ComboBox4")->setCurrentText(QStringLiteral("10000"));
    QTimer::singleShot(700, [this] { form->close(); });
    QElapsedTimer clock;
    clock.start();
    click("Button11");
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_LT(framesOf(0x0062).size(), 10u);
    EXPECT_GE(framesOf(0x0062).size(), 1u);
}

TEST_F(SocketPanelsTest, TimedQueryReadUsesTheReadRoutinesRules)
{
    // On a channel above 0 the reply word is 0xF0.. (read request 0x7000).
    CurrentChannel = 2;
    MainChannel = 2;
    click("Button4");
    auto reads = framesOf(0x7000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(bytes(reads[0].data), QByteArray::fromHex("0049004A004B004C004D004E004F"));
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数读取完毕]"));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取完毕]"));

    // A length field beyond what arrived: the records end where the reply ends.
    dtu->setFault(0x7000, sim::DtuFault::WrongLength);
    click("Button4");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数读取完毕]"));

    dtu->setFault(0x7000, sim::DtuFault::BadChecksum);
    click("Button4");
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数读取失败，返回数据包校验错！]"));

    // On channel 0 the script's words: request 7020, reply 7021.
    CurrentChannel = 0;
    click("Button4");
    EXPECT_EQ(framesOf(0x7020).size(), 1u);
    EXPECT_EQ(lastLine("Memo1"), QStringLiteral("[参数读取完毕]"));
}

TEST_F(SocketPanelsTest, TimedQuerySettings)
{
    click("CheckBox4");
    EXPECT_FALSE(w<QWidget>("Panel12")->isHidden());

    // Not enabled: nothing is checked, the period is 0.
    click("Button5");
    EXPECT_EQ(lines("Memo10"),
              (QStringList{QStringLiteral("设置定时查询参数  状态:不启用,  查询周期0秒"),
                           QStringLiteral("定时查询命令内容:"), QString()}));
    EXPECT_EQ(form->TimedQueryBlock.left(4), QByteArray::fromHex("00000000"));
    EXPECT_EQ(form->TimedQueryBlock.size(), 254);

    click("cbAutoQuery");
    w<QLineEdit>("Edit6")->setText(QStringLiteral("6501"));
    click("Button5");
    EXPECT_EQ(lastLine("Memo10"), QStringLiteral("设置失败:定时查询周期不能大于6500秒!"));
    w<QLineEdit>("Edit6")->setText(QStringLiteral("0"));
    click("Button5");
    EXPECT_EQ(lastLine("Memo10"), QStringLiteral("设置失败:定时查询周期不为0!"));

    click("CheckBox5");
    EXPECT_EQ(w<QGroupBox>("GroupBox12")->title(), QStringLiteral("查询命令输入窗口[HEX模式]"));
    // Hex mode's key filter, then the command.
    auto* memo9 = w<QPlainTextEdit>("Memo9");
    QTest::keyClicks(memo9, QStringLiteral("41g42"));
    EXPECT_EQ(memo9->toPlainText(), QStringLiteral("4142"));
    w<QLineEdit>("Edit6")->setText(QStringLiteral("6500"));
    click("Button5");
    const QStringList log = lines("Memo10");
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{QStringLiteral("设置定时查询参数  状态:启用,  查询周期6500秒"),
                           QStringLiteral("定时查询命令内容:[HEX:4142]AB"), QString()}));
    EXPECT_EQ(form->TimedQueryBlock.left(6), QByteArray::fromHex("5A1964024142"));
    EXPECT_EQ(form->TimedQueryBlock.size(), 254);
    EXPECT_TRUE(w<QWidget>("Panel13")->isEnabled());
    // Nothing went to the DTU.
    EXPECT_TRUE(dtu->frames().empty());

    click("CheckBox5");
    EXPECT_EQ(w<QGroupBox>("GroupBox12")->title(), QStringLiteral("查询命令输入窗口"));
    EXPECT_TRUE(memo9->toPlainText().isEmpty());
}

TEST_F(SocketPanelsTest, AtCommandLineAndHexAdders)
{
    auto* edit5 = w<QLineEdit>("Edit5");
    edit5->setText(QStringLiteral("AT+CSQ?"));
    QTest::keyClick(edit5, Qt::Key_Return);
    EXPECT_TRUE(edit5->text().isEmpty());
    edit5->setText(QStringLiteral("hello"));
    QTest::keyClick(edit5, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(edit5->text().isEmpty());
    ASSERT_TRUE(dtu->waitForRawBytes(14, 2s));
    QByteArray raw;
    for (const auto& chunk : dtu->rawReceived())
        raw += bytes(chunk);
    EXPECT_EQ(raw, QByteArray("AT+CSQ?\rhello\x1a"));

    // The adders take upper-case hex digits only.
    auto* edit3 = w<QLineEdit>("Edit3");
    QTest::keyClicks(edit3, QStringLiteral("4a1"));
    EXPECT_EQ(edit3->text(), QStringLiteral("41"));
    w<QPlainTextEdit>("Memo3")->setPlainText(QStringLiteral("x"));
    click("Button1");
    EXPECT_EQ(w<QPlainTextEdit>("Memo3")->toPlainText(), QStringLiteral("xA"));
    // A code the text cannot carry as one byte is refused with a message.
    w<QLineEdit>("Edit4")->setText(QStringLiteral("80"));
    click("Button2");
    EXPECT_TRUE(w<QPlainTextEdit>("Memo5")->toPlainText().isEmpty());
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message).size(), 1);
}

} // namespace
} // namespace orvane
