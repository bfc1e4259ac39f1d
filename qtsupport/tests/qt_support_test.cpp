/*
 * Tests of the Qt helpers, all on one QApplication that each test makes sure of through app()
 * before it builds any widget. They check GBK conversion, locale time texts, error boxes raised
 * from bound handlers, a timed wait that keeps the event loop running, the status bar's panel
 * layout and a log memo whose lines are trimmed. The memo tests stream tens of thousands of lines
 * and check the lines that are kept as well as the growth of the process's resident memory.
 */
#include "dialog_service.h"
#include "gbk.h"
#include "guard.h"
#include "local_wait.h"
#include "locale_time.h"
#include "memo_lines.h"
#include "status_bar.h"
#include "testing/process_probe.h"
#include "testing/scripted_dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One application object for the whole test binary. It is never destroyed:
// tearing Qt's GUI down from static destructors at exit crashes.
QApplication& app()
{
    // argc and argv are static because QApplication keeps a reference to argc and uses argv after
    // it is built.
    static int argc = 1;
    static char name[] = "qtsupport_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

TEST(Gbk, RoundTripsChineseTextAndKnownBytes)
{
    app();
    const QString text = QStringLiteral("串口未打开！AB");
    const QByteArray bytes = ToGbk(text);
    // 串 = B4 AE in GBK; the full-width "！" is A3 A1.
    EXPECT_EQ(bytes.left(2), QByteArray("\xB4\xAE"));
    // Five two-byte characters come before the full-width mark, so it starts at byte 10; two ASCII
    // letters after it make 6 × 2 + 2 = 14 bytes.
    EXPECT_EQ(bytes.mid(10, 2), QByteArray("\xA3\xA1"));
    EXPECT_EQ(bytes.size(), 14);
    EXPECT_EQ(FromGbk(bytes), text);
}

TEST(Gbk, LosslessDecodeAndExactEncode)
{
    app();
    // The trailing 0xFF pair must still count as lossless, while a lead byte with nothing after it
    // does not.
    EXPECT_TRUE(DecodeGbk(QByteArray("\xD6\xD0 plain \xFF\xFF")).Lossless);
    EXPECT_FALSE(DecodeGbk(QByteArray("\xD6")).Lossless); // cut in the middle of a character
    EXPECT_EQ(DecodeGbk(QByteArray("\xD6\xD0")).Text, QStringLiteral("中"));

    EXPECT_EQ(EncodeGbkExact(QStringLiteral("中A")).value_or(QByteArray()), QByteArray("\xD6\xD0"
                                                                                       "A"));
    EXPECT_FALSE(EncodeGbkExact(QStringLiteral("\U0001F600")).has_value()); // no GBK form
    // A lone high surrogate is half a character, so GbkHolds must reject it even though it is a
    // single UTF-16 unit.
    const QChar lone(char16_t(0xD800));
    EXPECT_FALSE(GbkHolds(QStringView(&lone, 1)));
    EXPECT_TRUE(GbkHolds(QStringLiteral("串口未打开！")));
}

TEST(LocaleTime, TextsOfPinnedLocales)
{
    app();
    // The fixed date and the pinned locales keep the expected texts independent of the machine's
    // locale; 9:05:07 shows whether the hour is zero-padded (09 for China and Germany, 9 for the
    // US) and how the year is written.
    const QDateTime when(QDate(2024, 5, 6), QTime(9, 5, 7));
    struct Case {
        QLocale locale;
        QString time;
        QString dateTime;
    };
    const Case cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "09:05:07", "2024/5/6 09:05:07"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "9:05:07 AM", "5/6/24 9:05:07 AM"},
        {QLocale(QLocale::German, QLocale::Germany), "09:05:07", "06.05.24 09:05:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // 't' in a Qt time format is the time zone, so none must appear in the long time texts.
        EXPECT_FALSE(LongTimeFormat(c.locale).contains('t'));
        EXPECT_EQ(LongTimeText(when.time(), c.locale), c.time);
        EXPECT_EQ(DefaultDateTimeText(when, c.locale), c.dateTime);
    }
}

// Handlers in the forms that bind and bindKeyPress take: the click handler counts, checks its
// sender and throws; the key handler sets 'x' to a null QChar.
struct Window : QObject {
    QPushButton button;
    QLineEdit edit;
    int clicks = 0;
    void Button1Click(QObject* sender)
    {
        ++clicks;
        EXPECT_EQ(sender, &button);
        // The throw must not leave the click; bind is expected to catch it and put its text in an
        // error box.
        throw AppError(QStringLiteral("出错了"));
    }
    void Edit1KeyPress(QObject*, QChar& key)
    {
        if (key == 'x')
            key = QChar();
    }
};

