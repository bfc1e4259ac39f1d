// The main window as a person sees it: shown on a real X display (an Xvfb
// server that this test starts on a free display, with the openbox window
// manager when it is there, so the window has a real frame), grabbed from the
// screen, and compared with the stored layout: the outer size, the places and
// sizes of the controls (a few pixels' play for fonts), and the grey of the
// port group where the layout puts it in the picture.

#include "main_window/main_window.h"
#include "record_viewer/record_viewer.h"

#include "local_wait.h"
#include "qt_handover.h"
#include "status_bar.h"
#include "testing/event_wait.h"
#include "testing/x_display.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace tessivo {
namespace {

// The X server and the window manager for the whole run; why there is none
// when there is none.
std::unique_ptr<TestXDisplay> gDisplay;
std::string gNoDisplay;
bool gWindowManager = false;

class MainWindowOnScreen : public testing::Test {
protected:
    void SetUp() override
    {
        if (!gNoDisplay.empty())
            GTEST_SKIP() << "no X display for this test: " << gNoDisplay;
        ASSERT_TRUE(folder.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
    }
    void TearDown() override
    {
        if (!previous.isEmpty())
            QDir::setCurrent(previous);
    }
    QTemporaryDir folder;
    QString previous;
};

// Where a control lies in the window's inside.
QRect InClient(const QWidget* w, const QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

void ExpectNear(const QRect& seen, const QRect& stored, int play, const char* name)
{
    SCOPED_TRACE(name);
    EXPECT_LE(std::abs(seen.left() - stored.left()), play) << "left " << seen.left();
    EXPECT_LE(std::abs(seen.top() - stored.top()), play) << "top " << seen.top();
    EXPECT_LE(std::abs(seen.width() - stored.width()), play) << "width " << seen.width();
    EXPECT_LE(std::abs(seen.height() - stored.height()), play) << "height " << seen.height();
}

TEST_F(MainWindowOnScreen, LooksAsTheStoredLayoutSays)
{
    TForm2 viewer;
    TForm1 form(&viewer);
    form.move(100, 60);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    if (gWindowManager) {
        // The frame comes when the window manager has framed the window.
        ASSERT_TRUE(WaitUntil([&] { return form.frameGeometry().size() != form.size(); }, 3000))
            << "the window manager gave the window no frame";
    }
    WaitUntil([&] { return form.frameGeometry().size() == QSize(578, 590); }, 2000);
    WaitProcessingEvents(300); // let the window be painted

    const QRect outer = form.frameGeometry();
    const QRect inside = form.geometry();
    EXPECT_EQ(outer.size(), QSize(578, 590))
        << "inside " << inside.width() << "x" << inside.height();
    if (gWindowManager) {
        EXPECT_LT(inside.height(), 590) << "the stored size taken as the inside";
    }

    const struct {
        const char* name;
        QRect stored;
    } groups[] = {
        {"GroupBox5", {8, 8, 553, 57}},    {"GroupBox4", {8, 69, 553, 57}},
        {"GroupBox1", {8, 130, 553, 53}},  {"GroupBox3", {8, 189, 553, 137}},
        {"GroupBox2", {8, 333, 553, 153}},
    };
    for (const auto& g : groups) {
        auto* box = form.findChild<QGroupBox*>(g.name);
        ASSERT_NE(box, nullptr) << g.name;
        ExpectNear(InClient(box, &form), g.stored, 3, g.name);
    }
    // The memos fill their groups (below the title).
    for (const auto& [memoName, groupName] :
         {std::pair{"Memo2", "GroupBox3"}, std::pair{"Memo1", "GroupBox2"}}) {
        SCOPED_TRACE(memoName);
        const QRect memo = InClient(form.findChild<QPlainTextEdit*>(memoName), &form);
        const QRect group = InClient(form.findChild<QGroupBox*>(groupName), &form);
        EXPECT_LE(memo.left() - group.left(), 10);
        EXPECT_LE(group.right() - memo.right(), 10);
        EXPECT_LE(group.bottom() - memo.bottom(), 10);
        EXPECT_LE(memo.top() - group.top(), 30);
        EXPECT_GT(memo.height(), group.height() - 40);
    }
    // The bottom line, then the status bar right below it at the bottom.
    const QRect label2 = InClient(form.findChild<QLabel*>("Label2"), &form);
    const QRect button8 = InClient(form.findChild<QPushButton*>("Button8"), &form);
    EXPECT_LE(std::abs(label2.top() - 491), 3);
    EXPECT_LE(std::abs(button8.top() - 491), 3);
    EXPECT_LE(std::abs(button8.right() - 560), 3);
    auto* status = form.findChild<TStatusBar*>("StatusBar1");
    ASSERT_NE(status, nullptr);
    const QRect bar = InClient(status, &form);
    EXPECT_EQ(bar.bottom(), inside.height() - 1);
    EXPECT_EQ(bar.width(), inside.width());
    EXPECT_GE(bar.top(), std::max(label2.bottom(), button8.bottom()))
        << "the status bar covers the bottom line";
    if (gWindowManager) {
        EXPECT_LE(bar.top() - std::max(label2.bottom(), button8.bottom()), 30)
            << "an empty band above the status bar";
    }
    // The panels side by side from the bar's left edge, no gap between them;
    // the last keeps its 50 pixels.
    const int widths[] = {10, 400, 50};
    const int lefts[] = {0, 10, 410};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto* panel = status->findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(i));
        ASSERT_NE(panel, nullptr);
        EXPECT_LE(std::abs(panel->width() - widths[i]), 2) << panel->width();
        EXPECT_LE(std::abs(panel->x() - lefts[i]), 2) << panel->x();
    }

