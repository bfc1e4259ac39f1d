// The main window on a real X display, as a person sees it: a private Xvfb
// server (with a window manager, so the window has a frame) started by this
// binary, the window shown and grabbed from the screen, its outer size, place
// and controls compared with the stored layout, and the grabs saved as PNG
// files in the build folder for a look by eye.

#include "tests/gui_fixture.h"

#include "core/param_rows.h"
#include "dialog_service.h"
#include "testing/x_display.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstring>
#include <memory>
#include <string>

namespace orvane {
namespace {

std::unique_ptr<TestXDisplay> Display;
std::string NoDisplayReason;

constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 1024;
// Fonts may differ a little from the machine the layout was made on.
constexpr int Tolerance = 3;

class MainWindowOnDisplay : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        if (!Display)
            GTEST_SKIP() << "no X display for this test: " << NoDisplayReason;
        OrvaneWindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 5000));
        if (Display->HasWindowManager()) {
            // The window manager frames the window; the window then fits its
            // frame to the stored size.
            ASSERT_TRUE(waitFor([this] { return form->frameGeometry() != form->geometry(); }, 5000))
                << "the window manager gave the window no frame";
            waitFor([this] { return form->frameGeometry().size() == QSize(756, 768); }, 3000);
        }
        // Let the window paint what its layout placed.
        QTest::qWait(200);
    }

    // The widget's rectangle in the window's inside.
    QRect inWindow(const char* name) const
    {
        const QWidget* widget = w<QWidget>(name);
        return widget ? QRect(widget->mapTo(form.get(), QPoint(0, 0)), widget->size()) : QRect();
    }

    // The window as the screen shows it, frame included, saved as name.png.
    QImage grabScreen(const QString& name) const
    {
        const QRect frame = form->frameGeometry();
        const QImage image =
            form->screen()
                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        const QString path = QDir(QStringLiteral(ORVANE_SCREENSHOT_DIR)).filePath(name + ".png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return image;
    }

    // The share of the pixels of rect (in the window's inside) in the grab
    // that have exactly this colour.
    double colourShare(const QImage& grab, const QRect& rect, QColor colour) const
    {
        const QPoint inside = form->geometry().topLeft() - form->frameGeometry().topLeft();
        const QRect area = rect.translated(inside).intersected(grab.rect());
        if (area.isEmpty())
            return 0;
        qsizetype same = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                same += grab.pixel(x, y) == colour.rgb();
        return double(same) / double(area.width() * area.height());
    }
};

#define EXPECT_NEAR_PX(actual, expected) EXPECT_NEAR(actual, expected, Tolerance)

TEST_F(MainWindowOnDisplay, OuterSizeAndPlaceOnTheScreen)
{
    if (!Display->HasWindowManager())
        GTEST_SKIP() << "no window manager, so no frame: " << Display->NoWindowManagerReason();
    const QRect frame = form->frameGeometry();
    EXPECT_NEAR_PX(frame.width(), 756);
    EXPECT_NEAR_PX(frame.height(), 768);
    // Centred on the screen.
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_NEAR_PX(frame.center().x(), screen.center().x());
    EXPECT_NEAR_PX(frame.center().y(), screen.center().y());
    grabScreen(QStringLiteral("orvane_main_window"));
}

