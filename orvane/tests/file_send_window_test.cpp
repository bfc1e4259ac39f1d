// The file send test window against the DTU simulator over a pseudo-terminal:
// blocks, their log lines and counter, the end of the file, the start checks,
// a channel that goes away, the receive file and the key filters.

#include "tests/gui_fixture.h"

#include "filetest/filetest.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>

using namespace std::chrono_literals;

namespace orvane {
namespace {

// The line the file window's log ends with once the whole file has gone out; tests wait for it to
// know that a send is over.
const QString Done = QStringLiteral("文件发送完毕!");
// Written to the window log, and shown in a message box, when a block cannot go out because the
// channel is closed; the send stops at that block.
const QString Failed = QStringLiteral("数据未能全部发出，文件发送已停止!");

// Each test gets the main window with its port open to the simulator, plus a new file send window.
// TearDown destroys that window before the base class destroys the main window and the simulator.
class FileSendTest : public DtuOnPortTest {
protected:
    void SetUp() override
    {
        // DtuOnPortTest declares no SetUp of its own, so the base SetUp is called and then
        // startDtu. The file window is created only after the port is open.
        OrvaneWindowTest::SetUp();
        sim::DtuOptions options;
        options.echoRaw = false;
        startDtu(options);
        frm = std::make_unique<TfrmFileTest>();
    }
    void TearDown() override
    {
        frm.reset();
        DtuOnPortTest::TearDown();
    }

    template <typename T>
    T* f(const char* name) const
    {
        // Looks in the file window, where w looks in the main window. A missing control records a
        // failure but still returns null, so the caller's next dereference crashes the test.
        T* widget = frm->findChild<T*>(QLatin1String(name));
        if (!widget)
            ADD_FAILURE() << "no control " << name;
        return widget;
    }
    // The window log's lines, empty ones included (a log of one empty block: none).
    QStringList windowLog() const
    {
        const QTextDocument* doc = f<QPlainTextEdit>("Memo2")->document();
        QStringList result;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            result << b.text();
        // A document with no text still has one empty block, which maps to no lines. Empty blocks
        // are kept otherwise, because an empty file block logs an empty line, as in {"", Done}.
        return result == QStringList{QString()} ? QStringList() : result;
    }
    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = workDir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT: a failed write still returns the path, and the test goes on
        // to report what the window did with the file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    void openFile(const QString& path)
    {
        // Queues the path as the answer to the next file dialog, which the open button then shows.
        dialogs->answerFiles({path});
        QTest::mouseClick(f<QPushButton>("btOpenFile"), Qt::LeftButton);
    }
    void start(const QString& interval, const QString& length)
    {
        // The interval is in seconds ("1" gives a 1000 ms timer). The window clears both fields
        // once the send starts.
        f<QLineEdit>("edinteval")->setText(interval);
        f<QLineEdit>("edPackLen")->setText(length);
        QTest::mouseClick(f<QPushButton>("btSendFile"), Qt::LeftButton);
    }
    // idle, ready or sending, from the three buttons.
    QString state() const
    {
        const bool open = f<QPushButton>("btOpenFile")->isEnabled();
        const bool send = f<QPushButton>("btSendFile")->isEnabled();
        const bool stop = f<QPushButton>("btStopSend")->isEnabled();
        if (open && !send && !stop)
            return QStringLiteral("idle");
        if (!open && send && !stop)
            return QStringLiteral("ready");
        if (!open && !send && stop)
            return QStringLiteral("sending");
        // Any other button pattern; no test expects it.
        return QStringLiteral("mixed");
    }
    QStringList sendLines() const
    {
        // Reads Memo2 of the main window through linesContaining, not the file window's Memo2 that
        // windowLog reads.
        return linesContaining("Memo2", QStringLiteral(" 发送数据："));
    }
    // Calls the timer's slot directly, so a test steps block by block without waiting for the
    // interval; the timer keeps running.
    void tick() { frm->Timer2Timer(&frm->Timer2); }

