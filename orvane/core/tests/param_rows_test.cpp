/*
 * Checks the row helpers: which list is current, value lists read from a row's list text and
 * searched by hex column, the text shown for a value at load, the bytes of the read list, and the
 * list each changed key came from. A value list pairs a label array with a value array by
 * position. At load the shown text comes from a matching label, or from the row's snippet when the
 * list text is not a list. Changes are kept as a QStringList of keys plus a ParamChangeOrigins
 * that the helpers keep in step with it.
 */
#include "core/param_rows.h"

#include "core/script_engine.h"
#include "script_engine_fixture.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Each test gets a fresh Engine, so globals set by one test never reach another.
class ParamRowsTest : public ScriptEngineFixture {};

TEST(ParamRows, CurrentListRule)
{
    struct Case {
        int current, main;
        ParamList expected;
    };
    const Case cases[] = {
        {1, 1, ParamList::Main},  {0, 1, ParamList::Ex},   {0, 0, ParamList::Ex},
        {-1, 1, ParamList::None}, {2, 1, ParamList::None}, {3, 3, ParamList::Main},
    };
    // A current value of 0 selects Ex before the equality test, so 0 with main 0 is still Ex. A
    // current value equal to main gives Main, and any other, negative or not, gives None.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.main);
        EXPECT_EQ(CurrentParamList(c.current, c.main), c.expected);
    }
}

TEST(ParamRows, ValueListsReadLeniently)
{
    const ValueList list =
        ParseValueList(QStringLiteral("[['关','开',\"自动\"],[00,01]] // on or off"));
    EXPECT_EQ(list.Labels,
              (QStringList{QStringLiteral("关"), QStringLiteral("开"), QStringLiteral("自动")}));
    // Numbers keep their text: 00 stays 00.
    EXPECT_EQ(list.Values, (QStringList{QStringLiteral("00"), QStringLiteral("01")}));
    // PairCount is the length of the shorter array, so the third label has no value and is not
    // found.
    EXPECT_EQ(list.PairCount(), 2);
    EXPECT_EQ(list.LastIndexOfLabel(QStringLiteral("自动")), -1); // no value for it
}

TEST(ParamRows, BadValueListsRaise)
{
    for (const char* text :
         {"[[", "[[1],2]", "[[1]]", "[[1],[2]] trailing", "[[1],[2]], w: 3", "[[1],[2]]} {"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseValueList(QString::fromUtf8(text)), EValueListError);
    }
}

TEST(ParamRows, FirstAndLastMatches)
{
    const ValueList list = ParseValueList(QStringLiteral("[[a,b,c],['01','02','01']]"));
    // The whole column, HEX: prefix included, is compared against HEX: plus each value. 01 sits at
    // positions 0 and 2, and HEX:1 matches nothing because digits are not padded.
    EXPECT_EQ(list.FirstIndexOfHex(QStringLiteral("HEX:01")), 0);
    EXPECT_EQ(list.LastIndexOfHex(QStringLiteral("HEX:01")), 2);
    EXPECT_EQ(list.LastIndexOfHex(QStringLiteral("HEX:1")), -1);
    EXPECT_EQ(list.FirstIndexOfHex(QStringLiteral("hex:01")), -1); // case counts
}

