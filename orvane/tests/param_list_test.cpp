// The parameter lists and their in-place editors in the window: drawing of
// heading and changed rows, the placement timer, the choice box, the edit box
// with its limits and encodings, and the protected row.

#include "tests/param_fixture.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QWheelEvent>

namespace orvane {
namespace {

class ParamListTest : public ParamWindowTest {
protected:
    void SetUp() override
    {
        ParamWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        loadByMenu(data("main.txt"));
        ASSERT_EQ(list1()->topLevelItemCount(), 7);
        ASSERT_EQ(form->CurrentList(), ParamList::Main);
        edit = w<QLineEdit>("GEdit");
        choice = w<QComboBox>("GComboBox");
    }

    QTreeWidgetItem* select(const char* caption, QTreeWidget* list = nullptr)
    {
        list = list ? list : list1();
        QTreeWidgetItem* row = rowOf(list, QLatin1String(caption));
        list->setCurrentItem(row);
        return row;
    }
    QStyleOptionViewItem drawn(QTreeWidget* list, int row)
    {
        QStyleOptionViewItem option;
        option.palette = list->palette();
        option.font = list->font();
        const QModelIndex index = list->model()->index(row, 1);
        if (list == list1())
            form->ListView1AdvancedCustomDrawItem(list, index, option);
        else
            form->ListView2AdvancedCustomDrawItem(list, index, option);
        return option;
    }
    // Replaces the edit box's text as the user does: select all, then type.
    void typeOver(const QString& text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    QLineEdit* edit = nullptr;
    QComboBox* choice = nullptr;
};

// Counts what would change the editor on the screen.
class GeometryEvents : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange: ++count; break;
        default: break;
        }
        return false;
    }
};

TEST_F(ParamListTest, HeadingAndChangedRowsAreDrawnApart)
{
    const QColor listText = list1()->palette().color(QPalette::Text);
    QStyleOptionViewItem heading = drawn(list1(), 0);
    EXPECT_EQ(heading.palette.color(QPalette::Text), QColor(255, 255, 255));
    EXPECT_TRUE(heading.font.bold());
    EXPECT_EQ(heading.backgroundBrush.color(), QColor(250, 140, 130));
    EXPECT_EQ(drawn(list1(), 1).palette.color(QPalette::Text), listText);

    // One changed caption colours the rows that carry it in both lists.
    form->MarkParamChanged(QStringLiteral("0037"));
    EXPECT_EQ(drawn(list1(), 1).palette.color(QPalette::Text), QColor(0, 0, 200));
    EXPECT_EQ(drawn(list2(), 3).palette.color(QPalette::Text), QColor(0, 0, 200));
    EXPECT_FALSE(drawn(list1(), 1).font.bold());
    EXPECT_EQ(drawn(list1(), 2).palette.color(QPalette::Text), listText);

    // The real drawing uses it: the heading row's background on screen.
    const QRect rect = list1()->visualItemRect(list1()->topLevelItem(0));
    const QImage shot = list1()->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(rect.left() + 100, rect.center().y())), QColor(250, 140, 130));
}

TEST_F(ParamListTest, PlacementTimerKeepsTheEditorOverTheValueColumn)
{
    QTreeWidgetItem* row = select("0041");
    ASSERT_TRUE(edit->isVisible());
    form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(edit->parentWidget(), list1()->viewport());
    EXPECT_TRUE(edit->isVisible()) << "a new parent must not hide the shown editor";
    const QHeaderView* header = list1()->header();
    EXPECT_EQ(edit->geometry(),
              QRect(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
                    list1()->visualItemRect(row).top(), header->sectionSize(3), 24));
    EXPECT_EQ(choice->parentWidget(), list1()->viewport()) << "the hidden editor moves too";
    EXPECT_FALSE(choice->isVisible());

    // Ticks while nothing moved change nothing on the screen.
    GeometryEvents events;
    edit->installEventFilter(&events);
    choice->installEventFilter(&events);
    for (int i = 0; i < 200; ++i)
        form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(events.count, 0);

    // A wider name column moves the editor at the next tick.
    const int left = edit->x();
    list1()->header()->resizeSection(1, header->sectionSize(1) + 40);
    form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(edit->x(), left + 40);

    // The caption column widens to 100 pixels at most.
    list1()->header()->resizeSection(0, 250);
    EXPECT_EQ(list1()->header()->sectionSize(0), 100);
    list1()->header()->resizeSection(0, 0);

    // With no current list nothing moves.
    CurrentChannel = -1;
    list1()->header()->resizeSection(1, header->sectionSize(1) + 40);
    form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(edit->x(), left + 40);
}

