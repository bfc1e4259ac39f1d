// Reading and writing parameters through the window's buttons against the DTU
// simulator on a pseudo-terminal.

#include "tests/gui_fixture.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/param_io.h"
#include "core/tests/test_bytes.h"
#include "testing/pty_pair.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>

using namespace std::chrono_literals;

namespace orvane {
namespace {

// Copies each byte of a QByteArray into a byte vector, so hex text turned into bytes by Hex can be
// compared with the data and raw fields of the frames the simulator recorded.
std::vector<std::uint8_t> U8(const QByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// One row as the loader would add it: caption, name and hex go to AddScriptParamRow in that order,
// onList, onGet and onSet become its scripts, and value is written into ColValue only when it is
// not empty. onSet has a default, so the six-item braces used in most tests leave it empty.
struct RowDef {
    const char* caption;
    QString name;
    QString hex;
    QString value;
    QString onList;
    QString onGet;
    QString onSet = {};
};

// Window tests whose main list sits on channel 1 in both the window and the simulator. Subclasses
// change the simulator's options through adjust before the simulator starts.
class ParamTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        // The main list on channel 1, where the simulator serves it.
        MainChannel = 1;
        sim::DtuOptions options;
        options.mainChannel = 1;
        options.echoRaw = false;
        // The hook runs after the base options are set and before startDtu takes them, so an
        // override can replace any of them; the default changes nothing.
        adjust(options);
        startDtu(options);
        UserLevel = 0; // no frame log: the log holds the texts only
        // Both lists are looked up by object name once, and every helper and test below works on
        // these pointers.
        list1 = w<QTreeWidget>("ListView1");
        list2 = w<QTreeWidget>("ListView2");
    }
    // Default hook: the simulator starts with the options above.
    virtual void adjust(sim::DtuOptions&) {}

    // A row as the definition-file loader adds it; a value given stands for
    // one shown before (by an earlier read or edit).
    void addRow(QTreeWidget* list, const RowDef& d)
    {
        const QString caption = QString::fromLatin1(d.caption);
        // The list pointer picks the loader call, main or extended; the fourth argument is always
        // an empty QString here.
        if (list == list1)
            form->AddScriptParamRow(caption, d.name, d.hex, QString(), d.onList, d.onGet, d.onSet);
        else
            form->AddExScriptParamRow(caption, d.name, d.hex, QString(), d.onList, d.onGet,
                                      d.onSet);
        // The loader leaves its own text in the value column, so only a given value replaces it,
        // on the row just appended at the end of the list.
        if (!d.value.isEmpty())
            list->topLevelItem(list->topLevelItemCount() - 1)->setText(ColValue, d.value);
    }
    // Changes made by the editors in a list.
    void markChanged(ParamList from, const QStringList& captions)
    {
        // Each caption is marked in the order given; the write tests show that rows are still sent
        // in list order, whatever this order is.
        for (const QString& caption : captions)
            form->MarkParamChanged(caption, from);
    }
    // Linear search on column 0 that returns the first match. A missing caption records a
    // non-fatal failure and returns nullptr.
    QTreeWidgetItem* row(QTreeWidget* list, const char* caption) const
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == QLatin1String(caption))
                return list->topLevelItem(i);
        ADD_FAILURE() << "no row " << caption;
        return nullptr;
    }
    // A real mouse click, so the button's clicked signal runs as it would for the user.
    void click(const char* button) { QTest::mouseClick(w<QPushButton>(button), Qt::LeftButton); }
    // Switching the tab page is what brings up the write question when changes are pending, as the
    // tab tests below show.
    void showPage(const char* page)
    {
        auto* pages = w<QTabWidget>("PageControl1");
        pages->setCurrentWidget(w<QWidget>(page));
    }

    QTreeWidget* list1 = nullptr;
    QTreeWidget* list2 = nullptr;
};

// Two arrays, labels and the hex values that match them by position: HEX:00 shows UDP and HEX:01
// shows TCP, so 0043 read as 01 below shows TCP.
const QString OnOff = QStringLiteral("[[\"UDP\",\"TCP\"],[\"00\",\"01\"]]");

