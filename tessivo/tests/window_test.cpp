// The main window offscreen: its stored layout, the port group, reads against a
// transmitter on a pseudo-terminal (the simulator, or a fixture that writes
// replies itself), the record list and data log, the traffic log, the timed
// collection and the record viewer. Each test runs in a temporary folder.

#include "main_window/main_window.h"
#include "record_viewer/record_viewer.h"

#include "core/modbuscrc.h"
#include "gbk.h"
#include "local_wait.h"
#include "qt_handover.h"
#include "status_bar.h"
#include "testing/event_wait.h"
#include "testing/process_probe.h"
#include "testing/pty_pair.h"
#include "testing/scripted_dialogs.h"
#include "tests/test_bytes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#ifdef TESSIVO_HAVE_SIMULATOR
#include "transmitter_sim/transmitter_simulator.h"
#endif

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace tessivo {
namespace {

using serial_testing::PtyPair;

// Appends the two CRC bytes ModbusCrc16 gives for the whole frame, so fixtures write complete
// frames the way a transmitter would.
std::string WithCrc(const std::string& frame)
{
    return frame + ModbusCrc16(frame);
}

// Two upper-case hex digits and a space for each byte, trailing space included: bytes 01 0A give
// "01 0A ". This is the form the traffic log lines are compared with.
QString Hex(const std::string& bytes)
{
    QString text;
    for (unsigned char c : bytes)
        text += QString::asprintf("%02X ", c);
    return text;
}

// The text the fixed clock set in SetUp yields. Month and day have no leading zero, while the time
// keeps its zeros.
const QString kStamp = QStringLiteral("[2024/5/6 09:05:07]");

// Each test gets a fresh temporary folder as the current directory, a new viewer and main window,
// a fixed clock and ScriptedDialogs, which records message boxes instead of showing them.
class TessivoWindow : public testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        // DataLog.txt and its kept copies are used relative to the current directory, so each
        // test's files land in its own folder and start out absent.
        QDir::setCurrent(folder.path());
        viewer = std::make_unique<TForm2>();
        // The main window is handed the viewer, which is why the viewer is made first and
        // destroyed last.
        form = std::make_unique<TForm1>(viewer.get());
        // Every timestamp the window writes then equals kStamp, so log lines can be compared
        // whole.
        form->SetClock([] { return QDateTime(QDate(2024, 5, 6), QTime(9, 5, 7)); });
        form->show();
    }
    void TearDown() override
    {
        // The form goes before the viewer because it holds the viewer's pointer. The old folder is
        // restored before the QTemporaryDir member removes its folder.
        form.reset();
        viewer.reset();
        QDir::setCurrent(previousFolder);
    }

    // A missing control records a non-fatal failure and returns null. Callers that go on to use
    // the pointer assert on it first.
    template <typename T>
    T* child(const char* name)
    {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            ADD_FAILURE() << "no control " << name;
        return widget;
    }
    QPlainTextEdit* memo(const char* name) { return child<QPlainTextEdit>(name); }
    QStringList lines(const char* memoName)
    {
        const QString text = memo(memoName)->toPlainText();
        // Splitting an empty text would give one empty string, so an empty memo counts as no
        // lines.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Panel 1 of the status bar holds the text of the last open or close.
    QString portState() { return child<TStatusBar>("StatusBar1")->panelText(1); }
    void click(const char* button)
    {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    // Polls until the record list has at least count lines, up to three seconds by default, and
    // reports whether it got there.
    bool waitForRecords(int count, int timeoutMs = 3000)
    {
        return WaitUntil([&] { return lines("Memo2").size() >= count; }, timeoutMs);
    }

    // The combo boxes are editable, so any baud or format text, including one not in the lists,
    // can be typed before Button6 opens the port.
    void openPort(const std::string& path, const QString& baud = "9600",
                  const QString& format = "8N1")
    {
        child<QLineEdit>("Edit1")->setText(QString::fromStdString(path));
        child<QComboBox>("ComboBox2")->setEditText(baud);
        child<QComboBox>("ComboBox6")->setEditText(format);
        click("Button6");
    }

    static QByteArray dataLog()
    {
        QFile file(QStringLiteral("DataLog.txt"));
        // A missing file gives a marker text instead of an empty array, so an expected empty log
        // cannot match a file that is not there.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The layout expected in DataLog.txt: each record encoded as GBK and ended by CR LF.
    static QByteArray fileOf(const QStringList& records)
    {
        QByteArray bytes;
        for (const QString& r : records)
            bytes += ToGbk(r) + "\r\n";
        return bytes;
    }

    QTemporaryDir folder;
    QString previousFolder;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm2> viewer;
    std::unique_ptr<TForm1> form;
};

// The record line for transmitter 01. rest starts right after '=', and values are padded: "10.00"
// fills the field while " 1.50" carries a leading space.
QString Record(const QString& rest)
{
    return kStamp + QStringLiteral(" 01号变送器  液位/压力数值=") + rest;
}

// Checks the stored layout and texts, which controls are hidden, the list contents, the status
// panels, both timers, the serial component's settings and the viewer, all before any input.
TEST_F(TessivoWindow, StoredLayoutAndStartState)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("无线压力/液位变送器测试程序 V2.0"));
    // The stored size is the outer size, frame included.
    EXPECT_EQ(form->frameGeometry().size(), QSize(578, 590));
    EXPECT_EQ(form->font().family(), QStringLiteral("微软雅黑"));
    EXPECT_EQ(form->font().pixelSize(), 13);

    const struct {
        const char* name;
        const char* title;
        QRect geometry;
    } groups[] = {
        {"GroupBox5", "串口操作", {8, 8, 553, 57}},
        {"GroupBox4", "变送器选择", {8, 69, 553, 57}},
        {"GroupBox1", "定时采集", {8, 130, 553, 53}},
        {"GroupBox3", "变送器数据", {8, 189, 553, 137}},
        {"GroupBox2", "串口报文", {8, 333, 553, 153}},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.name);
        auto* box = child<QGroupBox>(g.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), QString::fromUtf8(g.title));
        EXPECT_EQ(box->geometry(), g.geometry);
        EXPECT_EQ(box->font().pixelSize(), 13);
    }
    // Only the port group fills its own background.
    EXPECT_TRUE(child<QGroupBox>("GroupBox5")->autoFillBackground());
    EXPECT_EQ(memo("Memo2")->parentWidget(), child<QGroupBox>("GroupBox3"));
    EXPECT_EQ(memo("Memo1")->parentWidget(), child<QGroupBox>("GroupBox2"));

    // Entries with shown false exist but are hidden. Their texts and parents are still checked,
    // and the hidden check boxes start unchecked. Label2 and Button8 have no parent to check.
    const struct {
        const char* name;
        const char* text;
        const char* parent;
        bool shown;
    } controls[] = {
        {"Edit1", "COM1", "GroupBox5", true},
        {"Button6", "打开串口", "GroupBox5", true},
        {"Button7", "关闭串口", "GroupBox5", true},
        {"Label3", "MODBUS地址   ", "GroupBox4", true},
        {"Button1", "读取数值", "GroupBox4", true},
        {"exinfo", "读取全部数据", "GroupBox4", true},
        {"Label4", "自动采集周期   ", "GroupBox1", true},
        {"Edit3", "5", "GroupBox1", true},
        {"Label1", "分钟    ", "GroupBox1", true},
        {"Button4", "启动定时采集", "GroupBox1", true},
        {"Button5", "停止定时采集", "GroupBox1", true},
        {"Label2", "定时采集已经停止           ", nullptr, true},
        {"Button8", "查看数据记录", nullptr, true},
        {"Button2", "读取全部数据", "GroupBox4", false},
        {"Button3", "读取电流值", "GroupBox4", false},
        {"CheckBox2", "读取指定寄存器地址", "GroupBox4", false},
        {"Edit2", "0", "GroupBox4", false},
        {"CheckBox1", "同时读取温度", "GroupBox1", false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        QString text;
        // The text comes from whichever of button, line edit or label the widget is. Any other
        // kind leaves it empty.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        if (c.parent) {
            EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        }
        EXPECT_EQ(w->isVisible(), c.shown);
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_FALSE(box->isChecked());
        }
    }
    EXPECT_EQ(child<QLabel>("Label2")->font().pixelSize(), 19);
    EXPECT_EQ(child<QLabel>("Label2")->font().family(), QStringLiteral("微软雅黑"));
    EXPECT_TRUE(child<QPushButton>("Button8")->font().bold());
    EXPECT_EQ(child<QPushButton>("Button8")->font().pixelSize(), 13);
    // Label2 lies below the last group, which ends at 333 + 153 = 486.
    EXPECT_GE(child<QLabel>("Label2")->y(), 491);

    // The selected indexes give 9600, 8N1 and transmitter 1. Index 0 of ComboBox1 is the broadcast
    // entry, the position that sends address 00.
    const struct {
        const char* name;
        QStringList items;
        int selected;
    } lists[] = {
        {"ComboBox2",
         {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600",
          "115200", "230400", "460800", "921600"},
         5},
        {"ComboBox6",
         {"8N1", "8E1", "8O1", "7N1", "7E1", "7O1", "8N2", "8E2", "8O2", "7N2", "7E2", "7O2"},
         0},
        {"ComboBox1",
         {"广播读取指令", "1号变送器", "2号变送器", "3号变送器", "4号变送器", "5号变送器",
          "6号变送器", "7号变送器", "8号变送器", "9号变送器", "10号变送器", "11号变送器",
          "12号变送器", "13号变送器", "14号变送器", "15号变送器", "16号变送器", "17号变送器"},
         1},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        auto* box = child<QComboBox>(l.name);
        ASSERT_NE(box, nullptr);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, l.items);
        EXPECT_EQ(box->currentIndex(), l.selected);
        EXPECT_TRUE(box->isEditable());
    }

    auto* status = child<TStatusBar>("StatusBar1");
    ASSERT_EQ(status->panelCount(), 3);
    EXPECT_EQ(status->panelWidth(0), 10);
    EXPECT_EQ(status->panelWidth(1), 400);
    EXPECT_EQ(status->panelWidth(2), 50);
    // As laid out: the last panel is not stretched over the rest of the bar.
    QApplication::processEvents();
    auto* panel2 = status->findChild<QLabel*>("StatusBar1Panel2");
    ASSERT_NE(panel2, nullptr);
    EXPECT_EQ(panel2->width(), 50);
    // At least 40 pixels of the bar stay right of the last panel, so it has not been stretched to
    // the end.
    EXPECT_LT(panel2->geometry().right(), status->width() - 40);
    EXPECT_EQ(status->panelTexts(), QStringList({"", "", ""}));
    EXPECT_TRUE(memo("Memo1")->toPlainText().isEmpty());
    EXPECT_TRUE(memo("Memo2")->toPlainText().isEmpty());
    EXPECT_FALSE(memo("Memo2")->isReadOnly());

    // Timer1 is a 200 ms poll that runs from the start. Timer2 is the collection timer, and 300000
    // ms is the 5 minutes Edit3 shows.
    auto* timer1 = form->findChild<QTimer*>("Timer1");
    auto* timer2 = form->findChild<QTimer*>("Timer2");
    ASSERT_TRUE(timer1 && timer2);
    EXPECT_TRUE(timer1->isActive());
    EXPECT_EQ(timer1->interval(), 200);
    EXPECT_FALSE(timer2->isActive());
    EXPECT_EQ(timer2->interval(), 300000);

    // The component's device name is COM4 while Edit1 shows COM1, so it is not taken from the edit
    // at start.
    TXComm& comm = form->XComm();
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(comm.DeviceName(), "COM4");
    EXPECT_EQ(comm.BaudRate(), br9600);
    EXPECT_EQ(comm.Buffers().InputTimeout(), 500);
    EXPECT_EQ(comm.Buffers().OutputTimeout(), 500);
    EXPECT_EQ(comm.Buffers().InputSize(), 2048);
    EXPECT_EQ(comm.Timeouts().ReadInterval(), 1u);
    EXPECT_EQ(comm.Timeouts().ReadMultiplier(), 0u);
    EXPECT_EQ(comm.Timeouts().ReadConstant(), 1u);
    EXPECT_EQ(comm.Timeouts().WriteMultiplier(), 0u);
    EXPECT_EQ(comm.Timeouts().WriteConstant(), 1u);
    // The event character is line feed, and an OnData handler is already attached.
    EXPECT_EQ(comm.EventChars().EventChar(), 0x0A);
    EXPECT_EQ(comm.MonitorEvents(), TDeviceEvents({deChar, deFlag, deOutEmpty}));
    EXPECT_TRUE(comm.Synchronize());
    EXPECT_TRUE(static_cast<bool>(comm.OnData));

    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("数据记录"));
    EXPECT_EQ(viewer->size(), QSize(979, 563));
    EXPECT_FALSE(viewer->isVisible());
    // Polishing applies the style's fonts, so the fonts read below are the ones in use.
    viewer->ensurePolished();
    viewer->Memo1()->ensurePolished();
    EXPECT_EQ(viewer->Memo1()->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(viewer->Memo1()->font().pixelSize(), 11);
}