// The title bar shows the window's caption exactly, nothing of the
// application's added to it; message boxes keep the application title, and a
// window without a caption shows that title.
TEST_F(MainWindowOnDisplay, TitleBarShowsExactlyTheCaption)
{
    EXPECT_EQ(ApplicationCaption(), QStringLiteral("参数配置程序"));
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "xprop is not installed (Debian package x11-utils): the title bar "
                        "cannot be read";
    // The window's name as the window manager reads it for its frame.
    const auto titleBar = [this] {
        QProcess xprop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(form->winId()),
                     QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")});
        xprop.waitForFinished(5000);
        return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    };
    const struct {
        QString caption;
        QString shown;
    } cases[] = {
        {QStringLiteral("参数配置程序 测试终端"), QStringLiteral("参数配置程序 测试终端")},
        {QString(), QStringLiteral("参数配置程序")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        form->setWindowTitle(c.caption);
        EXPECT_EQ(form->windowTitle(), c.caption);
        const QString expected = QStringLiteral("_NET_WM_NAME = \"%1\"").arg(c.shown);
        QString seen;
        EXPECT_TRUE(waitFor(
            [&] {
                seen = titleBar();
                return seen == expected;
            },
            3000))
            << seen.toStdString();
    }
}

TEST_F(MainWindowOnDisplay, FirstPageAndFrameAsStored)
{
    const QImage grab = grabScreen(QStringLiteral("orvane_main_window_page1"));
    const int width = form->width();

    // From the top: the menu, the page control (563 high, the full width), a
    // 2-pixel navy splitter, the log panel filling the rest, the status bar.
    const QRect menu = inWindow("MainMenu1");
    const QRect pages = inWindow("PageControl1");
    const QRect log = inWindow("panel3");
    const QRect status = inWindow("StatusBar1");
    EXPECT_EQ(menu.top(), 0);
    EXPECT_EQ(pages.top(), menu.bottom() + 1);
    EXPECT_EQ(pages.left(), 0);
    EXPECT_EQ(pages.width(), width);
    EXPECT_NEAR_PX(pages.height(), 563);
    EXPECT_EQ(w<QSplitter>("Splitter3")->handleWidth(), 2);
    const QRect handle(0, pages.bottom() + 1, width, 2);
    EXPECT_EQ(log.top(), handle.bottom() + 1);
    EXPECT_EQ(log.width(), width);
    EXPECT_EQ(log.bottom() + 1, status.top());
    EXPECT_EQ(status.bottom() + 1, form->height());
    EXPECT_GT(colourShare(grab, handle, QColor(0, 0, 128)), 0.9);
    // The tabs at the bottom edge of the page control.
    auto* tabs = w<QTabWidget>("PageControl1");
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
    EXPECT_EQ(tabs->currentWidget(), w<QWidget>("TabSheet1"));

    // Status panels 80, 300 and 100 pixels, left to right from the bar's left
    // edge with no gap between them (at 0, 80, 380, 480); the last one takes
    // the rest, as the platform's status bar draws a last panel.
    const QList<QLabel*> panels =
        w<QWidget>("StatusBar1")->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panels.size(), 4);
    const int expected[] = {80, 300, 100};
    const int lefts[] = {0, 80, 380, 480};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR_PX(panels[i]->width(), expected[i]);
        EXPECT_NEAR_PX(panels[i]->x(), lefts[i]);
        EXPECT_LT(panels[i]->x() + panels[i]->width(), panels[i + 1]->x() + Tolerance);
    }
    EXPECT_NEAR_PX(panels[3]->x(), lefts[3]);
    EXPECT_GE(panels[3]->width(), 100 - Tolerance);
    EXPECT_NEAR_PX(panels[3]->x() + panels[3]->width(), status.width());
    EXPECT_EQ(panels[0]->text(), QStringLiteral("串口状态"));
    EXPECT_EQ(panels[2]->text(), QStringLiteral("操作结果"));

    // The first page: a banner 89 high over the top row (64 high), whose port
    // group is 380 wide at the left and whose button panel takes the rest.
    const QRect page = inWindow("TabSheet1");
    const QRect banner = inWindow("Image1");
    const QRect row = inWindow("Panel1");
    const QRect portGroup = inWindow("GroupBox2");
    const QRect buttons = inWindow("Panel16");
    EXPECT_TRUE(pages.contains(page));
    EXPECT_EQ(banner.top(), page.top());
    EXPECT_EQ(banner.width(), page.width());
    EXPECT_NEAR_PX(banner.height(), 89);
    EXPECT_NEAR_PX(row.top(), banner.bottom() + 1);
    EXPECT_NEAR_PX(row.height(), 64);
    EXPECT_NEAR_PX(row.width(), page.width());
    EXPECT_NEAR_PX(portGroup.left(), page.left());
    EXPECT_NEAR_PX(portGroup.width(), 380);
    EXPECT_NEAR_PX(buttons.left(), portGroup.right() + 1);
    EXPECT_NEAR_PX(buttons.right(), row.right());
    EXPECT_GT(colourShare(grab, portGroup, QColor(172, 196, 213)), 0.2);
    EXPECT_GT(colourShare(grab, buttons, QColor(172, 196, 213)), 0.2);
    EXPECT_GT(colourShare(grab, row, QColor(215, 231, 249)), 0.01);
    // The list fills the page below the row; the TCP group is hidden.
    EXPECT_FALSE(w<QWidget>("GroupBox16")->isVisible());
    EXPECT_TRUE(w<QWidget>("ListView1")->isVisible());
    EXPECT_GT(inWindow("ListView1").top(), row.bottom());
}

