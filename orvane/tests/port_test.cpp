// The window's frame and the port button, with a pseudo-terminal of the test's
// own as the far side: texts, colours, the user level, the line settings that
// reach the device, and the choices that reopen the port.

#include "main_window/stored_layout.h"
#include "testing/pty_pair.h"
#include "tests/gui_fixture.h"

#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include <pty.h>
#include <unistd.h>

namespace orvane {
namespace {

class PortTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        ASSERT_TRUE(pty.Ok());
        path = QString::fromLocal8Bit(pty.path.c_str());
        // Without the extended tab the port button sends nothing, and this far
        // side never answers.
        setExtendedTab(false);
    }

    // The share of the widget's pixels that have exactly this colour.
    double colourShare(const char* name, QColor colour)
    {
        const QImage image = w<QWidget>(name)->grab().toImage();
        qsizetype same = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                same += image.pixelColor(x, y).rgb() == colour.rgb();
        return double(same) / double(image.width() * image.height());
    }

    serial_testing::PtyPair pty;
    const int master = pty.master;
    QString path;
};

const QColor ClosedColour(172, 196, 213);
const QColor OpenColour(180, 220, 240);

TEST_F(OrvaneWindowTest, StoredLayoutAndActivation)
{
    auto* pages = w<QTabWidget>("PageControl1");
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(w<QWidget>("TabSheet4"))));
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(w<QWidget>("TabSheet5"))));
    // Stored column widths; a width of 0 hides the column.
    QList<int> widths;
    auto* list = w<QTreeWidget>("ListView1");
    for (int i = 0; i < list->columnCount(); ++i)
        widths << list->header()->sectionSize(i);
    EXPECT_EQ(widths, QList<int>({0, 210, 0, 180, 0, 0, 0, 300}));

    EXPECT_FALSE(form->Timer1.isActive());
    EXPECT_EQ(form->Timer1.interval(), 100);
    EXPECT_TRUE(form->Timer2.isActive());
    EXPECT_EQ(form->Timer2.interval(), 10);
    EXPECT_TRUE(form->Timer3.isActive());
    EXPECT_TRUE(form->Timer3.isSingleShot());
    EXPECT_EQ(form->Timer3.interval(), 100);

    // XMODEM1 as stored; FormCreate asks for RTS enabled, which the component
    // ignores under no flow control.
    const TStoredCommSettings comm = CurrentCommSettings(form->XMODEM1);
    EXPECT_EQ(comm, Xmodem1Settings);
    EXPECT_TRUE(comm.RTSSettings.Empty());
    EXPECT_FALSE(form->XMODEM1.Opened());
    EXPECT_FALSE(form->ClientSocket1.Active());

    EXPECT_EQ(panel("StatusBar1", 1), QStringLiteral("串口未打开"));
    EXPECT_EQ(w<QPushButton>("Button3")->text(), QStringLiteral("打开串口"));
    EXPECT_EQ(UserLevel, 0);
    EXPECT_TRUE(dialogs->shown().isEmpty()) << "the example script loads without an error";

    // Every activation disables the state read and switches the poll on,
    // whatever switched it off.
    w<QPushButton>("Button9")->setEnabled(true);
    activate();
    EXPECT_FALSE(w<QPushButton>("Button9")->isEnabled());
    EXPECT_TRUE(form->Timer1.isActive());
    form->Timer1.stop();
    activate();
    EXPECT_TRUE(form->Timer1.isActive());
}