// With the port closed a read only adds one line to the traffic log. Nothing opens and no box
// appears.
TEST_F(TessivoWindow, ReadWithThePortClosedOnlySaysSo)
{
    click("Button1");
    EXPECT_EQ(lines("Memo1"), QStringList{"串口未打开!"});
    EXPECT_FALSE(form->XComm().Opened());
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(TessivoWindow, PortGroupFailures)
{
    // A device that does not exist: the status text, no error box.
    openPort("/dev/tessivo-no-such-port");
    EXPECT_EQ(portState(), QStringLiteral("/dev/tessivo-no-such-port打开失败"));
    EXPECT_FALSE(form->XComm().Opened());

    // An empty format text fails before the open.
    PtyPair pty;
    // The pty exists, yet the empty format text makes the open fail and the status says so.
    openPort(pty.path, "9600", "");
    EXPECT_EQ(portState(), QString::fromStdString(pty.path) + QStringLiteral("打开失败"));
    EXPECT_FALSE(form->XComm().Opened());
    EXPECT_TRUE(dialogs.shown().isEmpty());

    // Closing twice: the second press reaches the error box, captioned with the
    // executable's name, and the status text stays.
    openPort(pty.path);
    ASSERT_TRUE(form->XComm().Opened());
    click("Button7");
    EXPECT_EQ(portState(), QStringLiteral("串口已经关闭"));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    // Only the second close shows the error box. Its caption is the name main gives the
    // application.
    click("Button7");
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Error);
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Device not opened."));
    EXPECT_EQ(dialogs.shown()[0].caption, QStringLiteral("tessivo_gui_test"));
    EXPECT_EQ(portState(), QStringLiteral("串口已经关闭"));
}