TEST_F(ParamTest, ReadShowsEachValueThroughItsRow)
{
    dtu->setParam(0x0043, {0x01});
    dtu->setParam(0x0044, {0x00, 0x1E});
    dtu->setParam(0x0051, {0x07});
    // A heading row with an empty caption: it is left out of the read request and keeps an empty
    // hex column.
    addRow(list1, {"", QStringLiteral("数据中心"), {}, {}, {}, {}});
    addRow(list1, {"0030", QStringLiteral("APN"), "HEX:", {}, "Length=31", "GetStr()"});
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:", {}, {}, "IpText(hexinput)"});
    addRow(list1, {"0043", QStringLiteral("协议"), "HEX:00", "UDP", OnOff, {}});
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:", "old", {}, "HexToDec(hexinput)"});
    addRow(list1, {"0050", QStringLiteral("系数"), "HEX:", {}, {}, "GetFloat()"});
    // No label for the value 07: the old label must not stay beside the new hex.
    addRow(list1, {"0051",
                   QStringLiteral("方式"),
                   "HEX:00",
                   QStringLiteral("定时上报"),
                   QStringLiteral("[[\"定时上报\"],[\"00\"]]"),
                   {}});
    // A failing display snippet empties the value as well.
    addRow(list1, {"0031", QStringLiteral("编号"), "HEX:", "old", {}, "NoSuchFunction()"});
    // A number the DTU does not know keeps its row as it was.
    addRow(list1, {"0077", QStringLiteral("未知"), "HEX:01", "keep", {}, {}});

    click("btRead");

    // One read command whose data is the captions in row order with the heading skipped: 0030,
    // 0041, 0043, 0044, 0050, 0051, 0031, 0077.
    const auto reads = framesOf(CmdReadParams);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].data, U8(Hex("0030004100430044005000510031"
                                    "0077")));
    // No value is set for 0030 in this test, so the text comes from what the simulator holds by
    // default.
    EXPECT_EQ(row(list1, "0030")->text(2), QStringLiteral("HEX:434D494F54"));
    EXPECT_EQ(row(list1, "0030")->text(3), QStringLiteral("CMIOT"));
    EXPECT_EQ(row(list1, "0041")->text(3), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(row(list1, "0043")->text(3), QStringLiteral("TCP"));
    // The DTU holds 001E for 0044; HexToDec turns it into 30, and the old value is replaced.
    EXPECT_EQ(row(list1, "0044")->text(3), QStringLiteral("30"));
    // The float bytes show with three decimals: 42F6E666 gives 123.450.
    EXPECT_EQ(row(list1, "0050")->text(2), QStringLiteral("HEX:42F6E666"));
    EXPECT_EQ(row(list1, "0050")->text(3), QStringLiteral("123.450"));
    EXPECT_EQ(row(list1, "0051")->text(2), QStringLiteral("HEX:07"));
    // 07 has no label in 0051's list, so the value column is emptied instead of keeping the old
    // label.
    EXPECT_EQ(row(list1, "0051")->text(3), QString());
    EXPECT_EQ(row(list1, "0031")->text(2), QStringLiteral("HEX:4454552D53494D2D30303031"));
    EXPECT_EQ(row(list1, "0031")->text(3), QString());
    EXPECT_EQ(row(list1, "0077")->text(2), QStringLiteral("HEX:01"));
    EXPECT_EQ(row(list1, "0077")->text(3), QStringLiteral("keep"));
    // The heading row gets no hex from the read.
    EXPECT_EQ(list1->topLevelItem(0)->text(2), QString()); // the heading row
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取完毕]"));
    EXPECT_EQ(lines("Memo1"), QStringList{QStringLiteral("[参数读取完毕]")});
    EXPECT_EQ(WorkMode, 0);
}