TEST_F(OrvaneWindowTest, TheWindowFontIsFourteenPixelsHigh)
{
    EXPECT_EQ(form->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(form->font().pixelSize(), 14);
    for (const char* name : {"Memo1", "Memo2", "Memo3", "Button3", "Button8", "ComboBox1",
                             "ComboBox2", "GroupBox2", "PageControl1", "ListView1", "Label1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(w<QWidget>(name)->font().pixelSize(), 14);
        EXPECT_EQ(QFontInfo(w<QWidget>(name)->font()).pixelSize(), 14);
    }
}

TEST_F(OrvaneWindowTest, TheWindowOpensCentredOnTheScreen)
{
    // Centred by its outer size; on a screen lower than the window its top
    // (the title bar) stays on the screen.
    const QRect screen = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    ASSERT_GT(screen.width(), 756);
    EXPECT_NEAR(frame.x() + 756 / 2, screen.center().x(), 1);
    if (screen.height() >= 768)
        EXPECT_NEAR(frame.y() + 768 / 2, screen.center().y(), 1);
    else
        EXPECT_EQ(frame.top(), screen.top());
}

TEST_F(OrvaneWindowTest, ShowDataBoxesToggleTheLogPanel)
{
    // Both hidden boxes act by the state of CheckBox1, whichever was clicked.
    auto* showData = w<QCheckBox>("CheckBox1");
    showData->click();
    EXPECT_TRUE(w<QWidget>("panel3")->isHidden());
    EXPECT_EQ(w<QCheckBox>("CheckBox4")->y(), 588);
    w<QCheckBox>("CheckBox7")->click();
    EXPECT_TRUE(w<QWidget>("panel3")->isHidden());
    showData->click();
    EXPECT_FALSE(w<QWidget>("panel3")->isHidden());
    EXPECT_EQ(w<QCheckBox>("CheckBox4")->y(), 472);
}

TEST_F(OrvaneWindowTest, MissingScriptGoesToTheErrorBoxAndTheWindowStillStands)
{
    form.reset();
    ResetProgramState();
    ASSERT_TRUE(QFile::remove(QStringLiteral("script.js")));
    dialogs->clear();
    form = std::make_unique<TForm1>();
    ASSERT_EQ(dialogs->texts(ScriptedDialogs::Kind::Error).size(), 1);
    EXPECT_EQ(dialogs->shown().first().caption, QStringLiteral("参数配置程序"));
    EXPECT_TRUE(dialogs->shown().first().text.contains(QStringLiteral("script.js")));
    ASSERT_TRUE(ChangedParams && LineGet && ScriptEngine);
    // Later command words fail in the error box of their handler.
    EXPECT_ANY_THROW(form->ResetDevice());
}

TEST_F(PortTest, OpenAndCloseTextsColoursAndUserLevel)
{
    EXPECT_GT(colourShare("GroupBox2", ClosedColour), 0.2);
    EXPECT_GT(colourShare("Panel16", ClosedColour), 0.2);

    openPort(path);
    ASSERT_TRUE(form->XMODEM1.Opened());
    EXPECT_EQ(UserLevel, 1);
    EXPECT_EQ(panel("StatusBar1", 1), path + QStringLiteral("打开成功,BaudRate=57600,参数=8N1"));
    EXPECT_EQ(w<QPushButton>("Button3")->text(), QStringLiteral("关闭串口"));
    EXPECT_GT(colourShare("GroupBox2", OpenColour), 0.2);
    EXPECT_GT(colourShare("Panel16", OpenColour), 0.2);
    EXPECT_EQ(colourShare("GroupBox2", ClosedColour), 0.0);

    UserLevel = 2; // the port button takes level 2 back to 1
    clickPortButton();
    EXPECT_FALSE(form->XMODEM1.Opened());
    EXPECT_EQ(UserLevel, 1);
    EXPECT_EQ(panel("StatusBar1", 1), QStringLiteral("串口未打开"));
    EXPECT_EQ(w<QPushButton>("Button3")->text(), QStringLiteral("打开串口"));
    EXPECT_GT(colourShare("GroupBox2", ClosedColour), 0.2);
    EXPECT_TRUE(dialogs->shown().isEmpty());
}

TEST_F(PortTest, FailedOpensReportOnlyInThePanel)
{
    const QString missing = workDir.filePath(QStringLiteral("no-such-tty"));
    openPort(missing);
    EXPECT_FALSE(form->XMODEM1.Opened());
    EXPECT_EQ(panel("StatusBar1", 1), missing + QStringLiteral("打开失败"));
    EXPECT_EQ(w<QPushButton>("Button3")->text(), QStringLiteral("打开串口"));

    // An empty format text fails like an exception.
    openPort(path, QStringLiteral("9600"), QString());
    EXPECT_FALSE(form->XMODEM1.Opened());
    EXPECT_EQ(panel("StatusBar1", 1), path + QStringLiteral("打开失败"));
    EXPECT_TRUE(dialogs->shown().isEmpty());
    EXPECT_GT(colourShare("GroupBox2", ClosedColour), 0.2);
}

TEST_F(PortTest, LineSettingsThatReachTheFarSide)
{
    // A pseudo-terminal forces 8 data bits and no parity; the rate, the odd
    // flag and the stop bits stay as set.
    struct Case {
        const char* baud;
        const char* format;
        unsigned speed;
        bool parOdd;
        bool twoStop;
    };
    const Case cases[] = {
        {"115200", "8E1", 115200, false, false},
        {"14400", "8O2", 14400, true, true},
        {"56000", "7O1", 9600, true, false}, // not in the baud table: 9600
        {"921600", "8N2", 921600, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        openPort(path, QString::fromLatin1(c.baud), QString::fromLatin1(c.format));
        ASSERT_TRUE(form->XMODEM1.Opened());
        const serial_testing::PtyLine line = pty.FarSideLine();
        EXPECT_EQ(line.speed, c.speed);
        EXPECT_EQ(line.parOdd, c.parOdd);
        EXPECT_EQ(line.twoStopBits, c.twoStop);
        // The panel shows the box's text, also where the port runs at 9600.
        EXPECT_EQ(panel("StatusBar1", 1), path + QStringLiteral("打开成功,BaudRate=") + c.baud +
                                              QStringLiteral(",参数=") + c.format);
        clickPortButton();
        ASSERT_FALSE(form->XMODEM1.Opened());
    }
}

TEST_F(PortTest, ChoicesReopenThePortButSetTextsDoNot)
{
    openPort(path, QStringLiteral("9600"), QStringLiteral("8N1"));
    ASSERT_TRUE(form->XMODEM1.Opened());
    auto* baud = w<QComboBox>("ComboBox1");
    auto* format = w<QComboBox>("ComboBox6");

    // Texts set by the program (as a definition file does) do not act.
    baud->setCurrentText(QStringLiteral("38400"));
    EXPECT_TRUE(form->XMODEM1.Opened());
    EXPECT_EQ(pty.FarSideLine().speed, 9600u);

    // A choice by the user closes the open port; the next one opens it with
    // the chosen settings.
    const int index = baud->findText(QStringLiteral("115200"));
    baud->setCurrentIndex(index);
    emit baud->activated(index);
    EXPECT_FALSE(form->XMODEM1.Opened());
    emit baud->activated(index);
    ASSERT_TRUE(form->XMODEM1.Opened());
    EXPECT_EQ(pty.FarSideLine().speed, 115200u);

    const int odd = format->findText(QStringLiteral("8O2"));
    format->setCurrentIndex(odd);
    emit format->activated(odd);
    EXPECT_FALSE(form->XMODEM1.Opened());
    emit format->activated(odd);
    ASSERT_TRUE(form->XMODEM1.Opened());
    EXPECT_TRUE(pty.FarSideLine().parOdd);
    EXPECT_TRUE(pty.FarSideLine().twoStopBits);

    // Typing into the format box is discarded.
    const QString before = format->currentText();
    QTest::keyClicks(format, QStringLiteral("7E"));
    EXPECT_EQ(format->currentText(), before);
}

TEST_F(PortTest, SuccessfulOpenWritesThePortKeysBackOnlyWithALoadedFile)
{
    const QString file = workDir.filePath(QStringLiteral("dtu.txt"));
    openPort(path);
    clickPortButton();
    EXPECT_FALSE(QFile::exists(file)) << "no definition file loaded, nothing written";

    // 测试 in GBK; the tree is the file's, as a load leaves it.
    {
        QFile source(file);
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write("{Title: '\xB2\xE2\xCA\xD4', Baudrate: 57600}");
    }
    ConfigRoot = orvane::ReadDefinitionFile(file).File;
    ASSERT_TRUE(ConfigRoot);
    w<QPlainTextEdit>("filename")->setPlainText(file);
    openPort(path, QStringLiteral("115200"), QStringLiteral("8E1"));
    ASSERT_TRUE(form->XMODEM1.Opened());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // GBK text with CR LF line ends, the port keys as strings.
    EXPECT_TRUE(bytes.contains("\"Comport\": \"" + path.toLocal8Bit() + "\",\r\n"));
    EXPECT_TRUE(bytes.contains("\"Baudrate\": \"115200\""));
    EXPECT_TRUE(bytes.contains("\"ComOption\": \"8E1\""));
    EXPECT_TRUE(bytes.contains("\"\xB2\xE2\xCA\xD4\"")); // 测试 in GBK
    EXPECT_TRUE(bytes.endsWith("}\r\n"));
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
}

} // namespace
} // namespace orvane