TEST_F(TessivoWindow, BaudAndFormatTextsReachTheLine)
{
    PtyPair pty;
    const QString port = QString::fromStdString(pty.path);
    openPort(pty.path, "230400", "7O2");
    EXPECT_EQ(portState(), port + QStringLiteral("打开成功,BaudRate=230400,参数=7O2"));
    TXComm& comm = form->XComm();
    // 230400 has no listed rate, so the component holds brCustom and keeps the number in
    // BaudValue.
    EXPECT_EQ(comm.BaudRate(), brCustom);
    EXPECT_EQ(comm.BaudValue(), 230400u);
    EXPECT_EQ(comm.DataControl().DataBits(), db7);
    EXPECT_EQ(comm.DataControl().StopBits(), sb2);
    // A pty keeps the speed and the parity kind (its driver forces the data
    // bits and parity enable), so those two are checked on the line itself.
    termios far = pty.FarSide();
    EXPECT_EQ(cfgetospeed(&far), static_cast<speed_t>(B230400));
    EXPECT_TRUE(far.c_cflag & PARODD);

    // Reopening closes first; an unknown baud text opens at 9600 and the text is
    // shown as typed; a format of one character changes only the data bits.
    openPort(pty.path, "9600 ", "8");
    EXPECT_EQ(portState(), port + QStringLiteral("打开成功,BaudRate=9600 ,参数=8"));
    EXPECT_EQ(comm.BaudRate(), br9600);
    EXPECT_EQ(comm.DataControl().DataBits(), db8);
    // Parity and stop bits are left from 7O2.
    EXPECT_EQ(comm.DataControl().Parity(), paOdd);
    EXPECT_EQ(comm.DataControl().StopBits(), sb2);
    far = pty.FarSide();
    EXPECT_EQ(cfgetospeed(&far), static_cast<speed_t>(B9600));
    EXPECT_TRUE(far.c_cflag & PARODD);

    openPort(pty.path, "14400", "8E1");
    // 14400 is also held as a custom rate, and 8E1 clears PARODD on the line.
    EXPECT_EQ(comm.BaudRate(), brCustom);
    EXPECT_EQ(comm.BaudValue(), 14400u);
    EXPECT_EQ(comm.DataControl().Parity(), paEven);
    EXPECT_FALSE(pty.FarSide().c_cflag & PARODD);
}