TEST_F(MainWindowOnDisplay, TransparentPageAsStored)
{
    auto* tabs = w<QTabWidget>("PageControl1");
    tabs->setCurrentWidget(w<QWidget>("TabSheet2"));
    QTest::qWait(200);
    grabScreen(QStringLiteral("orvane_main_window_page2"));

    const QRect banner = inWindow("Image2");
    EXPECT_NEAR_PX(banner.height(), 89);
    // The input group with the column of the count, the counter and the send
    // button at its right, and the row of the mode box and the reset button at
    // its bottom.
    const QRect input = inWindow("GroupBox1");
    const QRect log = inWindow("GroupBox3");
    EXPECT_GT(input.top(), log.bottom());
    EXPECT_GT(log.top(), banner.bottom());
    const QRect memo = inWindow("Memo3");
    for (const char* name : {"Label1", "ComboBox2", "StatusBar2", "Button8"}) {
        SCOPED_TRACE(name);
        const QRect r = inWindow(name);
        EXPECT_TRUE(w<QWidget>(name)->isVisible());
        EXPECT_GT(r.left(), memo.right());
        EXPECT_LE(r.right(), input.right());
    }
    EXPECT_LT(inWindow("Label1").top(), inWindow("ComboBox2").top());
    EXPECT_LT(inWindow("ComboBox2").top(), inWindow("StatusBar2").top());
    EXPECT_LT(inWindow("StatusBar2").top(), inWindow("Button8").top());
    for (const char* name : {"CheckBox2", "Button7"}) {
        SCOPED_TRACE(name);
        EXPECT_GT(inWindow(name).top(), memo.bottom());
        EXPECT_LT(inWindow(name).right(), inWindow("Label1").left());
    }
    EXPECT_LT(inWindow("CheckBox2").left(), inWindow("Button7").left());
    // The counter's one panel (100 pixels) is its last: it fills the bar.
    const QRect counter = inWindow("StatusBar2");
    const QList<QLabel*> panels =
        w<QWidget>("StatusBar2")->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_GE(panels[0]->width(), 100 - Tolerance);
    EXPECT_NEAR_PX(panels[0]->x() + panels[0]->width(), counter.width());
    for (const char* name : {"Edit3", "Button1", "suiButton15"})
        EXPECT_FALSE(w<QWidget>(name)->isVisible()) << name;
}