    std::unique_ptr<TfrmFileTest> frm;
};

TEST_F(FileSendTest, TenBytesInBlocksOfFourPacedByTheTimer)
{
    EXPECT_EQ(state(), QStringLiteral("idle"));
    openFile(makeFile(QStringLiteral("ten.bin"), "0123456789"));
    EXPECT_EQ(state(), QStringLiteral("ready"));
    // Taken before the click, so every timed send line must fall between this moment and the end.
    const QTime from = QTime::currentTime();
    start(QStringLiteral("1"), QStringLiteral("4"));
    EXPECT_EQ(state(), QStringLiteral("sending"));
    EXPECT_TRUE(frm->Timer2.isActive());
    EXPECT_EQ(frm->Timer2.interval(), 1000);
    EXPECT_TRUE(f<QLineEdit>("edinteval")->text().isEmpty());
    EXPECT_TRUE(f<QLineEdit>("edPackLen")->text().isEmpty());
    EXPECT_TRUE(windowLog().isEmpty()) << "the first block goes out one interval after the click";

    // Runs on the real timer: three blocks at one per second need about 3 s, so 8 s leaves room.
    ASSERT_TRUE(waitFor([&] { return windowLog().contains(Done); }, 8000))
        << windowLog().join('|').toStdString();
    const QTime to = QTime::currentTime();
    // 10 bytes in blocks of 4 give 4, 4 and 2. The short third block is followed by Done with no
    // extra empty block.
    EXPECT_EQ(windowLog(), (QStringList{"0123", "4567", "89", Done}));
    // Done is logged in the third tick, about 3 s after the click; 2990 allows 10 ms of timer
    // slack.
    EXPECT_GE(from.msecsTo(to), 2990) << "one block per second";
    ASSERT_TRUE(dtu->waitForRawBytes(10, 2000ms));
    EXPECT_EQ(rawData(), QByteArray("0123456789"));
    EXPECT_EQ(SentBytes, 10);
    const QStringList sent = sendLines();
    ASSERT_EQ(sent.size(), 3);
    const QStringList blocks{"0123", "4567", "89"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsTimedLine(sent[i], from, to, QStringLiteral(" 发送数据：") + blocks[i]))
            << sent[i].toStdString();
    // Level 1 (the port button): the raw sender's frame-log lines.
    EXPECT_EQ(lines("Memo1"),
              (QStringList{"下行：30 31 32 33 ", "下行：34 35 36 37 ", "下行：38 39 "}));
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_FALSE(frm->Timer2.isActive());
}

TEST_F(FileSendTest, WholeMultipleAndEmptyFileEndWithAnEmptyBlock)
{
    // In hex mode the main log shows each block as {hex bytes} followed by the text, as the next
    // lines check.
    w<QCheckBox>("CheckBox2")->setChecked(true); // hex mode of the transparent test
    openFile(makeFile(QStringLiteral("eight.bin"), "ABCDEFGH"));
    start(QStringLiteral("5"), QStringLiteral("4"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(frm->Timer2.isActive()) << "tick " << i;
        tick();
    }
    // 8 bytes are exactly two blocks of 4. The third tick reads nothing, logs an empty line, and
    // only then comes the end.
    EXPECT_EQ(windowLog(), (QStringList{"ABCD", "EFGH", "", Done}));
    ASSERT_EQ(sendLines().size(), 3);
    EXPECT_TRUE(sendLines()[0].endsWith(QStringLiteral(" 发送数据：{41 42 43 44 }ABCD")));
    // An empty block is logged as empty braces and still counts as a send line.
    EXPECT_TRUE(sendLines()[2].endsWith(QStringLiteral(" 发送数据：{}")));
    ASSERT_TRUE(dtu->waitForRawBytes(8, 2000ms));
    EXPECT_EQ(rawData(), QByteArray("ABCDEFGH"));
    EXPECT_EQ(state(), QStringLiteral("idle"));

    // An empty file: one empty block, nothing reaches the device, then the end.
    f<QPlainTextEdit>("Memo2")->clear();
    openFile(makeFile(QStringLiteral("empty.bin"), QByteArray()));
    start(QStringLiteral("1"), QStringLiteral("4"));
    // One tick is enough: the first block of an empty file is already empty, and the end follows
    // it.
    tick();
    EXPECT_EQ(windowLog(), (QStringList{"", Done}));
    // Waits for a ninth byte that never comes. SentBytes still holds the 8 bytes of the first
    // file, because the counter is not reset between sends.
    EXPECT_FALSE(dtu->waitForRawBytes(9, 300ms));
    EXPECT_EQ(SentBytes, 8);
    EXPECT_EQ(state(), QStringLiteral("idle"));
}

TEST_F(FileSendTest, LargeFileOneBlockPerTickNoneTwiceOrSkipped)
{
    QByteArray data;
    // A letter sequence that is not periodic in 3000, so a block sent twice or skipped changes the
    // bytes the simulator sees.
    for (int i = 0; i < 50000; ++i)
        data.append(char('a' + (i * 7 + i / 26) % 26));
    openFile(makeFile(QStringLiteral("large.bin"), data));
    start(QStringLiteral("1"), QStringLiteral("3000"));
    int ticks = 0;
    // The cap of 100 ticks keeps the loop finite if the end never comes.
    while (state() == QStringLiteral("sending") && ticks < 100) {
        ASSERT_TRUE(frm->Timer2.isActive());
        tick();
        ++ticks;
        // Each tick returns to the event loop: the window stays live between blocks.
        QCoreApplication::processEvents();
    }
    // 50000 = 16 × 3000 + 2000, so 17 ticks; the short last block ends the send.
    EXPECT_EQ(ticks, 17); // 16 full blocks and one of 2000 bytes
    ASSERT_TRUE(dtu->waitForRawBytes(std::size_t(data.size()), 10000ms));
    EXPECT_EQ(rawData(), data);
    EXPECT_EQ(SentBytes, data.size());
    EXPECT_EQ(windowLog().last(), Done);
}

TEST_F(FileSendTest, BlockLengthZeroAndIntervalZeroRunUntilStopped)
{
    const QString path = makeFile(QStringLiteral("ten.bin"), "0123456789");
    // Block length 0: empty blocks at every interval, never the end of the file.
    openFile(path);
    // With length 0 every block is empty and the send never reaches the end, unlike the 8-byte
    // file whose empty third block ended it.
    start(QStringLiteral("1"), QStringLiteral("0"));
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(windowLog(), (QStringList{"", "", ""}));
    EXPECT_EQ(state(), QStringLiteral("sending"));
    EXPECT_TRUE(frm->Timer2.isActive());
    QTest::mouseClick(f<QPushButton>("btStopSend"), Qt::LeftButton);
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_FALSE(frm->Timer2.isActive());

    // Interval 0: the timer never fires (a 0 ms timer would fire at once and forever).
    f<QPlainTextEdit>("Memo2")->clear();
    openFile(path);
    // The window reports sending, but with an interval of 0 the timer is not started.
    start(QStringLiteral("0"), QStringLiteral("4"));
    EXPECT_EQ(state(), QStringLiteral("sending"));
    EXPECT_FALSE(frm->Timer2.isActive());
    // Runs the event loop for 300 ms so that an active timer would have had time to fire.
    QTest::qWait(300);
    EXPECT_TRUE(windowLog().isEmpty());
    EXPECT_FALSE(dtu->waitForRawBytes(1, 100ms));
    QTest::mouseClick(f<QPushButton>("btStopSend"), Qt::LeftButton);
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_EQ(SentBytes, 0);
}

TEST_F(FileSendTest, StartChecksAndTheChannelCheck)
{
    openFile(makeFile(QStringLiteral("ten.bin"), "0123456789"));
    struct Case {
        const char* interval;
        const char* length;
        QString message;
    };
    // Each rejected pair must leave the window ready with no timer running.
    const Case cases[] = {
        {"1", "", QStringLiteral("请输入包长度")},
        {"", "4", QStringLiteral("请输入时间间隔")},
        {"101", "4", QStringLiteral("最大延时不能超过100000ms")},
        {"99999999", "4", QStringLiteral("最大延时不能超过100000ms")},
    };
    for (const Case& c : cases) {
        dialogs->clear();
        start(QString::fromLatin1(c.interval), QString::fromLatin1(c.length));
        EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message), QStringList{c.message})
            << c.interval << " / " << c.length;
        EXPECT_EQ(state(), QStringLiteral("ready"));
        EXPECT_FALSE(frm->Timer2.isActive());
    }
    // Pasted text that is no number: the error box, nothing starts.
    dialogs->clear();
    // A text that is not a number raises the conversion error box instead of a message box.
    start(QStringLiteral("1x"), QStringLiteral("4"));
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Error),
              QStringList{QStringLiteral("'1x' is not a valid integer value")});
    EXPECT_EQ(state(), QStringLiteral("ready"));

    // No channel open: the transparent test's message, nothing starts or is sent.
    clickPortButton();
    ASSERT_FALSE(form->XMODEM1.Opened());
    dialogs->clear();
    start(QStringLiteral("1"), QStringLiteral("4"));
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
              QStringList{QStringLiteral("数据通道未打开，请先打开串口或建立TCP链接")});
    EXPECT_EQ(state(), QStringLiteral("ready"));
    EXPECT_TRUE(windowLog().isEmpty());
    EXPECT_EQ(SentBytes, 0);
}