// The reply carries 10 data bytes: value 41 20 00 00 shown as 10.00, then 01 68 = 360 shown as
// 3.60 V, then 00 17 = 23 as CSQ, then a flags word. Bit 0 adds the pressure alarm and bit 1 the
// low-battery alarm, and with both set the pressure alarm comes first.
TEST_F(TessivoWindow, FifteenByteRepliesAddBatteryCsqAndAlarms)
{
    PtyPair pty;
    openPort(pty.path);
    ASSERT_TRUE(form->XComm().Opened());
    const struct {
        int flags;
        QString items;
    } cases[] = {
        {0x03, QStringLiteral(" 电池电压= 3.60V 信号质量CSQ=23 压力报警！ 电池电压低报警！")},
        {0x02, QStringLiteral(" 电池电压= 3.60V 信号质量CSQ=23 电池电压低报警！")},
        {0x01, QStringLiteral(" 电池电压= 3.60V 信号质量CSQ=23 压力报警！")},
        {0x00, QStringLiteral(" 电池电压= 3.60V 信号质量CSQ=23")},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string reply = WithCrc(
            Bytes({0x01, 0x03, 0x0A, 0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, c.flags}));
        // 3 header bytes, 10 data bytes and 2 CRC bytes.
        ASSERT_EQ(reply.size(), 15u);
        pty.Write(reply);
        expected << Record(QStringLiteral("10.00") + c.items);
        ASSERT_TRUE(waitForRecords(expected.size()));
        EXPECT_EQ(lines("Memo2"), expected);
        EXPECT_EQ(lines("Memo1").last(), kStamp + QStringLiteral(" 接收: ") + Hex(reply));
    }
    // The data log holds every record so far, in order.
    EXPECT_EQ(dataLog(), fileOf(expected));
}