TEST(Guard, ExceptionOfAHandlerReachesTheErrorBox)
{
    app();
    // Lets the test read back each box shown while it lives, with its kind, caption and text.
    ScriptedDialogs dialogs;
    // The name is saved and set back with SetApplicationTitle at the end, so the title used here
    // does not carry into later tests; the error box caption must be this title.
    const QString name = QCoreApplication::applicationName();
    SetApplicationTitle(QStringLiteral("参数配置程序"));
    Window w;
    bind(&w.button, &QPushButton::clicked, &w, &Window::Button1Click);
    w.button.click();
    EXPECT_EQ(w.clicks, 1);
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Error);
    EXPECT_EQ(dialogs.shown()[0].caption, QStringLiteral("参数配置程序"));
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("出错了"));
    SetApplicationTitle(name);
}

TEST(Guard, KeyPressHandlerCanDiscardKeys)
{
    app();
    Window w;
    bindKeyPress(&w.edit, &w, &Window::Edit1KeyPress);
    // Typing a, x, b must leave "ab": the handler nulls the QChar for 'x' and that key is dropped.
    QTest::keyClicks(&w.edit, "axb");
    EXPECT_EQ(w.edit.text(), "ab");
    // Backspace carries no text and must still reach the edit.
    QTest::keyClick(&w.edit, Qt::Key_Backspace);
    EXPECT_EQ(w.edit.text(), "a");
}

TEST(LocalWait, RunsTheEventLoopForTheTime)
{
    app();
    bool fired = false;
    // The 10 ms timer can fire only if WaitProcessingEvents runs the event loop while it waits.
    QTimer::singleShot(10, &app(), [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    WaitProcessingEvents(50);
    EXPECT_TRUE(fired);
    // 45 rather than 50 leaves a few milliseconds for timer rounding while still checking that the
    // wait lasts its time.
    EXPECT_GE(clock.elapsed(), 45);
}

} // namespace

namespace {
TEST(TStatusBar, PanelsFromTheirStoredProperties)
{
    app();
    TStatusBar bar;
    bar.setObjectName("StatusBar1");
    // Texts set before any widths are dropped: the panels come from setPanelWidths, four here from
    // four comma-separated widths.
    bar.setPanelTexts({"ignored before panels exist"});
    bar.setPanelWidths("80,300,100,100");
    // Three texts for four panels leave the fourth empty.
    bar.setPanelTexts({QStringLiteral("串口状态"), QStringLiteral("串口未打开"), "x"});
    ASSERT_EQ(bar.panelCount(), 4);
    EXPECT_EQ(bar.panelWidth(1), 300);
    EXPECT_EQ(bar.panelText(1), QStringLiteral("串口未打开"));
    EXPECT_EQ(bar.panelText(3), QString());
    bar.setPanelText(3, "[ok]");
    EXPECT_EQ(bar.panelTexts().last(), "[ok]");
    EXPECT_EQ(bar.panelWidths(), "80,300,100,100");
    // Index 4 is one past the last panel and must throw out_of_range.
    EXPECT_THROW(bar.setPanelText(4, "x"), std::out_of_range);
}

TEST(TStatusBar, PanelsSitAtTheirStoredPlacesWithNoGap)
{
    app();
    // Each panel starts at the sum of the widths before it; the last takes the
    // rest of the bar unless it is fixed, in the order the .ui sets either.
    for (const bool fixedFirst : {false, true}) {
        // Both orders of setting the fixed flag and the widths are tried, so the layout must come
        // out the same whichever property is set first.
        for (const bool fixed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixed << " set first " << fixedFirst);
            QWidget window;
            auto* bar = new TStatusBar(&window);
            bar->setObjectName("StatusBar1");
            if (fixedFirst)
                bar->setLastPanelFixed(fixed);
            bar->setPanelWidths("80,220,100,100");
            if (!fixedFirst)
                bar->setLastPanelFixed(fixed);
            bar->setGeometry(0, 0, 756, bar->sizeHint().height());
            window.resize(756, 100);
            window.show();
            const QList<QLabel*> panels =
                bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            ASSERT_EQ(panels.size(), 4);
            // The lefts are running sums of 80, 220, 100, 100: 0, 80, 300, 400; in a bar 756 wide
            // an unfixed last panel takes 756 − 400 = 356, and 900 − 400 = 500 after the resize,
            // while a fixed one stays at 100.
            const int lefts[] = {0, 80, 300, 400};
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(panels[i]->x(), lefts[i]);
                EXPECT_TRUE(panels[i]->isVisible());
                EXPECT_GT(panels[i]->height(), 0);
                EXPECT_LE(panels[i]->geometry().bottom(), bar->height() - 1);
            }
            EXPECT_EQ(panels[2]->width(), 100);
            EXPECT_EQ(panels[3]->width(), fixed ? 100 : 356);
            bar->resize(900, bar->height());
            EXPECT_EQ(panels[3]->width(), fixed ? 100 : 500) << "after a resize";
            // panelWidth reports the stored width, whatever width the last panel is shown at.
            EXPECT_EQ(bar->panelWidth(3), 100);
        }
    }
}