TEST_F(FileSendTest, ChannelGoneDuringTheSendStopsWithAMessage)
{
    openFile(makeFile(QStringLiteral("ten.bin"), "0123456789"));
    start(QStringLiteral("1"), QStringLiteral("4"));
    // The first tick sends "0123".
    tick();
    ASSERT_TRUE(dtu->waitForRawBytes(4, 2000ms));
    clickPortButton(); // closes the port
    ASSERT_FALSE(form->XMODEM1.Opened());
    dialogs->clear();
    // The second tick logs "4567" in the window log before the send fails, so the block line comes
    // before Failed.
    tick();
    EXPECT_EQ(windowLog(), (QStringList{"0123", "4567", Failed}));
    EXPECT_FALSE(windowLog().contains(Done));
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message), QStringList{Failed});
    EXPECT_EQ(SentBytes, 4) << "the block that did not go out is not counted";
    // Only the block that reached the device has a send line in the main log.
    EXPECT_EQ(sendLines().size(), 1);
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_FALSE(frm->Timer2.isActive());
    EXPECT_EQ(rawData(), QByteArray("0123"));
}

TEST_F(FileSendTest, ClosingTheMainWindowEndsTheSend)
{
    openFile(makeFile(QStringLiteral("ten.bin"), "0123456789"));
    start(QStringLiteral("1"), QStringLiteral("4"));
    // Closing the main window sets AbortFlag. The next tick ends the send without logging or
    // sending anything.
    form->close();
    ASSERT_TRUE(AbortFlag);
    tick();
    EXPECT_TRUE(windowLog().isEmpty());
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_FALSE(frm->Timer2.isActive());
    EXPECT_FALSE(dtu->waitForRawBytes(1, 200ms));
    // The program ends with the main window even while this window is shown.
    EXPECT_FALSE(frm->testAttribute(Qt::WA_QuitOnClose));
}