TEST_F(TessivoWindow, ShortRepliesAreLoggedWithoutARecord)
{
    PtyPair pty;
    openPort(pty.path);
    // An 11-byte frame starting AA 55, next to a 3-byte exception reply 01 83 02.
    const std::string headerOnly = Bytes({0xAA, 0x55, 1, 0, 1, 0, 23, 0, 0, 0, 0});
    for (const std::string& reply : {Bytes({0x01, 0x83, 0x02}), headerOnly}) {
        SCOPED_TRACE(Hex(reply).toStdString());
        const int before = lines("Memo1").size();
        pty.Write(reply);
        ASSERT_TRUE(WaitUntil([&] { return lines("Memo1").size() > before; }));
        // The AA 55 frame is logged with nothing after the label, while the exception reply shows
        // its bytes.
        const QString shown = reply == headerOnly ? QString() : Hex(reply);
        EXPECT_EQ(lines("Memo1").last(), kStamp + QStringLiteral(" 接收: ") + shown);
    }
    // Neither reply makes a record or creates the data log.
    EXPECT_TRUE(lines("Memo2").isEmpty());
    EXPECT_FALSE(QFile::exists("DataLog.txt"));
}

TEST_F(TessivoWindow, TrafficLogKeepsAtMost100Lines)
{
    PtyPair pty;
    openPort(pty.path);
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    const struct {
        int before;
        int after;
        QString first;
    } cases[] = {{100, 93, "line 9"}, {99, 100, "line 1"}, {93, 94, "line 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        QStringList old;
        for (int i = 1; i <= c.before; ++i)
            old << QStringLiteral("line %1").arg(i);
        // setPlainText clears the undo history, so any undo step found afterwards comes from the
        // reply's handling.
        memo("Memo1")->setPlainText(old.join('\n'));
        // The count is taken before each write because records pile up across the cases.
        const int records = lines("Memo2").size();
        pty.Write(reply);
        ASSERT_TRUE(waitForRecords(records + 1));
        const QStringList now = lines("Memo1");
        EXPECT_EQ(now.size(), c.after);
        EXPECT_EQ(now.first(), c.first);
        EXPECT_EQ(now.last(), kStamp + QStringLiteral(" 接收: ") + Hex(reply));
        // The lines that went keep no undo history, nor do the ones added.
        EXPECT_EQ(memo("Memo1")->document()->availableUndoSteps(), 0);
        EXPECT_EQ(memo("Memo2")->document()->availableUndoSteps(), 0);
    }
}

TEST_F(TessivoWindow, DataLogFollowsTheWholeListAndSurvivesAFailedSave)
{
    PtyPair pty;
    openPort(pty.path);
    // 3F C0 00 00 is recorded as " 1.50".
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x3F, 0xC0, 0, 0}));
    const QString record = Record(QStringLiteral(" 1.50"));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(1));
    EXPECT_EQ(dataLog(), fileOf({record}));

    // Text typed into the list goes into the file with the next record.
    QTextCursor cursor(memo("Memo2")->document());
    cursor.insertText(QStringLiteral("备注\n"));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(3));
    EXPECT_EQ(dataLog(), fileOf({"备注", record, record}));

    // A data log that cannot be written: the error box, the record stays in the
    // list, and the next reply saves the whole list again.
    ASSERT_TRUE(QFile::remove("DataLog.txt"));
    // A directory with the log's name makes creating the file fail.
    ASSERT_TRUE(QDir().mkdir("DataLog.txt"));
    pty.Write(reply);
    // The record still reaches the list even though its save fails.
    ASSERT_TRUE(waitForRecords(4));
    ASSERT_EQ(dialogs.texts(ScriptedDialogs::Kind::Error),
              QStringList{"Cannot create file ./DataLog.txt"});
    EXPECT_EQ(dialogs.shown()[0].caption, QStringLiteral("tessivo_gui_test"));
    // With the directory gone, the next reply writes the whole list, including the record whose
    // save failed.
    ASSERT_TRUE(QDir().rmdir("DataLog.txt"));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(5));
    EXPECT_EQ(dataLog(), fileOf({"备注", record, record, record, record}));
    // The save error leaves the poll running.
    EXPECT_TRUE(form->findChild<QTimer*>("Timer1")->isActive());
}

// Text typed into the record list that ends with a line break: the next
// record goes on the line after it, in the list and in the file.
TEST_F(TessivoWindow, TypedTextEndingWithALineBreakGivesNoEmptyLine)
{
    PtyPair pty;
    openPort(pty.path);
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    const QString record = Record("10.00");
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(1));
    QTextCursor cursor(memo("Memo2")->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\n备注\n"));
    pty.Write(reply);
    // The text "record\n备注\n" already splits into three lines, so counting lines could not tell
    // when the new record arrives; waiting for the text to end with it can.
    ASSERT_TRUE(WaitUntil([&] { return memo("Memo2")->toPlainText().endsWith(record); }));
    EXPECT_EQ(lines("Memo2"), QStringList({record, "备注", record}));
    EXPECT_EQ(dataLog(), fileOf({record, "备注", record}));

    // The same for the traffic log.
    memo("Memo1")->setPlainText(QStringLiteral("typed\n"));
    pty.Write(reply);
    // "typed\n" already splits into two lines, so the wait is for the trailing line break to be
    // gone.
    ASSERT_TRUE(WaitUntil([&] { return !memo("Memo1")->toPlainText().endsWith('\n'); }));
    EXPECT_EQ(lines("Memo1"),
              QStringList({"typed", kStamp + QStringLiteral(" 接收: ") + Hex(reply)}));
}