// Each fault is set on the read command in turn, and the log and the 0043 row are checked after
// every read.
TEST_F(ParamTest, ReadFailuresWriteTheirTexts)
{
    addRow(list1, {"0043", QStringLiteral("协议"), "HEX:00", "UDP", OnOff, {}});
    struct Case {
        const char* name;
        sim::DtuFault fault;
        QString logged;
        QString shown; // the value column afterwards
    };
    const Case cases[] = {
        {"noise before the reply", sim::DtuFault::StrayBytes, QStringLiteral("[参数读取完毕]"),
         QStringLiteral("UDP")},
        {"bad checksum", sim::DtuFault::BadChecksum,
         QStringLiteral("[参数读取失败，返回数据包校验错！]"), QStringLiteral("keep")},
        {"no reply", sim::DtuFault::Silent, QStringLiteral("[参数读取失败，设备无响应！]"),
         QStringLiteral("keep")},
    };
    // With 00 in the DTU, the first case, stray bytes before a good reply, still reads UDP.
    dtu->setParam(0x0043, {0x00});
    bool first = true;
    for (const Case& c : cases) {
        w<QPlainTextEdit>("Memo1")->clear();
        dtu->setFault(CmdReadParams, c.fault);
        click("btRead");
        EXPECT_EQ(lines("Memo1"), QStringList{c.logged}) << c.name;
        // The panel ends with the closing text, failures included.
        EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取完毕]")) << c.name;
        EXPECT_EQ(row(list1, "0043")->text(3), c.shown) << c.name;
        // After the first case the DTU holds 01 and the row shows "keep", so a failing read that
        // touched the row would show TCP instead.
        if (first) {
            // A failed read changes no row: the DTU's value (TCP now) must not show.
            dtu->setParam(0x0043, {0x01});
            row(list1, "0043")->setText(3, QStringLiteral("keep"));
            first = false;
        }
    }
    // With the closing text suppressed the panel keeps the failure.
    SuppressReadDone = true;
    click("btRead");
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取失败，设备无响应！]"));
}

// The simulator answers channel 0's read with 8021, a reply word the window rejects.
class ExtendedParamTest : public ParamTest {
protected:
    // Channel 0's read reply carries a word other than the script's 7021.
    void adjust(sim::DtuOptions& options) override { options.cmdReplyConfig = 0x8021; }
};

TEST_F(ExtendedParamTest, WrongReplyWordOnChannelZero)
{
    setExtendedTab(true);
    addRow(list2, {"0101", QStringLiteral("波特率"), "HEX:00", "old", {}, "HexToDec(hexinput)"});
    // Button16 reads the extended list: it selects channel 0, data 0, then sends the 7020 read.
    click("Button16");
    // The extended list's button selects channel 0 and asks with the script's word.
    ASSERT_EQ(framesOf(CmdSelectChannel).size(), 1u);
    EXPECT_EQ(framesOf(CmdSelectChannel)[0].data, std::vector<std::uint8_t>{0});
    EXPECT_EQ(framesOf(0x7020).size(), 1u);
    EXPECT_EQ(lines("Memo1"),
              QStringList{QStringLiteral("[参数读取失败，返回数据包命令字非法！]")});
    // The rejected reply leaves the row's earlier value.
    EXPECT_EQ(row(list2, "0101")->text(3), QStringLiteral("old"));
}

// The simulator gets the mode code the window expects, so the work-mode switch succeeds.
class WorkModeReadTest : public ParamTest {
protected:
    void adjust(sim::DtuOptions& options) override
    {
        options.modeCode = TestModeCode.toStdString();
    }
};

TEST_F(WorkModeReadTest, TheAutomaticReadReadsAfterTheWorkModeSwitch)
{
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:", {}, {}, "HexToDec(hexinput)"});
    // The port button here closes the port; the N3 menu action opens it, switches to work mode 1
    // and runs one read, after which 0044 holds 30.
    clickPortButton(); // closed: the menu item opens it again
    ASSERT_FALSE(form->XMODEM1.Opened());
    w<QAction>("N3")->trigger();
    ASSERT_TRUE(form->XMODEM1.Opened());
    EXPECT_EQ(WorkMode, 1);
    EXPECT_EQ(framesOf(CmdReadParams).size(), 1u);
    EXPECT_EQ(row(list1, "0044")->text(ColValue), QStringLiteral("30"));
}