// Streams numbered lines of the length into a shown log; checks that what it
// keeps is the newest lines, each unchanged, within the bounds.
void StreamIntoLog(int count, int length)
{
    QPlainTextEdit memo;
    memo.show();
    // Each line starts with its index and a colon and is padded with 'x' to exactly length
    // characters, so a kept line shows its place in the stream.
    const auto line = [length](int i) {
        const QString number = QString::number(i) + QLatin1Char(':');
        return number + QString(length - number.size(), QLatin1Char('x'));
    };
    for (int i = 0; i < count; ++i) {
        AppendLine(&memo, line(i));
        // The document may pass MaxLogChars by at most the line just added and its separator, and
        // may never hold more blocks than MaxLogLines.
        ASSERT_LE(memo.document()->characterCount(), MaxLogChars + length + 1);
        ASSERT_LE(memo.document()->blockCount(), MaxLogLines);
        // Events run every 1000 lines, so the shown widget's layout works during the stream and
        // not only at its end.
        if (i % 1000 == 0)
            QApplication::processEvents();
    }
    const QStringList kept = memo.toPlainText().split(QLatin1Char('\n'));
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_LT(kept.size(), count) << "nothing was removed";
    // Removed in batches, never more than down to seven eighths of a bound.
    const bool charsKept = memo.document()->characterCount() + length + 1 > MaxLogChars / 8 * 7;
    const bool linesKept = kept.size() + 1 > MaxLogLines / 8 * 7;
    EXPECT_TRUE(charsKept || linesKept) << kept.size() << " lines kept";
    for (int k = 0; k < kept.size(); ++k)
        ASSERT_EQ(kept[k], line(count - kept.size() + k)) << "line " << k << " of what is kept";
}

TEST(MemoLines, ALogKeepsItsNewestLinesWithinItsBounds)
{
    app();
    {
        SCOPED_TRACE("long lines: the character bound");
        // MaxLogChars / 1000 * 2 lines of 1000 characters is twice the character bound, so
        // trimming by characters must take place.
        StreamIntoLog(MaxLogChars / 1000 * 2, 1000);
    }
    {
        SCOPED_TRACE("short lines: the line bound");
        // Twice MaxLogLines lines must set off trimming by line count.
        StreamIntoLog(MaxLogLines * 2, 20);
    }
    {
        SCOPED_TRACE("one line longer than the bound is kept whole");
        QPlainTextEdit memo;
        AppendLine(&memo, QStringLiteral("first"));
        const QString huge(MaxLogChars + 10, QLatin1Char('h'));
        // A line over the bound is not cut: the earlier line goes and the huge one stays whole and
        // alone.
        AppendLine(&memo, huge);
        EXPECT_TRUE(memo.toPlainText() == huge);
        // The next line pushes the huge one out entirely, leaving only "next".
        AppendLine(&memo, QStringLiteral("next"));
        EXPECT_EQ(memo.toPlainText().toStdString(), "next");
    }
}

TEST(MemoLines, AStreamOfLinesLeavesMemoryBounded)
{
    app();
    if (!serial_testing::ResidentFollowsHeldMemory)
        GTEST_SKIP() << "resident memory does not follow what is held under AddressSanitizer";
    QPlainTextEdit memo;
    memo.show();
    const QString line(200, QLatin1Char('y'));
    // 40000 lines of 200 characters: without the bounds some 40 MB.
    const long long before = serial_testing::ResidentKiB();
    ASSERT_GT(before, 0);
    long long peak = before;
    for (int i = 0; i < 40000; ++i) {
        AppendLine(&memo, line);
        if (i % 1000 == 0) {
            QApplication::processEvents();
            peak = std::max(peak, serial_testing::ResidentKiB());
        }
    }
    EXPECT_LT(peak - before, 20 * 1024) << "grew by " << (peak - before) / 1024 << " MB";
}
} // namespace