// The previous run's data log is kept beside it under its time before the
// first save replaces it, and the traffic log says where.
TEST_F(TessivoWindow, ThePreviousRunsDataLogIsKeptAndSaid)
{
    const QByteArray yesterday =
        ToGbk(QStringLiteral("[2024/5/5 17:30:00] 01号变送器  液位/压力数值=10.00")) + "\r\n";
    {
        QFile f(QStringLiteral("DataLog.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(yesterday);
        ASSERT_TRUE(f.flush());
        // The kept copy is named from this modification time, as the name checked below shows.
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2024, 5, 5), QTime(17, 30, 0)),
                                  QFileDevice::FileModificationTime));
    }
    PtyPair pty;
    openPort(pty.path);
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(1));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(2));
    EXPECT_EQ(dataLog(), fileOf({Record("10.00"), Record("10.00")}));
    // After two replies the kept copy still holds only the old content, so it was made once, on
    // the first save.
    QFile kept(QStringLiteral("DataLog-20240505-173000.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), yesterday);
    // The note naming the kept copy comes after the first reply's receive line and before the
    // second.
    EXPECT_EQ(
        lines("Memo1"),
        QStringList(
            {kStamp + QStringLiteral(" 接收: ") + Hex(reply),
             kStamp + QStringLiteral(" 上次运行的数据记录已另存为 ./DataLog-20240505-173000.txt"),
             kStamp + QStringLiteral(" 接收: ") + Hex(reply)}));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// A data log marked read-only: every reply shows the error and the file stays.
TEST_F(TessivoWindow, AReadOnlyDataLogShowsTheErrorAndStays)
{
    {
        QFile f(QStringLiteral("DataLog.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\r\n");
    }
    // With no write permission every reply reports the same error, and the file is neither
    // replaced nor made writable again.
    ASSERT_TRUE(QFile::setPermissions(QStringLiteral("DataLog.txt"), QFileDevice::ReadOwner |
                                                                         QFileDevice::ReadGroup |
                                                                         QFileDevice::ReadOther));
    PtyPair pty;
    openPort(pty.path);
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    for (int i = 1; i <= 2; ++i) {
        pty.Write(reply);
        ASSERT_TRUE(waitForRecords(i));
    }
    EXPECT_EQ(
        dialogs.texts(ScriptedDialogs::Kind::Error),
        QStringList({"Cannot create file ./DataLog.txt", "Cannot create file ./DataLog.txt"}));
    EXPECT_EQ(dataLog(), QByteArray("kept\r\n"));
    EXPECT_EQ(QFile::permissions(QStringLiteral("DataLog.txt")) & QFileDevice::WriteOwner, 0);
    EXPECT_TRUE(QFileInfo(QStringLiteral("DataLog.txt")).isFile());
}

TEST_F(TessivoWindow, ViewerShowsTheFileAsItWasWhenPressed)
{
    // With no data log yet the viewer reports the open error and stays hidden.
    click("Button8");
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Error),
              QStringList{"Cannot open file ./DataLog.txt"});
    EXPECT_FALSE(viewer->isVisible());

    PtyPair pty;
    openPort(pty.path);
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(1));
    click("Button8");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->Memo1()->toPlainText(), Record("10.00"));

    pty.Write(reply);
    ASSERT_TRUE(waitForRecords(2));
    // The open viewer is not refreshed by new records; it shows the file only as it was at the
    // last press.
    EXPECT_EQ(viewer->Memo1()->toPlainText(), Record("10.00"));
    click("Button8");
    EXPECT_EQ(viewer->Memo1()->toPlainText(), Record("10.00") + '\n' + Record("10.00"));
    // The only box in this test is the first open error.
    EXPECT_EQ(dialogs.shown().size(), 1);
}

TEST_F(TessivoWindow, FailedRequestClosesThePortWithoutAMessage)
{
    PtyPair pty;
    openPort(pty.path);
    // This register text is the one that makes BuildReadRequest throw.
    child<QCheckBox>("CheckBox2")->setChecked(true);
    child<QLineEdit>("Edit2")->setText("abc");
    click("Button1");
    EXPECT_FALSE(form->XComm().Opened());
    EXPECT_TRUE(lines("Memo1").isEmpty());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    // Nothing is written to the line within 300 ms.
    EXPECT_EQ(pty.Read(8, 300), "");
}