// With CurrentChannel at -1, each button selects its own channel first: btRead selects 1, Button16
// selects 0, and the select frames carry 1 and 0 in that order.
TEST_F(ParamTest, WithNoChannelSelectedEachButtonReadsItsOwnList)
{
    setExtendedTab(true);
    CurrentChannel = -1;
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:", {}, {}, "HexToDec(hexinput)"});
    addRow(list2, {"0103", QStringLiteral("打包"), "HEX:", {}, {}, "HexToDec(hexinput)"});
    click("btRead");
    EXPECT_EQ(CurrentChannel, 1);
    EXPECT_EQ(row(list1, "0044")->text(3), QStringLiteral("30"));
    CurrentChannel = -1;
    click("Button16");
    EXPECT_EQ(CurrentChannel, 0);
    EXPECT_EQ(row(list2, "0103")->text(3), QStringLiteral("100"));
    const auto selects = framesOf(CmdSelectChannel);
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_EQ(selects[0].data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(selects[1].data, std::vector<std::uint8_t>{0});
}

TEST_F(ParamTest, ReadWithNoCurrentListSaysSoAndSendsNothing)
{
    // No list belongs to channel 5, so the read sends no frame and shows ReadNoListText in both
    // the panel and the log.
    CurrentChannel = 5;
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:", {}, {}, {}});
    click("btRead");
    EXPECT_TRUE(dtu->frames().empty());
    EXPECT_EQ(panel("StatusBar1", 3), ReadNoListText);
    EXPECT_EQ(lines("Memo1"), QStringList{ReadNoListText});
}

TEST_F(ParamTest, WriteSendsChangedRowsInListOrder)
{
    // A heading row first, to show that it is not written.
    addRow(list1, {"", QStringLiteral("数据中心"), {}, {}, {}, {}});
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "192.168.1.1", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "5000", {}, {}});
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:003C", QString(), {}, {}});
    // The DTU starts with zeros for 0041, so the check after the write shows the new bytes
    // arrived.
    dtu->setParam(0x0041, {0, 0, 0, 0});
    // Changed in another order than the rows stand.
    markChanged(ParamList::Main, {QStringLiteral("0044"), QStringLiteral("0041")});
    click("btWrite");

    const auto frames = dtu->frames();
    ASSERT_EQ(frames.size(), 2u);
    // The first frame is compared byte for byte as raw, the second only by command and data.
    EXPECT_EQ(frames[0].raw, U8(Hex("AA550008004"
                                    "1C0A8010101B3")));
    EXPECT_EQ(frames[1].command, 0x0044);
    EXPECT_EQ(frames[1].data, U8(Hex("003C")));
    EXPECT_EQ(dtu->param(0x0041), U8(Hex("C0A80101")));
    EXPECT_TRUE(ChangedParams->isEmpty());
    // 0044's value column is empty, so its log line shows (空) after the name.
    EXPECT_EQ(
        lines("Memo1"),
        (QStringList{QStringLiteral("设置参数：IP=192.168.1.1"), QStringLiteral("[参数设置成功]"),
                     QStringLiteral("设置参数：心跳=(空)"), QStringLiteral("[参数设置成功]")}));
    // After the write, the last row written is the current one.
    EXPECT_EQ(list1->currentItem(), row(list1, "0044"));
}

// Typed as the user types into the value editor of the row.
TEST_F(ParamTest, AnOddDigitCountIsKeptAndItsWholeBytesAreWritten)
{
    // The mask lets only hex digits be typed; hexinput shows the value and ascinput encodes it.
    const QString hexMask = QStringLiteral("Mask='0123456789ABCDEF'");
    addRow(list1, {"0045", QStringLiteral("序号"), "HEX:12", {}, hexMask, "hexinput", "ascinput"});
    list1->setCurrentItem(row(list1, "0045"));
    auto* edit = w<QLineEdit>("GEdit");
    ASSERT_FALSE(edit->isHidden());
    ASSERT_EQ(edit->text(), QStringLiteral("12"));
    edit->selectAll();
    // Three digits are kept as typed in both columns: HEX:12B and 12B.
    QTest::keyClicks(edit, QStringLiteral("12B"));
    EXPECT_EQ(row(list1, "0045")->text(ColHex), QStringLiteral("HEX:12B"));
    EXPECT_EQ(row(list1, "0045")->text(ColValue), QStringLiteral("12B"));
    ASSERT_TRUE(form->ParamChangedIn(QStringLiteral("0045"), ParamList::Main));

    click("btWrite");
    const auto frames = framesOf(0x0045);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].raw, U8(Hex("AA550005004512005C"))) << "the last digit is not sent";
    // The DTU holds only the whole byte 12.
    EXPECT_EQ(dtu->param(0x0045), U8(Hex("12")));
    EXPECT_EQ(lines("Memo1"), (QStringList{QStringLiteral("设置参数：序号=12B"),
                                           QStringLiteral("[参数设置成功]")}));
}

