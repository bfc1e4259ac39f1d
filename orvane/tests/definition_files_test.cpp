// Definition files in the window: the start-up reload, what a load fills and
// shows, failures, loads during a request, the port keys written back, and the
// TCP maintenance connection reached through a loaded file.

#include "tests/param_fixture.h"

#include "dtu_sim/dtu_simulator.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QTimer>

namespace orvane {
namespace {

// Returns the file's bytes, or an empty array when the file cannot be opened, so a comparison then
// fails on the contents rather than on an open error.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating means a shorter new content leaves nothing of the earlier file behind. The
// ASSERT_TRUE sits in a void helper, so a failed open returns only from this helper and the
// calling test goes on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Adds nothing to ParamWindowTest; it only gives these tests their own suite name.
class DefinitionFilesTest : public ParamWindowTest {};

TEST_F(DefinitionFilesTest, StartUpReloadFillsBothListsAndTheWindow)
{
    // The reload runs from Timer3, so writing lastfile.log here is enough to start it. Four rows
    // in the extended list (a caption row plus three) mark the end of the load.
    WriteAll(workDir.filePath(QStringLiteral("lastfile.log")), data("main.txt").toLocal8Bit());
    ASSERT_TRUE(waitFor([this] { return list2()->topLevelItemCount() == 4; }, 2000));
    // A stopped Timer3 shows the reload fired and will not fire again.
    EXPECT_FALSE(form->Timer3.isActive());
    EXPECT_EQ(w<QPlainTextEdit>("filename")->toPlainText(), data("main.txt"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("参数配置程序 测试终端"));

    // Main list: captions, names, values worked out at load, notes.
    EXPECT_EQ(column(list1(), 0),
              (QStringList{"", "0037", "0041", "0050", "0060", "0070", "0091"}));
    // A row with an empty name is a caption row, and its caption sits in column 1.
    EXPECT_EQ(column(list1(), 1).first(), QStringLiteral("基本参数"));
    EXPECT_EQ(column(list1(), 3),
              (QStringList{"", "开", "192.168.1.1", "123.450", "CMNET", "15", "12"}));
    EXPECT_EQ(column(list1(), 2)[2], QStringLiteral("HEX:C0A80101"));
    EXPECT_EQ(column(list1(), 7)[1], QStringLiteral("开或关"));
    EXPECT_EQ(column(list1(), 6)[3], QStringLiteral("SetFloat()"));
    // Each non-caption name adds its two bytes in row order, so six names give 12 bytes. The
    // caption row adds nothing.
    EXPECT_EQ(form->MainReadList, QByteArray::fromHex("003700410050006000700091"));

    // Extended list from the relative path, its own read list.
    EXPECT_EQ(column(list2(), 0), (QStringList{"", "0101", "0102", "0037"}));
    EXPECT_EQ(column(list2(), 3), (QStringList{"", "57600", "1", "x"}));
    // The extended list has its own read list of 6 bytes. 0037 appears here although the main list
    // also holds it.
    EXPECT_EQ(form->ExReadList, QByteArray::fromHex("010101020037"));

    // Channels, tabs, port texts (the port stays closed), TCP group, command entries.
    EXPECT_EQ(MainChannel, 2);
    // After a load, CurrentChannel follows MainChannel.
    EXPECT_EQ(CurrentChannel, 2);
    EXPECT_TRUE(tabShown("TabSheet5"));
    EXPECT_EQ(w<QLineEdit>("Edit1")->text(), QStringLiteral("COM7"));
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w<QComboBox>("ComboBox6")->currentText(), QStringLiteral("8E1"));
    // The file's port texts fill the boxes but do not open the port.
    EXPECT_FALSE(form->XMODEM1.Opened());
    // With main.txt's TCP address in Edit8, the TCP group is shown and Button6 is hidden. The
    // plain.txt load below reverses both.
    EXPECT_TRUE(w<QGroupBox>("GroupBox16")->isVisibleTo(form.get()));
    EXPECT_TRUE(w<QPushButton>("Button6")->isHidden());
    EXPECT_EQ(w<QLineEdit>("Edit8")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(commandEntries(), 2);
    // A start-up load that succeeds shows no dialog.
    EXPECT_TRUE(dialogs->shown().isEmpty());
}

TEST_F(DefinitionFilesTest, TheExampleFilesLoadWhole)
{
    // The two example files are copied side by side, so the main file's relative reference to the
    // interface file resolves.
    for (const char* name : {"dtu_main.txt", "dtu_interface.txt"})
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/") + QLatin1String(name), data(name)));
    loadByMenu(data("dtu_main.txt"));
    EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Error).isEmpty());
    EXPECT_EQ(list1()->topLevelItemCount(), 11);
    EXPECT_EQ(list2()->topLevelItemCount(), 9);
    EXPECT_EQ(commandEntries(), 5);
    // Every row with a value shows it: no snippet failed at load.
    for (const QTreeWidget* list : {list1(), list2()}) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list->topLevelItem(i);
            SCOPED_TRACE(row->text(0).toStdString());
            // Rows whose column 2 has four characters or fewer are skipped: empty for a caption
            // row, or a bare prefix such as HEX:. Every other row holds digits and must show a
            // computed value.
            if (row->text(2).size() > 4) {
                EXPECT_FALSE(row->text(3).isEmpty());
            }
        }
    }
    // Values of this kind show three decimals, as 123.450 does for main.txt.
    EXPECT_EQ(rowOf(list1(), QStringLiteral("0050"))->text(3), QStringLiteral("1.000"));
}