TEST_F(TessivoWindow, CurrentValueReadWaitsForItsReplyAndClosesThePort)
{
    form->findChild<QTimer*>("Timer1")->stop(); // else the poll may take the reply first
    PtyPair pty;
    // The port is not opened here; Button3Click opens it itself from Edit1.
    child<QLineEdit>("Edit1")->setText(QString::fromStdString(pty.path));
    const std::string reply = WithCrc(Bytes({0x01, 0x03, 0x10, 0x01, 0xF4, 0x03, 0xE8, 0x00, 0x01,
                                             0xFF, 0xFF, 0x02, 0xEE, 0, 0, 0x12, 0x34, 0, 5}));
    std::string request;
    // Button3Click runs synchronously below, so this single shot can only fire while Button3Click
    // handles events as it waits for its reply. It reads the request first, then answers.
    QTimer::singleShot(100, form.get(), [&] {
        request = pty.Read(8, 1000);
        pty.Write(reply);
    });
    form->Button3Click(nullptr);
    EXPECT_EQ(request, Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C}));
    // Each register is shown unsigned and divided by 500: 01 F4 = 500 gives 1, 02 EE = 750 gives
    // 1.5, FF FF = 65535 gives 131.07 and 00 05 gives 0.01. These lines carry no timestamp.
    EXPECT_EQ(lines("Memo1"),
              QStringList({"send:01 03 00 00 00 08 44 0C ", "I1：1", "I2：2", "I3：0.002",
                           "I4：131.07", "I5：1.5", "I6：0", "I7：9.32", "I8：0.01"}));
    EXPECT_FALSE(form->XComm().Opened());
}

// A start at 5 minutes sets 5 × 60000 = 300000 ms, and stopping shows the stopped text.
TEST_F(TessivoWindow, CollectionPeriods)
{
    child<QLineEdit>("Edit3")->setText("5");
    click("Button4");
    auto* timer2 = form->findChild<QTimer*>("Timer2");
    EXPECT_TRUE(timer2->isActive());
    EXPECT_EQ(timer2->interval(), 300000);
    EXPECT_EQ(child<QLabel>("Label2")->text(), QStringLiteral("定时采集已经启动:5分钟采集一次"));
    click("Button5");
    EXPECT_FALSE(timer2->isActive());
    EXPECT_EQ(child<QLabel>("Label2")->text(), QStringLiteral("定时采集已经停止"));

    // Periods that leave the collection off, the start text showing them all the same.
    for (const char* period : {"abc", "0", "-1", "35792"}) {
        SCOPED_TRACE(period);
        child<QLineEdit>("Edit3")->setText("1");
        click("Button4");
        ASSERT_TRUE(timer2->isActive());
        child<QLineEdit>("Edit3")->setText(period);
        click("Button4");
        EXPECT_FALSE(timer2->isActive());
        EXPECT_EQ(child<QLabel>("Label2")->text(),
                  QStringLiteral("定时采集已经启动:") + period + QStringLiteral("分钟采集一次"));
    }

    // Ticks with the port closed each say so.
    child<QLineEdit>("Edit3")->setText("1");
    click("Button4");
    // A 50 ms interval makes the ticks come quickly. After duplicates are removed, every line must
    // be the closed-port message.
    timer2->setInterval(50);
    ASSERT_TRUE(WaitUntil([&] { return lines("Memo1").size() >= 2; }));
    click("Button5");
    QStringList said = lines("Memo1");
    said.removeDuplicates();
    EXPECT_EQ(said, QStringList{"串口未打开!"});
}

#ifdef TESSIVO_HAVE_SIMULATOR

sim::TransmitterRegisters SampleRegisters()
{
    sim::TransmitterRegisters r;
    // These eight bytes come back in the nine-register record after the cloud ID label.
    r.cloudId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    return r;
}

sim::TransmitterOptions SimOptions()
{
    sim::TransmitterOptions o;
    o.registers = SampleRegisters();
    return o;
}