// A text the row's rule cannot make into a value changes nothing, and the
// log says so: a write then has nothing to send for the row.
TEST_F(ParamTest, AnEditTheRowCannotEncodeMarksNothingAndSaysWhy)
{
    // Three edits the row cannot encode: an encoded result that is not hex, a missing OnSet, and
    // an OnSet that gives no value for the typed text.
    struct Case {
        const char* caption;
        QString onSet;
        QString typed;
        QString logLine;
    };
    const Case cases[] = {
        {"0046", QStringLiteral("ascinput"), QStringLiteral("G"),
         QStringLiteral(
             "[参数未修改] 名称0046(0046)：输入“G”未采用，编码脚本的结果“G”不是十六进制数字")},
        {"0047", QString(), QStringLiteral("5"),
         QStringLiteral("[参数未修改] 名称0047(0047)：输入“5”未采用，该参数没有编码脚本(OnSet)")},
        {"0048", QStringLiteral("if (ascinput != '7') '07'"), QStringLiteral("7"),
         QStringLiteral("[参数未修改] 名称0048(0048)：输入“7”未采用，编码脚本没有给出参数值")},
    };
    auto* edit = w<QLineEdit>("GEdit");
    for (const Case& c : cases)
        addRow(list1, {c.caption,
                       QStringLiteral("名称") + QLatin1String(c.caption),
                       "HEX:01",
                       "1",
                       {},
                       "hexinput",
                       c.onSet});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        list1->setCurrentItem(row(list1, c.caption));
        ASSERT_FALSE(edit->isHidden());
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        // The edit box keeps the typed text while both columns keep HEX:01 and 1, and the last log
        // line gives the reason.
        EXPECT_EQ(edit->text(), c.typed);
        EXPECT_EQ(row(list1, c.caption)->text(ColHex), QStringLiteral("HEX:01"));
        EXPECT_EQ(row(list1, c.caption)->text(ColValue), QStringLiteral("1"));
        EXPECT_EQ(lastLine("Memo1"), c.logLine);
    }
    // Three lines for three refusals; the write afterwards sends nothing and adds no line.
    EXPECT_EQ(lines("Memo1").size(), 3) << "each refusal is told once";
    EXPECT_TRUE(ChangedParams->isEmpty());
    click("btWrite");
    EXPECT_TRUE(dtu->frames().empty());
    EXPECT_EQ(lines("Memo1").size(), 3);
}

// Pixels of a row's name drawn in the changed rows' colour, in what the window
// last painted on its screen.
int ChangedColourPixels(QTreeWidget* list, QTreeWidgetItem* row)
{
    // Grabs the window as the screen shows it, then crops to the row's name column, moved from
    // viewport to window coordinates.
    QWidget* window = list->window();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    QRect cell = list->visualItemRect(row);
    cell.setLeft(list->header()->sectionPosition(ColName));
    cell.setWidth(list->header()->sectionSize(ColName));
    cell.translate(list->viewport()->mapTo(window, QPoint(0, 0)));
    int count = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Counts strongly blue pixels: the changed colour (0, 0, 200) passes with blue 200
            // over 120 and 200 above red and green, while black text fails. The bool test adds 0
            // or 1.
            count += c.blue() > 120 && c.blue() > c.red() + 80 && c.blue() > c.green() + 80;
        }
    return count;
}

TEST_F(ParamTest, WrittenRowsAreDrawnUnchangedRightAfterTheWrite)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "192.168.1.1", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "5000", {}, {}});
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:003C", "60", {}, {}});
    // No row is selected, so a highlight drawn by selection cannot be counted.
    list1->clearSelection();
    markChanged(ParamList::Main, {QStringLiteral("0041"), QStringLiteral("0044")});
    // The wait lets the list repaint before the screen is grabbed; the same holds after the write.
    QTest::qWait(50);
    ASSERT_GT(ChangedColourPixels(list1, row(list1, "0041")), 0);
    EXPECT_EQ(ChangedColourPixels(list1, row(list1, "0042")), 0);

    click("btWrite");
    ASSERT_EQ(dtu->frames().size(), 2u);
    ASSERT_TRUE(ChangedParams->isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(ChangedColourPixels(list1, row(list1, "0041")), 0)
        << "the written row is still drawn as changed";
}