TEST_F(FileSendTest, OpensForReadingOnly)
{
    // A file that nobody, root included, may open for writing is sent all the same.
    const QString readOnly = QStringLiteral("/sys/devices/system/cpu/online");
    QFile probe(readOnly);
    if (!probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no " << readOnly.toStdString();
    const QByteArray content = probe.readAll();
    probe.close();
    // Confirms that write access really fails, so the send must have opened the file for reading
    // only.
    ASSERT_FALSE(QFile(readOnly).open(QIODevice::ReadWrite));
    openFile(readOnly);
    EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Message).isEmpty());
    ASSERT_EQ(state(), QStringLiteral("ready"));
    // A block length of 1000 exceeds the file's size, so one tick sends all of it.
    start(QStringLiteral("1"), QStringLiteral("1000"));
    tick();
    ASSERT_TRUE(dtu->waitForRawBytes(std::size_t(content.size()), 2000ms));
    EXPECT_EQ(rawData(), content);

    // A missing file, and a folder: the message, the window stays idle.
    for (const QString& path : {workDir.filePath(QStringLiteral("missing.bin")), workDir.path()}) {
        dialogs->clear();
        openFile(path);
        EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
                  QStringList{QStringLiteral("读取文件失败!")})
            << path.toStdString();
        EXPECT_EQ(state(), QStringLiteral("idle"));
    }
    // Cancel in the dialog: nothing happens.
    dialogs->clear();
    // No answer is queued after clear, so the scripted file dialog returns as cancelled.
    QTest::mouseClick(f<QPushButton>("btOpenFile"), Qt::LeftButton);
    EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Message).isEmpty());
    EXPECT_EQ(state(), QStringLiteral("idle"));
}