    // The picture: the port group's grey fills its place and stops at its edges.
    const QImage shot = form.screen()->grabWindow(0).toImage();
    const QString saved = QStringLiteral(TESSIVO_SCREEN_SHOT);
    shot.copy(outer.adjusted(-10, -10, 10, 10)).save(saved);
    std::printf("screenshot: %s\n", qPrintable(saved));
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    const auto pixel = [&](int x, int y) { return QColor(shot.pixel(origin + QPoint(x, y))); };
    // The stored grey, give or take the style's shading of a group's inside.
    const auto grey = [](const QColor& c) {
        return std::abs(c.red() - 192) <= 6 && std::abs(c.green() - 192) <= 6 &&
               std::abs(c.blue() - 192) <= 6;
    };
    for (const QPoint p : {QPoint(12, 58), QPoint(555, 14), QPoint(555, 58), QPoint(290, 40)}) {
        SCOPED_TRACE(testing::Message() << "inside the port group at " << p.x() << "," << p.y());
        EXPECT_TRUE(grey(pixel(p.x(), p.y()))) << pixel(p.x(), p.y()).name().toStdString();
    }
    for (const QPoint p : {QPoint(3, 30), QPoint(566, 30), QPoint(280, 67)}) {
        SCOPED_TRACE(testing::Message() << "outside the port group at " << p.x() << "," << p.y());
        EXPECT_FALSE(grey(pixel(p.x(), p.y()))) << pixel(p.x(), p.y()).name().toStdString();
    }
}

} // namespace
} // namespace tessivo

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    tessivo::gDisplay = TestXDisplay::Start(1024, 768, tessivo::gNoDisplay);
    if (tessivo::gDisplay) {
        ::setenv("DISPLAY", tessivo::gDisplay->Name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        tessivo::gWindowManager = tessivo::gDisplay->HasWindowManager();
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        int appArgc = 1;
        char name[] = "tessivo_screen_test";
        char* appArgv[] = {name, nullptr};
        QApplication app(appArgc, appArgv);
        UiHandover handover;
        result = RUN_ALL_TESTS();
    }
    tessivo::gDisplay.reset();
    return result;
}