// A second change arrives while the write waits for 0041's acknowledgement.
TEST_F(ParamTest, AChangeMadeDuringAWriteStaysPending)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "y", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0041")});
    // The editors mark 0042 while the set command of 0041 waits for its acknowledgement.
    QTimer::singleShot(150, form.get(),
                       [&] { markChanged(ParamList::Main, {QStringLiteral("0042")}); });
    click("btWrite");
    // Only 0041 is sent; the change made during the write stays in ChangedParams for a later
    // write.
    EXPECT_EQ(framesOf(0x0041).size(), 1u);
    EXPECT_TRUE(framesOf(0x0042).empty());
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0042")});
}

// Changes are kept per list, so a main-list write skips a caption changed only in the extended
// list.
TEST_F(ParamTest, ChangesMadeInTheOtherListAreNotWrittenFromThisOne)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    // The same caption changed in the extended list only.
    markChanged(ParamList::Ex, {QStringLiteral("0041")});
    click("btWrite");
    EXPECT_TRUE(framesOf(0x0041).empty());
    // ... and stays for the extended list's own write.
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0041")});
    EXPECT_TRUE(form->ParamChangedIn(QStringLiteral("0041"), ParamList::Ex));
}

TEST_F(ParamTest, WriteFailuresGoOnAndEmptyTheChanges)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "y", {}, {}});
    // Too long for a frame: that row fails with its text, the next is still written.
    addRow(list1, {"0043",
                   QStringLiteral("长"),
                   QStringLiteral("HEX:") + QString(2 * 65532, '0'),
                   "z",
                   {},
                   {}});
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:003C", "60", {}, {}});
    addRow(list1, {"0091", QStringLiteral("短信"), "HEX:31", "1", {}, {}});
    // 0041 is refused and 0042 gets a bad checksum; both rows log their failures and the write
    // goes on to the next row.
    dtu->setFault(0x0041, sim::DtuFault::Refuse);
    dtu->setFault(0x0042, sim::DtuFault::BadChecksum);
    markChanged(ParamList::Main,
                {QStringLiteral("0041"), QStringLiteral("0042"), QStringLiteral("0043"),
                 QStringLiteral("0044"), QStringLiteral("0091")});
    click("btWrite");
    EXPECT_EQ(
        lines("Memo1"),
        (QStringList{QStringLiteral("设置参数：IP=x"), QStringLiteral("[参数设置失败]"),
                     QStringLiteral("设置参数：端口=y"), QStringLiteral("正在设置，请稍候..."),
                     QStringLiteral("设置参数：长=z"), SetResultText(rcValueTooLong),
                     QStringLiteral("设置参数：心跳=60"), QStringLiteral("[参数设置成功]")}));
    // The protected row is skipped below level 2.
    EXPECT_TRUE(framesOf(0x0091).empty());
    EXPECT_TRUE(framesOf(0x0043).empty());
    // Every change is dropped, the failed rows included.
    EXPECT_TRUE(ChangedParams->isEmpty());
}

TEST_F(ParamTest, WriteWithNoCurrentListKeepsTheChanges)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0041")});
    // Unlike a read, a write with no current channel does not select one: nothing is sent and the
    // change stays.
    CurrentChannel = -1;
    click("btWrite");
    EXPECT_TRUE(dtu->frames().empty());
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0041")});
}

TEST_F(ParamTest, RequestsDoNotStartInsideARunningRead)
{
    setExtendedTab(true);
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    addRow(list2, {"0101", QStringLiteral("波特率"), "HEX:05", "y", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0041")});
    // The reply comes in pieces, so the wait runs the event loop for a while.
    dtu->setFault(CmdReadParams, sim::DtuFault::Split, 100ms);
    bool triedDuringWait = false;
    QTimer::singleShot(150, form.get(), [&] {
        // Records that the timer fired during the reply wait; each request after it must then be
        // refused.
        triedDuringWait = ReplyWaitsRunning > 0;
        click("btWrite");
        click("Button16");
        w<QAction>("N4")->trigger();
        showPage("TabSheet5"); // no question now
    });
    click("btRead");
    EXPECT_TRUE(triedDuringWait);
    EXPECT_TRUE(framesOf(0x0041).empty());
    EXPECT_EQ(framesOf(CmdReadParams).size(), 1u);
    // The write, the Button16 read and the N4 batch write sent nothing and showed no dialog during
    // the read.
    EXPECT_TRUE(dialogs->shown().isEmpty());
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0041")});
    // The tab change is taken up once the read has ended: the question, then channel 0.
    dialogs->answerQuestions({false});
    // The deferred tab change asks the question once the read is over and then selects channel 0;
    // the wait allows up to 3000 ms.
    ASSERT_TRUE(waitFor([&] { return CurrentChannel == 0; }, 3000));
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Question), QStringList{WriteQuestionText});
    EXPECT_TRUE(ChangedParams->isEmpty());
}