// The timer looks the selected row and its cell up again only after a change:
// each kind of change must still move the editor at the next tick.
TEST_F(ParamListTest, PlacementTimerFollowsEveryChangeAtTheNextTick)
{
    QTreeWidget* list = list1();
    const QHeaderView* header = list->header();
    const auto expectOverValueCell = [&](QTreeWidgetItem* row, const char* after) {
        form->Timer2Timer(&form->Timer2);
        EXPECT_EQ(edit->geometry(),
                  QRect(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
                        list->visualItemRect(row).top(), header->sectionSize(3), 24))
            << after;
    };
    QTreeWidgetItem* row = select("0041");
    expectOverValueCell(row, "the first selection");
    row = select("0070");
    expectOverValueCell(row, "another row selected");

    // Enough rows below to scroll, the selected one far down.
    for (int i = 0; i < 120; ++i)
        form->AddScriptParamRow(QStringLiteral("%1").arg(0x0100 + i, 4, 16, QChar('0')),
                                QStringLiteral("P%1").arg(i), QStringLiteral("HEX:01"), QString(),
                                QString(), QStringLiteral("hexinput"), QString());
    expectOverValueCell(row, "rows added below");
    row = list->topLevelItem(100);
    list->setCurrentItem(row);
    list->scrollToItem(row);
    expectOverValueCell(row, "a row far down, scrolled to");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 3);
    expectOverValueCell(row, "scrolled by three");
    list->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{QStringLiteral("0001")}));
    expectOverValueCell(row, "a row inserted at the top");
    delete list->takeTopLevelItem(1);
    expectOverValueCell(row, "a row above removed");
    QFont font = list->font();
    font.setPixelSize(font.pixelSize() + 6);
    list->setFont(font);
    expectOverValueCell(row, "taller rows");
    list->header()->resizeSection(3, header->sectionSize(3) + 30);
    expectOverValueCell(row, "a wider value column");

    // The list emptied: no selected row, so the editor stays where it was.
    const QRect before = edit->geometry();
    list->clear();
    form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(edit->geometry(), before);
}