TEST_F(DefinitionFilesTest, StartUpReloadIsSilentAboutAPathItCannotLoad)
{
    // A line break after the path makes it another path.
    WriteAll(workDir.filePath(QStringLiteral("lastfile.log")),
             data("main.txt").toLocal8Bit() + "\r\n");
    // The reload is over once Timer3 stops. The extra 50 ms lets any queued work land before
    // checking that nothing was loaded.
    ASSERT_TRUE(waitFor([this] { return !form->Timer3.isActive(); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(list1()->topLevelItemCount(), 0);
    // A null ConfigRoot shows that no tree was kept from the failed path.
    EXPECT_FALSE(ConfigRoot);
    // The menu load shows an error for a bad path; the start-up reload shows nothing.
    EXPECT_TRUE(dialogs->shown().isEmpty());
}

TEST_F(DefinitionFilesTest, StartUpReloadWaitsForARunningRequest)
{
    WriteAll(workDir.filePath(QStringLiteral("lastfile.log")), data("plain.txt").toLocal8Bit());
    int rowsDuringWait = -1;
    // WaitAck blocks but runs the event loop, so this timer samples the list in the middle of the
    // wait.
    QTimer::singleShot(600, form.get(), [&] { rowsDuringWait = list1()->topLevelItemCount(); });
    // No channel is open: the wait runs its full time, and the reload timer
    // fires inside it.
    form->WaitAck();
    // Zero rows during the wait show the reload was held back. The three rows of plain.txt arrive
    // only after the wait ends.
    EXPECT_EQ(rowsDuringWait, 0);
    ASSERT_TRUE(waitFor([this] { return list1()->topLevelItemCount() == 3; }, 2000));
}

TEST_F(DefinitionFilesTest, ASnippetThatNeverEndsEndsTheLoadAsAScriptError)
{
    // The 200 ms evaluation limit makes the endless ONGET give up quickly.
    ScriptEngine->SetEvalTimeout(std::chrono::milliseconds(200));
    WriteAll(data("endless.txt"), "{Params: [{CMDID: '0001', PVALUE: 'HEX:01', ONGET: 'for(;;){}'},"
                                  " {CMDID: '0002'}], Buttons: []}");
    loadByMenu(data("endless.txt"));
    // The load stops at the row whose snippet timed out. That row stays with an empty value, and
    // 0002 is never added.
    EXPECT_EQ(column(list1(), 0), QStringList{"0001"});
    EXPECT_EQ(column(list1(), 3), QStringList{""});
    // The timeout ends the rows without an error dialog.
    EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Error).isEmpty());
    // The engine is usable afterwards.
    loadByMenu(data("plain.txt"));
    EXPECT_EQ(list1()->topLevelItemCount(), 3);
}

TEST_F(DefinitionFilesTest, AFileWithoutExtendedFileMakesTheMainListCurrent)
{
    loadByMenu(data("main.txt"));
    ASSERT_EQ(list1()->topLevelItemCount(), 7);
    // Clearing the command list makes the count at the end show only what plain.txt adds.
    commands->findChild<QTreeWidget*>(QStringLiteral("ListView1"))->clear();
    CurrentChannel = -1; // as the port button leaves it with the extended tab shown

    loadByMenu(data("plain.txt"));
    // The -1 is replaced because CurrentChannel follows MainChannel on every load.
    EXPECT_EQ(MainChannel, 1);
    EXPECT_EQ(CurrentChannel, 1);
    EXPECT_EQ(form->CurrentList(), ParamList::Main);
    EXPECT_FALSE(tabShown("TabSheet5"));
    EXPECT_FALSE(w<QGroupBox>("GroupBox16")->isVisibleTo(form.get()));
    // plain.txt hides the TCP group, shows Button6 again and clears Edit8, undoing what main.txt
    // set.
    EXPECT_FALSE(w<QPushButton>("Button6")->isHidden());
    EXPECT_EQ(w<QLineEdit>("Edit8")->text(), QString());
    // No Title: the caption stays; Baudrate absent: the box stays.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("参数配置程序 测试终端"));
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w<QLineEdit>("Edit1")->text(), QStringLiteral("COM2"));

    // The row whose ONGET fails stays with caption, name and value digits and
    // ends the rows and the command entries of the file.
    EXPECT_EQ(column(list1(), 0), (QStringList{"0037", "0038", "0039"}));
    // 0039's ONGET failed, so its value stays empty. It is also missing from the read list: two
    // names give 4 bytes.
    EXPECT_EQ(column(list1(), 3), (QStringList{"关", "5", ""}));
    EXPECT_EQ(column(list1(), 2)[2], QStringLiteral("HEX:05"));
    EXPECT_EQ(form->MainReadList, QByteArray::fromHex("00370038"));
    EXPECT_EQ(commandEntries(), 0);
}