TEST_F(ParamTest, TabQuestionWithCancelKeepsAndWithOkWrites)
{
    setExtendedTab(true);
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0041")});
    // The first answer is no: the question appears, nothing is written and the change stays.
    dialogs->answerQuestions({false});
    showPage("TabSheet2");
    ASSERT_EQ(dialogs->shown().size(), 1);
    EXPECT_EQ(dialogs->shown()[0].caption, QStringLiteral("参数设置"));
    EXPECT_EQ(dialogs->shown()[0].text, QStringLiteral("您修改了参数，请问需要写入吗？"));
    EXPECT_TRUE(framesOf(0x0041).empty());
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0041")});

    // The second answer is yes: the tab change writes 0041 and makes its row current.
    dialogs->answerQuestions({true});
    showPage("TabSheet1");
    EXPECT_EQ(dialogs->shown().size(), 2);
    EXPECT_EQ(framesOf(0x0041).size(), 1u);
    EXPECT_TRUE(ChangedParams->isEmpty());
    EXPECT_EQ(list1->currentItem(), row(list1, "0041"));

    // Nothing pending: no question.
    showPage("TabSheet2");
    // With nothing pending, changing tabs asks nothing.
    EXPECT_EQ(dialogs->shown().size(), 2);
}

TEST_F(ParamTest, BatchWriteWithNoChannelShowsOneMessagePerCaptionedRow)
{
    addRow(list1, {"", QStringLiteral("标题"), {}, {}, {}, {}});
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "y", {}, {}});
    addRow(list1, {"0044", QStringLiteral("心跳"), "HEX:003C", "z", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0042")});
    // With the port closed, the batch write shows one message for each row with a caption, three
    // here, not only for the changed one.
    clickPortButton(); // closes the port
    ASSERT_FALSE(form->XMODEM1.Opened());
    w<QAction>("N4")->trigger();
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
              QStringList(3, QStringLiteral("数据通道未打开，请先打开串口或建立TCP链接")));
    // The pending change survives the failed batch write.
    EXPECT_EQ(*ChangedParams, QStringList{QStringLiteral("0042")});
}

TEST_F(ParamTest, BatchWriteWritesTheChangesOnce)
{
    addRow(list1, {"0041", QStringLiteral("IP"), "HEX:C0A80101", "x", {}, {}});
    addRow(list1, {"0042", QStringLiteral("端口"), "HEX:1388", "y", {}, {}});
    markChanged(ParamList::Main, {QStringLiteral("0042")});
    // With the port open, N4 writes only the changed row, once, and empties the changes.
    w<QAction>("N4")->trigger();
    EXPECT_EQ(framesOf(0x0042).size(), 1u);
    EXPECT_TRUE(framesOf(0x0041).empty());
    EXPECT_TRUE(ChangedParams->isEmpty());
}

// A far side that answers the set command with bytes that are no frame.
class GarbageReplyTest : public OrvaneWindowTest {};