TEST_F(MainWindowOnDisplay, ParameterListWithTheExampleFileLoadedAndRead)
{
    for (const char* name : {"dtu_main.txt", "dtu_interface.txt"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/") + QLatin1String(name),
                                workDir.filePath(QLatin1String(name))));
    sim::DtuOptions options;
    options.echoRaw = false;
    sim::DtuSimulator dtu(options);
    form->LoadConfigFile(workDir.filePath(QStringLiteral("dtu_main.txt")));
    openPort(QString::fromStdString(dtu.ptyPath()));
    ASSERT_TRUE(form->XMODEM1.Opened());
    QTest::mouseClick(w<QPushButton>("btRead"), Qt::LeftButton);
    ASSERT_EQ(panel("StatusBar1", 3), QStringLiteral("[参数读取完毕]"));

    auto* list = w<QTreeWidget>("ListView1");
    auto rowOf = [list](const char* caption) -> QTreeWidgetItem* {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(ColCaption) == QLatin1String(caption))
                return list->topLevelItem(i);
        return nullptr;
    };
    QTreeWidgetItem* heading = list->topLevelItem(0);
    QTreeWidgetItem* changed = rowOf("0042");
    QTreeWidgetItem* selected = rowOf("0041");
    ASSERT_TRUE(heading && changed && selected);
    ASSERT_TRUE(heading->text(ColCaption).isEmpty()) << "the file opens with a heading row";
    EXPECT_EQ(selected->text(ColValue), QStringLiteral("192.168.1.1"));
    // A changed value and a selected row with its editor over the value column.
    form->MarkParamChanged(QStringLiteral("0042"));
    list->setCurrentItem(selected);
    form->Timer2Timer(&form->Timer2);
    QTest::qWait(300);
    const QImage grab = grabScreen(QStringLiteral("orvane_main_window_params"));

    auto rowRect = [this, list](QTreeWidgetItem* item) {
        const QRect r = list->visualItemRect(item);
        return QRect(list->viewport()->mapTo(form.get(), r.topLeft()), r.size());
    };
    // The heading row's background and the changed row's text colour, as drawn.
    EXPECT_GT(colourShare(grab, rowRect(heading), QColor(250, 140, 130)), 0.5);
    EXPECT_GT(colourShare(grab, rowRect(changed), QColor(0, 0, 200)), 0.0);
    EXPECT_EQ(colourShare(
                  grab, rowRect(selected).adjusted(0, 0, -list->header()->sectionSize(ColValue), 0),
                  QColor(0, 0, 200)),
              0.0);
    // The edit box stands over the selected row's value cell.
    const QWidget* edit = w<QWidget>("GEdit");
    ASSERT_TRUE(edit->isVisible());
    const QRect editRect(edit->mapTo(form.get(), QPoint(0, 0)), edit->size());
    const QHeaderView* header = list->header();
    const int valueLeft =
        list->viewport()->mapTo(form.get(), QPoint(header->sectionPosition(ColValue), 0)).x();
    EXPECT_NEAR_PX(editRect.left(), valueLeft);
    EXPECT_NEAR_PX(editRect.width(), header->sectionSize(ColValue));
    EXPECT_NEAR_PX(editRect.top(), rowRect(selected).top());

    // A row with a value list gets the choice box over its value cell, with
    // its own 11-pixel font.
    QTreeWidgetItem* choiceRow = rowOf("0043");
    ASSERT_TRUE(choiceRow);
    list->setCurrentItem(choiceRow);
    form->Timer2Timer(&form->Timer2);
    QTest::qWait(300);
    grabScreen(QStringLiteral("orvane_main_window_choice"));
    const QWidget* choice = w<QWidget>("GComboBox");
    ASSERT_TRUE(choice->isVisible());
    EXPECT_FALSE(edit->isVisible());
    EXPECT_NEAR_PX(choice->mapTo(form.get(), QPoint(0, 0)).x(), valueLeft);
    EXPECT_NEAR_PX(choice->mapTo(form.get(), QPoint(0, 0)).y(), rowRect(choiceRow).top());
    EXPECT_EQ(QFontInfo(choice->font()).pixelSize(), 11);
}

} // namespace
} // namespace orvane

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing)
        orvane::Display =
            TestXDisplay::Start(orvane::ScreenWidth, orvane::ScreenHeight, orvane::NoDisplayReason);
    else
        orvane::NoDisplayReason = "listing tests";
    if (orvane::Display) {
        qputenv("DISPLAY", QByteArray::fromStdString(orvane::Display->Name()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        // The cases skip; the application still needs a platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int result = orvane::RunWindowTests(argc, argv);
    orvane::Display.reset();
    return result;
}