TEST_F(FileSendTest, ReceiveFileCreatedEmptyAndKeyFilters)
{
    // workDir is the current directory, so the field's default relative name "recv.dat" names this
    // file.
    const QString recv = makeFile(QStringLiteral("recv.dat"), "old content");
    EXPECT_EQ(f<QLineEdit>("Edit1")->text(), QStringLiteral("recv.dat"));
    QTest::mouseClick(f<QCheckBox>("CheckBox1"), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(recv));
    // Checking the box recreates the file: its 11 bytes are gone.
    EXPECT_EQ(QFileInfo(recv).size(), 0) << "created anew";
    EXPECT_TRUE(dialogs->shown().isEmpty());
    QTest::mouseClick(f<QCheckBox>("CheckBox1"), Qt::LeftButton);
    // Unchecking the box also clears the file name.
    EXPECT_TRUE(f<QLineEdit>("Edit1")->text().isEmpty());
    // Checked with no name: the message, the box stays checked.
    QTest::mouseClick(f<QCheckBox>("CheckBox1"), Qt::LeftButton);
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
              QStringList{QStringLiteral("请指定文件名!")});
    EXPECT_TRUE(f<QCheckBox>("CheckBox1")->isChecked());
    // A name that cannot be created.
    dialogs->clear();
    // The previous click left the box checked, so this click unchecks it before the new name is
    // set.
    QTest::mouseClick(f<QCheckBox>("CheckBox1"), Qt::LeftButton); // unchecks
    f<QLineEdit>("Edit1")->setText(workDir.filePath(QStringLiteral("no/such/folder/recv.dat")));
    QTest::mouseClick(f<QCheckBox>("CheckBox1"), Qt::LeftButton);
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Message),
              QStringList{QStringLiteral("创建文件失败!")});

    // Digits and Backspace only; letters, signs and control characters are dropped.
    for (const char* name : {"edinteval", "edPackLen"}) {
        auto* edit = f<QLineEdit>(name);
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("1a2-3 4"));
        // "1a2-3 4" loses the letter, the sign and the space, leaving "1234".
        EXPECT_EQ(edit->text(), QStringLiteral("1234")) << name;
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), QStringLiteral("123")) << name;
        // Ctrl+A (character 1) is dropped, so it selects nothing: 9 is appended.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_9);
        EXPECT_EQ(edit->text(), QStringLiteral("1239")) << name;
    }
    // Eight digits allow the "99999999" interval case; block lengths are limited to five digits.
    EXPECT_EQ(f<QLineEdit>("edinteval")->maxLength(), 8);
    EXPECT_EQ(f<QLineEdit>("edPackLen")->maxLength(), 5);
}

TEST_F(FileSendTest, HiddenOpenerShowsTheWindow)
{
    auto* opener = w<QPushButton>("suiButton15");
    // The button is hidden in the stored layout and cannot be clicked, so its slot is called
    // directly.
    EXPECT_FALSE(opener->isVisibleTo(form.get())) << "hidden as stored";
    EXPECT_EQ(opener->text(), QStringLiteral("收发文件"));
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("文件收发"));
    form->suiButton15Click(opener);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_FALSE(frm->isModal());
}

} // namespace
} // namespace orvane