TEST_F(GarbageReplyTest, IllegalReplyClearsTheVisibleEditor)
{
    // No simulator here: the test reads the window's frame from one end of a pseudo-terminal and
    // writes the reply itself.
    serial_testing::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    MainChannel = 1;
    setExtendedTab(false);
    openPort(QString::fromStdString(pty.path));
    ASSERT_TRUE(form->XMODEM1.Opened());
    auto* list = w<QTreeWidget>("ListView1");
    form->AddScriptParamRow(QStringLiteral("0041"), QStringLiteral("IP"),
                            QStringLiteral("HEX:C0A80101"), QString(), QString(),
                            QStringLiteral("IpText(hexinput)"), QString());
    list->setCurrentItem(list->topLevelItem(0));
    auto* edit = w<QLineEdit>("GEdit");
    // The editor is put into the list and shown by hand, so it is the visible editor when the
    // reply is rejected.
    edit->setParent(list);
    edit->setText(QStringLiteral("192.168.1.1"));
    edit->show();
    form->MarkParamChanged(QStringLiteral("0041"), ParamList::Main);
    // The bytes arrive 200 ms after the click, while the write waits for its acknowledgement.
    QTimer::singleShot(200, form.get(), [&] { pty.Write("garbage!"); });
    QTest::mouseClick(w<QPushButton>("btWrite"), Qt::LeftButton);
    // The first 12 bytes the port receives must be 0041's set frame.
    EXPECT_EQ(pty.Read(12), std::string("\xAA\x55\x00\x08\x00\x41\xC0\xA8\x01\x01\x01\xB3", 12));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数设置失败，输入了非法内容！]"));
    // The rejected reply leaves the visible editor empty.
    EXPECT_TRUE(edit->text().isEmpty());
}

} // namespace
} // namespace orvane

namespace orvane {
namespace {

// The example definition files against the simulator that knows their values.
class ExampleFilesTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        // Both example files are copied into the work directory, so loading and saving act on
        // copies.
        for (const char* name : {"dtu_main.txt", "dtu_interface.txt"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/") + QLatin1String(name),
                                    workDir.filePath(QLatin1String(name))));
        sim::DtuOptions options;
        options.echoRaw = false;
        // The simulator is built here but the port opens only in the test, after the load.
        dtu = std::make_unique<sim::DtuSimulator>(options);
    }
    void TearDown() override
    {
        // The window's teardown runs before the simulator is destroyed.
        OrvaneWindowTest::TearDown();
        dtu.reset();
    }
    // Finds a row by ColCaption and returns its value column; a missing caption records a failure
    // and returns an empty string.
    QString value(const char* list, const char* caption) const
    {
        const QTreeWidget* view = w<QTreeWidget>(list);
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->text(ColCaption) == QLatin1String(caption))
                return view->topLevelItem(i)->text(ColValue);
        ADD_FAILURE() << "no row " << caption;
        return {};
    }

    std::unique_ptr<sim::DtuSimulator> dtu;
};

TEST_F(ExampleFilesTest, ReadBothListsAfterALoad)
{
    form->LoadConfigFile(workDir.filePath(QStringLiteral("dtu_main.txt")));
    // Loading the example file sets the main channel to 2.
    ASSERT_EQ(MainChannel, 2);
    openPort(QString::fromStdString(dtu->ptyPath()));
    ASSERT_TRUE(form->XMODEM1.Opened());
    // The DTU holds other values than the file's.
    dtu->setParam(0x0111, {0x42, 0xF6, 0xE6, 0x66}, sim::ParamList::Extended);
    dtu->setParam(0x0112, {0xC4, 0xE3, 0xBA, 0xC3}, sim::ParamList::Extended); // GBK 你好

    QTest::mouseClick(w<QPushButton>("btRead"), Qt::LeftButton);
    EXPECT_EQ(value("ListView1", "0030"), QStringLiteral("CMIOT"));
    EXPECT_EQ(value("ListView1", "0041"), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(value("ListView1", "0042"), QStringLiteral("6000"));
    EXPECT_EQ(value("ListView1", "0043"), QStringLiteral("UDP"));
    EXPECT_EQ(value("ListView1", "0050"), QStringLiteral("123.450"));
    EXPECT_EQ(value("ListView1", "0051"), QStringLiteral("变化上报"));

    // Button16 reads the extended list on channel 0 after the main list's read.
    QTest::mouseClick(w<QPushButton>("Button16"), Qt::LeftButton);
    EXPECT_EQ(CurrentChannel, 0);
    EXPECT_EQ(value("ListView2", "0101"), QStringLiteral("38400"));
    EXPECT_EQ(value("ListView2", "0103"), QStringLiteral("100"));
    EXPECT_EQ(value("ListView2", "0111"), QStringLiteral("123.450"));
    EXPECT_EQ(value("ListView2", "0112"), QStringLiteral("你好"));
    EXPECT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取完毕]"));
}

} // namespace
} // namespace orvane