// Turns a byte string into the form the simulator's request list holds, so the two can be compared
// directly.
std::vector<std::uint8_t> Frame(const std::string& bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST_F(TessivoWindow, ReadsTheSimulatedTransmitter)
{
    sim::TransmitterSimulator transmitter(SimOptions());
    const QString port = QString::fromStdString(transmitter.path());
    openPort(transmitter.path());
    ASSERT_EQ(portState(), port + QStringLiteral("打开成功,BaudRate=9600,参数=8N1"));

    // Two registers: the value alone.
    const std::string read2 = Bytes({0x01, 0x03, 0x00, 0x16, 0x00, 0x02, 0x25, 0xCF});
    const std::string reply9 = WithCrc(Bytes({0x01, 0x03, 0x04, 0x41, 0x20, 0, 0}));
    click("Button1");
    ASSERT_TRUE(waitForRecords(1));
    const QString record2 = Record("10.00");
    EXPECT_EQ(lines("Memo2"), QStringList{record2});
    // Each read logs the sent frame and then the received one, both with the fixed stamp.
    EXPECT_EQ(lines("Memo1"), QStringList({kStamp + QStringLiteral(" 发送: ") + Hex(read2),
                                           kStamp + QStringLiteral(" 接收: ") + Hex(reply9)}));
    EXPECT_EQ(dataLog(), fileOf({record2}));

    // Nine registers: battery, CSQ and the cloud identifier; then the same
    // reply behind the radio module's header.
    child<QCheckBox>("exinfo")->setChecked(true);
    const std::string read9 = Bytes({0x01, 0x03, 0x00, 0x16, 0x00, 0x09, 0x64, 0x08});
    // 0x12 = 18 data bytes: value, battery, CSQ, a flags word of zero and the eight-byte cloud ID.
    const std::string reply23 =
        WithCrc(Bytes({0x01, 0x03, 0x12, 0x41, 0x20, 0,    0,    0x01, 0x68, 0x00, 0x17,
                       0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    const QString record9 = Record(
        QStringLiteral("10.00 电池电压= 3.60V 信号质量CSQ=23 云ID:11 22 33 44 55 66 77 88 "));
    click("Button1");
    ASSERT_TRUE(waitForRecords(2));
    // With the radio module's header in front of its reply, the record and the logged receive
    // bytes stay the same as without it.
    transmitter.setHeader(true);
    click("Button1");
    ASSERT_TRUE(waitForRecords(3));
    EXPECT_EQ(lines("Memo2"), QStringList({record2, record9, record9}));
    EXPECT_EQ(lines("Memo1").mid(2),
              QStringList({kStamp + QStringLiteral(" 发送: ") + Hex(read9),
                           kStamp + QStringLiteral(" 接收: ") + Hex(reply23),
                           kStamp + QStringLiteral(" 发送: ") + Hex(read9),
                           kStamp + QStringLiteral(" 接收: ") + Hex(reply23)}));
    EXPECT_EQ(dataLog(), fileOf({record2, record9, record9}));
    // The simulator saw exactly these three requests, in order.
    EXPECT_EQ(transmitter.requests(),
              (std::vector<std::vector<std::uint8_t>>{Frame(read2), Frame(read9), Frame(read9)}));
}

TEST_F(TessivoWindow, TimedCollectionReadsRepeatedlyAndStops)
{
    sim::TransmitterSimulator transmitter(SimOptions());
    openPort(transmitter.path());
    child<QLineEdit>("Edit3")->setText("5");
    click("Button4");
    auto* timer2 = form->findChild<QTimer*>("Timer2");
    ASSERT_EQ(timer2->interval(), 300000);
    // A 250 ms interval lets three rounds run quickly.
    timer2->setInterval(250);
    ASSERT_TRUE(WaitUntil([&] { return transmitter.requests().size() >= 3; }));
    ASSERT_TRUE(waitForRecords(3));
    click("Button5");
    const std::size_t requests = transmitter.requests().size();
    // 600 ms is more than two intervals, so a still-running collection would have sent more
    // requests.
    WaitProcessingEvents(600);
    EXPECT_EQ(transmitter.requests().size(), requests);
    EXPECT_EQ(child<QLabel>("Label2")->text(), QStringLiteral("定时采集已经停止"));
}

TEST_F(TessivoWindow, HiddenReadsReopenThePort)
{
    sim::TransmitterSimulator transmitter(SimOptions());
    child<QLineEdit>("Edit1")->setText(QString::fromStdString(transmitter.path()));
    // Called directly, with no port opened beforehand: the handler opens the port from Edit1
    // itself.
    form->Button2Click(nullptr);
    EXPECT_TRUE(form->XComm().Opened());
    // The hidden read logs its frame with the "send:" label and no timestamp, unlike the read
    // button.
    EXPECT_EQ(lines("Memo1").first(), QStringLiteral("send:01 03 00 16 00 06 24 0C "));
    // Its 17-byte reply becomes a record of the value alone.
    ASSERT_TRUE(waitForRecords(1));
    EXPECT_EQ(lines("Memo2"), QStringList{Record("10.00")});

    // The simulator has no register 0: its exception reply still comes back,
    // read by the current-value read (the poll is stopped so it cannot take it).
    form->findChild<QTimer*>("Timer1")->stop();
    memo("Memo1")->clear();
    form->Button3Click(nullptr);
    EXPECT_FALSE(form->XComm().Opened());
    // The sent frame plus eight current-value lines.
    ASSERT_EQ(lines("Memo1").size(), 9);
    EXPECT_EQ(lines("Memo1").first(), QStringLiteral("send:01 03 00 00 00 08 44 0C "));
    // The simulator answered the six-register read and the current-value read.
    EXPECT_EQ(transmitter.repliesSent(), 2u);
}

#endif

} // namespace
} // namespace tessivo

// The application and the serial component's hand-over live for the whole run
// and end before the libraries' own static data.
int main(int argc, char** argv)
{
    // Offscreen by default, so the tests run without a display; a platform set from outside is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Google Test takes its flags first. The application gets its own argument list holding only
    // its name, which is the caption the error-box tests expect.
    testing::InitGoogleTest(&argc, argv);
    int appArgc = 1;
    char name[] = "tessivo_gui_test";
    char* appArgv[] = {name, nullptr};
    QApplication app(appArgc, appArgv);
    // Made after the application, so it is destroyed before it.
    UiHandover handover;
    return RUN_ALL_TESTS();
}