// The editors keep fonts of their own, smaller than the list's: the edit box
// 15 pixels as stored and 9 points once shown, the choice box 11 pixels.
TEST_F(ParamListTest, EditorsHaveTheirOwnFonts)
{
    EXPECT_EQ(list1()->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(list1()->font().pixelSize(), 14);
    EXPECT_EQ(edit->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(edit->font().pixelSize(), 15);
    select("0041");
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(edit->font().pointSize(), 9);
    select("0037");
    ASSERT_TRUE(choice->isVisible());
    EXPECT_EQ(choice->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(choice->font().pixelSize(), 11);
}

TEST_F(ParamListTest, ChoiceBoxTakesNoKeysAndAPickChangesTheRow)
{
    QTreeWidgetItem* row = select("0037");
    ASSERT_FALSE(choice->isHidden());
    EXPECT_TRUE(edit->isHidden());
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("关"));
    EXPECT_EQ(choice->currentIndex(), 1);

    for (int key : {int(Qt::Key_Up), int(Qt::Key_Down), int(Qt::Key_Delete), int(Qt::Key_F4)})
        QTest::keyClick(choice, Qt::Key(key));
    QTest::keyClicks(choice, QStringLiteral("x"));
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_EQ(choice->currentText(), QStringLiteral("开"));
    EXPECT_TRUE(ChangedParams->isEmpty());

    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:00"));
    EXPECT_EQ(row->text(3), QStringLiteral("关"));
    EXPECT_TRUE(form->ParamChangedIn(QStringLiteral("0037"), ParamList::Main));
    EXPECT_EQ(drawn(list1(), 1).palette.color(QPalette::Text), QColor(0, 0, 200));
}

// The open list's popup takes keys of its own; none may pick an item there
// either, nor the wheel over the closed box: only the mouse picks.
TEST_F(ParamListTest, TheOpenListTakesNoKeysAndOnlyTheMousePicks)
{
    QTreeWidgetItem* row = select("0037");
    ASSERT_FALSE(choice->isHidden());
    form->Timer2Timer(&form->Timer2);
    ASSERT_EQ(choice->currentIndex(), 1);
    QAbstractItemView* view = choice->view();
    const auto expectUnchanged = [&](const char* after) {
        EXPECT_EQ(choice->currentIndex(), 1) << after;
        EXPECT_EQ(choice->currentText(), QStringLiteral("开")) << after;
        EXPECT_EQ(row->text(2), QStringLiteral("HEX:01")) << after;
        EXPECT_EQ(row->text(3), QStringLiteral("开")) << after;
        EXPECT_TRUE(ChangedParams->isEmpty()) << after;
    };

    choice->showPopup();
    ASSERT_TRUE(view->isVisible());
    for (Qt::Key key :
         {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End,
          Qt::Key_Up, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_F4}) {
        QTest::keyClick(view, key);
        QTest::keyClick(view->viewport(), key);
        QTest::keyClick(view->parentWidget(), key);
        EXPECT_TRUE(view->isVisible()) << "key " << key << " closed the list";
        if (!view->isVisible())
            choice->showPopup();
    }
    // A typed label's first character would find its item.
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QStringLiteral("关"), Qt::NoModifier);
    QTest::keyClicks(view, QStringLiteral("x"));
    QTest::keyClick(view, Qt::Key_Return);
    expectUnchanged("keys in the open list");
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible()) << "Escape closes the list";
    expectUnchanged("Escape");

    // The wheel over the closed box.
    const QPoint inside = choice->rect().center();
    for (int delta : {120, -120, -120}) {
        QWheelEvent wheel(inside, choice->mapToGlobal(inside), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(choice, &wheel);
    }
    expectUnchanged("the wheel");

    // A click on an item of the open list picks it.
    choice->showPopup();
    ASSERT_TRUE(view->isVisible());
    QTest::qWait(QApplication::doubleClickInterval() +
                 50); // Qt ignores a release right after opening
    const QRect item = view->visualRect(view->model()->index(0, 0));
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(choice->currentText(), QStringLiteral("关"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:00"));
    EXPECT_EQ(row->text(3), QStringLiteral("关"));
    EXPECT_TRUE(form->ParamChangedIn(QStringLiteral("0037"), ParamList::Main));
}

TEST_F(ParamListTest, EditBoxEncodesThroughLimitsMasksAndMarkers)
{
    // GetFloat shows three decimals; an arrow key changes no value, not even
    // one that the shown text would round to another (42F6E667 shows as
    // 123.450, which encodes as 42F6E666).
    rowOf(list1(), QStringLiteral("0050"))->setText(2, QStringLiteral("HEX:42F6E667"));
    QTreeWidgetItem* row = select("0050");
    ASSERT_FALSE(edit->isHidden());
    EXPECT_EQ(edit->text(), QStringLiteral("123.450"));
    EXPECT_EQ(edit->maxLength(), 32767) << "Length=0 is no limit";
    QTest::keyClick(edit, Qt::Key_Left);
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:42F6E667"));
    EXPECT_TRUE(ContainsCaption(*ChangedParams, QStringLiteral("0050")));
    typeOver(QStringLiteral("10"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:41200000"));
    EXPECT_EQ(row->text(3), QStringLiteral("10"));
    EXPECT_EQ(drawn(list1(), 3).palette.color(QPalette::Text), QColor(0, 0, 200));
    // Text that is no number leaves the columns as they were.
    edit->setText(QStringLiteral("1.5.7"));
    QTest::keyClick(edit, Qt::Key_End);
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:41200000"));
    EXPECT_EQ(row->text(3), QStringLiteral("10"));

    // GetStr / SetStr with Length 4 and upper-case letters: the shown value
    // is not cut; typing is limited.
    row = select("0060");
    EXPECT_EQ(edit->text(), QStringLiteral("CMNET"));
    QTest::keyClicks(edit, QStringLiteral("a"));
    EXPECT_EQ(edit->text(), QStringLiteral("CMNET"));
    typeOver(QStringLiteral("ABCDEF"));
    EXPECT_EQ(edit->text(), QStringLiteral("ABCD"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:41424344"));

    // A snippet's NaN becomes 00.
    row = select("0070");
    EXPECT_EQ(edit->text(), QStringLiteral("15"));
    EXPECT_EQ(edit->maxLength(), 199);
    typeOver(QStringLiteral("x"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:00"));
    EXPECT_EQ(row->text(3), QStringLiteral("x"));

    // A mask of digits and dots, an OnSet snippet.
    row = select("0041");
    EXPECT_EQ(edit->text(), QStringLiteral("192.168.1.1"));
    typeOver(QStringLiteral("10.0.0.1a"));
    EXPECT_EQ(edit->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:0A000001"));

    EXPECT_EQ(*ChangedParams, (QStringList{"0050", "0060", "0070", "0041"}));
    for (const QString& caption : *ChangedParams)
        EXPECT_TRUE(form->ParamChangedIn(caption, ParamList::Main));
}

TEST_F(ParamListTest, TheWindowsComboBoxesTakeNoTypedCharacters)
{
    for (const char* name : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4"}) {
        SCOPED_TRACE(name);
        auto* box = w<QComboBox>(name);
        const QString before = box->currentText();
        QTest::keyClicks(box, QStringLiteral("12x"));
        EXPECT_EQ(box->currentText(), before);
    }
}

TEST_F(ParamListTest, ProtectedRowAndHeadingsGetNoEditor)
{
    QTreeWidgetItem* row = select("0091");
    EXPECT_TRUE(edit->isHidden());
    EXPECT_TRUE(choice->isHidden());
    EXPECT_TRUE(edit->isReadOnly());

    select("");
    EXPECT_TRUE(edit->isHidden());
    EXPECT_TRUE(edit->isReadOnly());

    UserLevel = 2;
    select("0091");
    ASSERT_FALSE(edit->isHidden());
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    typeOver(QStringLiteral("34"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:3334"));
}

TEST_F(ParamListTest, TheExtendedListEditsWhenItIsCurrent)
{
    CurrentChannel = 0;
    QTreeWidgetItem* row = select("0102", list2());
    ASSERT_FALSE(edit->isHidden());
    form->Timer2Timer(&form->Timer2);
    EXPECT_EQ(edit->parentWidget(), list2()->viewport());
    typeOver(QStringLiteral("12"));
    EXPECT_EQ(row->text(2), QStringLiteral("HEX:0C"));
    EXPECT_TRUE(form->ParamChangedIn(QStringLiteral("0102"), ParamList::Ex));
    EXPECT_FALSE(form->ParamChangedIn(QStringLiteral("0102"), ParamList::Main));

    // A value list whose value the row does not hold: nothing selected.
    row = select("0101", list2());
    row->setText(2, QStringLiteral("HEX:09"));
    form->BeginParamEdit(list2()->indexOfTopLevelItem(row));
    EXPECT_EQ(choice->currentIndex(), -1);
    EXPECT_EQ(choice->currentText(), QString());

    // With no extended file, the extended list is empty: a click in the main
    // list finds no row there and opens no editor for it (0038 would get the
    // edit box showing 5).
    loadByMenu(data("plain.txt"));
    list2()->clear();
    CurrentChannel = 0;
    select("0038");
    EXPECT_TRUE(edit->isHidden());
    EXPECT_NE(edit->text(), QStringLiteral("5"));
}

} // namespace
} // namespace orvane