TEST_F(DefinitionFilesTest, MenuLoadFailuresShowAnErrorAfterLastfileLogIsWritten)
{
    // broken.txt has text after its closing brace. badex.txt is valid but names an extended file
    // that does not exist.
    WriteAll(data("broken.txt"), "{Params: [] } trailing");
    WriteAll(data("badex.txt"), "{ExParamFile: 'missing.txt', TcpConfigIP: '10.0.0.9',"
                                " Params: [{CMDID: '0001'}]}");
    // mainRows is the main-list row count expected after the load, and treeLoaded says whether
    // ConfigRoot is set.
    struct Case {
        const char* file;
        const char* named; // the file the error names
        int mainRows;
        bool treeLoaded;
    };
    for (const Case& c :
         {Case{"none.txt", "none.txt", 0, false}, Case{"broken.txt", "broken.txt", 0, false},
          Case{"badex.txt", "missing.txt", 1, true}}) {
        SCOPED_TRACE(c.file);
        dialogs->clear();
        loadByMenu(data(c.file));
        // lastfile.log holds the chosen path even when the load fails, so the start-up reload
        // later tries that same path.
        EXPECT_EQ(ReadAll(QStringLiteral("lastfile.log")), data(c.file).toLocal8Bit());
        ASSERT_EQ(dialogs->texts(ScriptedDialogs::Kind::Error).size(), 1);
        // The error names the file that failed: for badex.txt that is missing.txt, not the main
        // file.
        EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Error)[0].contains(c.named));
        // badex.txt keeps its one main row and its tree even though its extended file failed.
        EXPECT_EQ(list1()->topLevelItemCount(), c.mainRows);
        EXPECT_EQ(bool(ConfigRoot), c.treeLoaded);
    }
    // The extended file failed: its TCP settings were not applied.
    EXPECT_NE(w<QLineEdit>("Edit8")->text(), QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(w<QGroupBox>("GroupBox16")->isVisibleTo(form.get()));
    EXPECT_TRUE(tabShown("TabSheet5"));

    // A cancelled dialog does nothing.
    dialogs->clear();
    // After clear() no file answer is queued, so the dialog is cancelled and the row from
    // badex.txt stays.
    w<QAction>("N5")->trigger();
    EXPECT_EQ(list1()->topLevelItemCount(), 1);
    EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Error).isEmpty());
}

TEST_F(DefinitionFilesTest, ReloadsReplaceTheRowsButNotTheCommandEntries)
{
    loadByMenu(data("main.txt"));
    // Rows and read lists are replaced, giving 7 rows and 12 bytes again. Command entries are
    // appended instead, two per load, giving 4.
    loadByMenu(data("main.txt"));
    EXPECT_EQ(list1()->topLevelItemCount(), 7);
    EXPECT_EQ(list2()->topLevelItemCount(), 4);
    EXPECT_EQ(form->MainReadList.size(), 12);
    EXPECT_EQ(commandEntries(), 4);

    // An extended file without a channel: the main list's channel is 0, so
    // the extended list is current.
    WriteAll(data("nochannel.txt"), "{ExParamFile: ex.txt, Params: [], Buttons: []}");
    loadByMenu(data("nochannel.txt"));
    EXPECT_EQ(MainChannel, 0);
    // With MainChannel 0, CurrentList picks the extended list.
    EXPECT_EQ(form->CurrentList(), ParamList::Ex);
    EXPECT_EQ(list1()->topLevelItemCount(), 0);
    EXPECT_EQ(list2()->topLevelItemCount(), 4);
}