TEST_F(ParamRowsTest, ShownValueAtLoad)
{
    const QString onOff = QStringLiteral("[['关','开'],['00','01']]");
    // Text that parses as a list is used as one. HEX:1 is not HEX:01, so nothing is shown.
    EXPECT_EQ(ShownValueAtLoad(QStringLiteral("HEX:01"), onOff, {}, Engine), QStringLiteral("开"));
    EXPECT_EQ(ShownValueAtLoad(QStringLiteral("HEX:1"), onOff, {}, Engine), QString());
    // Length=4 is not a list, so the snippet runs with hexinput 0A: 10 + 1 = 11.
    EXPECT_EQ(ShownValueAtLoad(QStringLiteral("HEX:0A"), QStringLiteral("Length=4"),
                               QStringLiteral("parseInt(hexinput,16)+1"), Engine),
              QStringLiteral("11"));
    // No value: nothing is evaluated, not even a snippet that would fail.
    Engine.Eval(QStringLiteral("hexinput='unchanged'"));
    EXPECT_EQ(ShownValueAtLoad(QStringLiteral("HEX:"), {}, QStringLiteral("boom("), Engine),
              QString());
    EXPECT_EQ(Engine.Eval(QStringLiteral("hexinput")), QStringLiteral("unchanged"));
    // With neither a list nor a snippet, the shown text is empty.
    EXPECT_EQ(ShownValueAtLoad(QStringLiteral("HEX:12"), {}, {}, Engine), QString());
    // Unlike DisplayParamValue, a failing snippet or a bad list raises here.
    EXPECT_THROW(ShownValueAtLoad(QStringLiteral("HEX:12"), {}, QStringLiteral("boom("), Engine),
                 EScriptError);
    EXPECT_THROW(ShownValueAtLoad(QStringLiteral("HEX:12"), QStringLiteral("[[1]]"), {}, Engine),
                 EValueListError);
}

TEST(ParamRows, ReadListEntries)
{
    QByteArray list;
    for (const char* cmdid : {"0037", "", "0000", "00a1", "0091xyz"})
        AppendReadListEntry(list, QString::fromLatin1(cmdid));
    // Each entry adds its first four hex digits as two bytes. Empty text and 0000 add nothing,
    // lower-case digits parse, and trailing text is ignored.
    EXPECT_EQ(list, QByteArray::fromHex("003700a10091"));
}

TEST(ParamRows, ChangesRecordTheirList)
{
    QStringList changed;
    ParamChangeOrigins origins;
    MarkParamChange(changed, origins, QStringLiteral("00a1"), ParamList::Main);
    MarkParamChange(changed, origins, QStringLiteral("00A1"), ParamList::Main);
    MarkParamChange(changed, origins, QStringLiteral("0002"), ParamList::Ex);
    MarkParamChange(changed, origins, QStringLiteral("0003"), ParamList::Main);
    MarkParamChange(changed, origins, QStringLiteral("0003"), ParamList::Ex);
    // Keys match without regard to case, so 00A1 adds no second entry and the first spelling
    // stays. A key marked from both lists is listed once, with both origins.
    EXPECT_EQ(changed, (QStringList{"00a1", "0002", "0003"}));
    EXPECT_TRUE(ChangedInList(changed, origins, QStringLiteral("00A1"), ParamList::Main));
    EXPECT_FALSE(ChangedInList(changed, origins, QStringLiteral("00A1"), ParamList::Ex));
    EXPECT_FALSE(ChangedInList(changed, origins, QStringLiteral("0002"), ParamList::Main));

    // A reload of the main file drops the main list's changes only.
    ForgetListChanges(changed, origins, ParamList::Main);
    EXPECT_EQ(changed, (QStringList{"0002", "0003"}));
    // 0003 stays in the list with its Ex origin only.
    EXPECT_FALSE(ChangedInList(changed, origins, QStringLiteral("0003"), ParamList::Main));
    EXPECT_TRUE(ChangedInList(changed, origins, QStringLiteral("0003"), ParamList::Ex));

    // A caption removed by someone else starts afresh when marked again.
    changed.removeAll(QStringLiteral("0002"));
    MarkParamChange(changed, origins, QStringLiteral("0002"), ParamList::Main);
    // The old Ex origin of 0002 went with the removal, so only Main counts now.
    EXPECT_FALSE(ChangedInList(changed, origins, QStringLiteral("0002"), ParamList::Ex));
    EXPECT_TRUE(ChangedInList(changed, origins, QStringLiteral("0002"), ParamList::Main));
}

} // namespace