TEST_F(DefinitionFilesTest, AReloadDropsTheChangesOfTheListItRefills)
{
    loadByMenu(data("main.txt"));
    // Changes are kept per list: 0037 marked in Main is not reported for Ex.
    form->MarkParamChanged(QStringLiteral("0041"), ParamList::Main);
    form->MarkParamChanged(QStringLiteral("0037"), ParamList::Main);
    form->MarkParamChanged(QStringLiteral("0102"), ParamList::Ex);
    EXPECT_FALSE(form->ParamChangedIn(QStringLiteral("0037"), ParamList::Ex));

    // plain.txt names no extended file: only the main list is refilled.
    loadByMenu(data("plain.txt"));
    EXPECT_EQ(*ChangedParams, QStringList{"0102"});
    EXPECT_TRUE(form->ParamChangedIn(QStringLiteral("0102"), ParamList::Ex));

    form->MarkParamChanged(QStringLiteral("0037"), ParamList::Main);
    loadByMenu(data("main.txt")); // refills both lists
    EXPECT_TRUE(ChangedParams->isEmpty());
}

TEST_F(DefinitionFilesTest, ALoadDuringARequestDoesNothing)
{
    loadByMenu(data("plain.txt"));
    ASSERT_EQ(list1()->topLevelItemCount(), 3);
    dialogs->clear();
    dialogs->answerFiles({data("main.txt")});
    bool ran = false;
    // No channel is open: the acknowledgement wait runs its full time with
    // the message loop running; the menu load comes inside it.
    QTimer::singleShot(100, form.get(), [&] {
        form->N5Click(form.get());
        ran = true;
    });
    form->WaitAck();
    ASSERT_TRUE(ran);
    EXPECT_EQ(list1()->topLevelItemCount(), 3);
    // The queued file answer was never taken: the load is refused before any dialog opens.
    EXPECT_TRUE(dialogs->shown().isEmpty()) << "no file dialog inside a request";
    // Once no request runs, the same menu load goes through.
    loadByMenu(data("main.txt"));
    EXPECT_EQ(list1()->topLevelItemCount(), 7);
}

TEST_F(DefinitionFilesTest, SavedFileReloadsToTheSameRows)
{
    loadByMenu(data("main.txt"));
    const QStringList values = column(list1(), 3);
    const QStringList hex = column(list1(), 2);
    // SaveConfigFile writes to the path in the filename box, so the box is set first.
    w<QPlainTextEdit>("filename")->setPlainText(data("main.txt"));
    form->SaveConfigFile();
    const QByteArray saved = ReadAll(data("main.txt"));
    EXPECT_FALSE(saved.contains("//")) << "comments do not survive a save";
    // The number stays unquoted; the port opening below writes Baudrate as a quoted string
    // instead.
    EXPECT_TRUE(saved.contains("\"Baudrate\": 115200,\r\n")) << "a number keeps its text";
    EXPECT_TRUE(saved.contains("\"ExParamChannel\": 2"));
    EXPECT_TRUE(saved.endsWith("}\r\n"));

    // Reloading after a clear shows the saved file gives back the same values and digits.
    list1()->clear();
    form->LoadConfigFile(data("main.txt"));
    EXPECT_EQ(column(list1(), 3), values);
    EXPECT_EQ(column(list1(), 2), hex);
    EXPECT_EQ(list2()->topLevelItemCount(), 4);
}

TEST_F(DefinitionFilesTest, HiddenSaveTakesTheRowsValues)
{
    loadByMenu(data("main.txt"));
    // The row's digits are set to HEX:00. ba1Click saves the rows as they stand, so the reloaded
    // 0037 shows 关 where main.txt showed 开.
    rowOf(list1(), QStringLiteral("0037"))->setText(2, QStringLiteral("HEX:00"));
    dialogs->answerFiles({data("copy.txt")});
    form->ba1Click(form.get());
    list1()->clear();
    form->LoadConfigFile(data("copy.txt"));
    EXPECT_EQ(rowOf(list1(), QStringLiteral("0037"))->text(3), QStringLiteral("关"));
}

class DefinitionFilesOnPortTest : public ParamWindowTest {
protected:
    void TearDown() override
    {
        // The window is torn down first, while the simulator's pty still exists.
        ParamWindowTest::TearDown();
        dtu.reset();
    }
    std::unique_ptr<sim::DtuSimulator> dtu;
};

TEST_F(DefinitionFilesOnPortTest, PortOpeningWritesThePortKeysAndALoadLeavesThePortAlone)
{
    // The simulator's pty path serves as the serial port name.
    dtu = std::make_unique<sim::DtuSimulator>(sim::DtuOptions{});
    const QString pty = QString::fromStdString(dtu->ptyPath());
    loadByMenu(data("plain.txt"));
    EXPECT_FALSE(form->XMODEM1.Opened()) << "the file's port texts do not open the port";
    openPort(pty, QStringLiteral("9600"), QStringLiteral("8N1"));
    ASSERT_TRUE(form->XMODEM1.Opened());

    // Opening the port writes Comport, Baudrate and ComOption into the loaded file, all as quoted
    // strings.
    const QByteArray saved = ReadAll(data("plain.txt"));
    EXPECT_TRUE(saved.contains("\"Comport\": \"" + pty.toLocal8Bit() + "\""));
    EXPECT_TRUE(saved.contains("\"Baudrate\": \"9600\""));
    EXPECT_TRUE(saved.contains("\"ComOption\": \"8N1\""));

    // Loading the written file again sets the boxes without closing the port.
    loadByMenu(data("main.txt"));
    // Loading another file sets the boxes to its values, 115200 here, but the port stays open.
    EXPECT_TRUE(form->XMODEM1.Opened());
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("115200"));
    list1()->clear();
    form->LoadConfigFile(data("plain.txt"));
    // plain.txt now carries the pty path written at the port opening.
    EXPECT_EQ(w<QLineEdit>("Edit1")->text(), pty);
    EXPECT_EQ(column(list1(), 0), (QStringList{"0037", "0038", "0039"}));
    EXPECT_TRUE(form->XMODEM1.Opened());
}

TEST_F(DefinitionFilesOnPortTest, AFileEditedOnDiskAfterTheLoadKeepsTheEditAtAPortOpening)
{
    dtu = std::make_unique<sim::DtuSimulator>(sim::DtuOptions{});
    const QString pty = QString::fromStdString(dtu->ptyPath());
    loadByMenu(data("plain.txt"));
    // An editor changes the file after the load.
    QByteArray edited = ReadAll(data("plain.txt"));
    edited.replace("0039", "003A");
    WriteAll(data("plain.txt"), edited);

    openPort(pty, QStringLiteral("9600"), QStringLiteral("8N1"));
    ASSERT_TRUE(form->XMODEM1.Opened());
    // The port opening left the changed file untouched and logged why the port keys were not
    // saved.
    EXPECT_EQ(ReadAll(data("plain.txt")), edited);
    EXPECT_TRUE(lines("Memo1").contains(QStringLiteral("参数文件已在磁盘上被修改，端口设置未保存")))
        << lines("Memo1").join('\n').toStdString();

    // Loaded again, the file takes the port keys at the next opening.
    loadByMenu(data("plain.txt"));
    openPort(pty, QStringLiteral("9600"), QStringLiteral("8N1"));
    openPort(pty, QStringLiteral("9600"), QStringLiteral("8N1"));
    ASSERT_TRUE(form->XMODEM1.Opened());
    const QByteArray saved = ReadAll(data("plain.txt"));
    EXPECT_TRUE(saved.contains("\"Comport\": \"" + pty.toLocal8Bit() + "\""));
    // After the reload, the written file keeps the edit 003A together with the new port keys.
    EXPECT_TRUE(saved.contains("003A"));
}

TEST_F(DefinitionFilesOnPortTest, TheTcpConnectionIsReachedThroughALoadedFile)
{
    // This simulator listens for the TCP maintenance connection.
    dtu = startTcpDtu();

    loadByMenu(data("main.txt"));
    auto* connectButton = w<QPushButton>("Button15");
    // The connect button is reachable only once main.txt's TCP group is shown.
    ASSERT_TRUE(connectButton->isVisibleTo(form.get()));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return form->ClientSocket1.Active(); }, 3000));
    // Waiting for the login means Button14's version query goes over an established session, and
    // its answer lands in Memo4.
    ASSERT_TRUE(waitFor([this] { return dtu->logins().size() == 1; }, 2000));
    QTest::mouseClick(w<QPushButton>("Button14"), Qt::LeftButton);
    EXPECT_EQ(lastLine("Memo4"), QStringLiteral("DTU版本号=DTU-SIM V1.0"));
}

} // namespace
} // namespace orvane
