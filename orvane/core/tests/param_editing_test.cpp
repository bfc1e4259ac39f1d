/*
 * Checks the helpers used to edit one parameter value. They turn typed text into the hex that is
 * sent, turn device hex into shown text, read length and character limits from a row's list
 * snippet, and filter keys. ScriptEngineFixture supplies a live TScriptEngine, and several helpers
 * run a row's snippet in it with the input in ascinput or hexinput. Globals set by one case
 * therefore stay visible to the next unless they are reset.
 */
#include "core/param_editing.h"

#include "core/script_engine.h"
#include "script_engine_fixture.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Each test gets its own Engine, built after the application object that the fixture ensures.
class ParamEditingTest : public ScriptEngineFixture {};

TEST(ParamEditing, FloatToHex)
{
    // Each text becomes the IEEE 754 single-precision bits of its value as eight upper-case
    // digits, most significant byte first: 10 gives 41200000. Surrounding spaces are trimmed,
    // 1e-50 underflows to zero, and 3.4028235e38 is the largest finite float.
    const std::pair<const char*, const char*> cases[] = {
        {"10", "41200000"},           {"1", "3F800000"}, {"-2.5", "C0200000"},
        {"123.45", "42F6E666"},       {"0", "00000000"}, {" 1e-50 ", "00000000"},
        {"3.4028235e38", "7F7FFFFF"},
    };
    for (const auto& [text, hex] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FloatToHex(QString::fromLatin1(text)), QString::fromLatin1(hex));
    }
    // Empty or malformed text, NaN, infinity and values past the float range such as 1e39 and
    // -3.5e38 raise EEncodeError instead of rounding to infinity.
    for (const char* bad : {"", "1.5.7", "abc", "nan", "inf", "1e39", "-3.5e38"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FloatToHex(QString::fromLatin1(bad)), EEncodeError);
    }
}

TEST_F(ParamEditingTest, LimitsFromSnippet)
{
    struct Case {
        const char* onList;
        int maxLength;
        const char* allowed;
    };
    // Empty list text gives the default 199 with no character filter, and a snippet that sets
    // neither global gives 0. Length is read before Mask, so a failing Mask keeps Length but a
    // failing Length leaves both empty.
    const Case cases[] = {
        {"", 199, ""},
        {"Length=8;Mask='0123456789'", 8, "0123456789"},
        {"var x=1", 0, ""},
        {"Length=0", 0, ""},
        {"Length=5; delete Mask", 5, ""}, // reading Mask fails: Length holds
        {"Length='x'; Mask='AB'", 0, ""}, // Length fails: Mask skipped
        {"boom(; Length=3", 0, ""},       // the snippet itself fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onList);
        // Length and Mask live in the engine's single global scope, so both are reset to undefined
        // before each case; otherwise a case would read the value left by the previous one.
        Engine.Eval(QStringLiteral("Length=undefined; Mask=undefined"));
        const ParamLimits limits = EvalParamLimits(QString::fromLatin1(c.onList), Engine);
        EXPECT_EQ(limits.MaxLength, c.maxLength);
        EXPECT_EQ(limits.AllowedChars, QString::fromLatin1(c.allowed));
    }
}

TEST(ParamEditing, LengthOfZeroOrBelowIsNoLimit)
{
    // A positive length within range is kept, so 8 stays 8. Zero, negative lengths and anything
    // above 32767 all map to 32767.
    EXPECT_EQ(EditorMaxLength(8), 8);
    EXPECT_EQ(EditorMaxLength(0), 32767);
    EXPECT_EQ(EditorMaxLength(-4), 32767);
    EXPECT_EQ(EditorMaxLength(1000000), 32767);
}

TEST(ParamEditing, KeyFilter)
{
    const QString hexDigits = QStringLiteral("0123456789ABCDEF");
    // Matching is case sensitive, so a lower-case a is refused against upper-case hex digits.
    EXPECT_TRUE(KeyAllowed(QChar('A'), hexDigits));
    EXPECT_FALSE(KeyAllowed(QChar('a'), hexDigits));
    // Backspace, character 8, passes even though it is not in the allowed set, and an empty set
    // lets every key through.
    EXPECT_TRUE(KeyAllowed(QChar(8), hexDigits));
    EXPECT_TRUE(KeyAllowed(QChar('z'), QString()));
}

TEST_F(ParamEditingTest, ShownValueText)
{
    // A GetFloat snippet reads the hex as a float and shows three decimals: 42F6E666 gives
    // 123.450. The two-byte 4120 still gives 10.000, the value of 41200000, and the value of the
    // snippet's last expression counts even after an assignment.
    EXPECT_EQ(ShownValueText(QStringLiteral("HEX:42F6E666"), QStringLiteral("GetFloat()"), Engine),
              QStringLiteral("123.450"));
    EXPECT_EQ(ShownValueText(QStringLiteral("HEX:4120"), QStringLiteral("x=GetFloat();"), Engine),
              QStringLiteral("10.000"));
    // GetStr decodes the bytes as GBK text, so 414243 is ABC and C4E3BAC3 is the two Chinese
    // characters.
    EXPECT_EQ(ShownValueText(QStringLiteral("HEX:414243"), QStringLiteral("GetStr()"), Engine),
              QStringLiteral("ABC"));
    EXPECT_EQ(ShownValueText(QStringLiteral("HEX:C4E3BAC3"), QStringLiteral("GetStr()"), Engine),
              QStringLiteral("你好"));
    Engine.SetHexInput(QStringLiteral("0A"));
    // The snippet parses hexinput in base 16, so 0A gives 10.
    EXPECT_EQ(
        ShownValueText(QStringLiteral("HEX:0A"), QStringLiteral("parseInt(hexinput,16)"), Engine),
        QStringLiteral("10"));
    // A snippet that fails to parse raises EScriptError here instead of giving empty text.
    EXPECT_THROW(ShownValueText(QStringLiteral("HEX:0A"), QStringLiteral("boom("), Engine),
                 EScriptError);
}

TEST_F(ParamEditingTest, EncodeEditText)
{
    // SetFloat encodes as FloatToHex does. SetStr gives the GBK bytes of the text as upper-case
    // hex, which is four digits per Chinese character.
    EXPECT_EQ(EncodeEditText(QStringLiteral("10"), QStringLiteral("SetFloat()"), Engine),
              QStringLiteral("41200000"));
    EXPECT_EQ(EncodeEditText(QStringLiteral("AB"), QStringLiteral("SetStr()"), Engine),
              QStringLiteral("4142"));
    EXPECT_EQ(EncodeEditText(QStringLiteral("你好"), QStringLiteral("SetStr()"), Engine),
              QStringLiteral("C4E3BAC3"));
    // Empty typed text gives an empty result instead of a refusal.
    EXPECT_EQ(EncodeEditText(QString(), QStringLiteral("SetStr()"), Engine), QString());
    // A custom rule reads the typed text from ascinput, and its result is taken as the hex to
    // send. Here 10 becomes 0a, which comes back upper-cased as 0A.
    const QString toHex = QStringLiteral("var n=parseInt(ascinput); (n<16?'0':'')+n.toString(16)");
    EXPECT_EQ(EncodeEditText(QStringLiteral("10"), toHex, Engine), QStringLiteral("0A"));
    // A result of NaN in any letter case becomes 00.
    EXPECT_EQ(
        EncodeEditText(QStringLiteral("x"), QStringLiteral("String(parseInt(ascinput))"), Engine),
        QStringLiteral("00"));
    EXPECT_EQ(EncodeEditText(QStringLiteral("x"), QStringLiteral("'nan'"), Engine),
              QStringLiteral("00"));
    // Quotes and backslashes typed by the user stay text.
    EXPECT_EQ(EncodeEditText(QStringLiteral("\"\\'"),
                             QStringLiteral("ascinput.length==3?'01':'02'"), Engine),
              QStringLiteral("01"));
}

TEST_F(ParamEditingTest, EncodingKeepsAnOddDigitCount)
{
    // Lower-case digits are upper-cased but no digit is added, so three digits stay three.
    EXPECT_EQ(EncodeEditText(QStringLiteral("12b"), QStringLiteral("ascinput"), Engine),
              QStringLiteral("12B"));
    EXPECT_EQ(EncodeEditText(QStringLiteral("x"), QStringLiteral("'ABC'"), Engine),
              QStringLiteral("ABC"));
    // nan inside a longer result is replaced where it stands, so 1nan becomes 100.
    EXPECT_EQ(EncodeEditText(QStringLiteral("x"), QStringLiteral("'1nan'"), Engine),
              QStringLiteral("100"));
}

TEST_F(ParamEditingTest, EncodingErrors)
{
    // Refused: the rule gives nothing that could be sent.
    const std::pair<const char*, const char*> refused[] = {
        {"12", ""},       {"12", "  "},      {"12", "undefined"},
        {"12", "'12G4'"}, {"12", "'41 20'"}, {"12", "'0x12'"},
    };
    // Empty or blank results, undefined (which the engine turns into empty text), non-hex letters,
    // inner spaces and a 0x prefix all raise EEncodeRefused.
    for (const auto& [text, onSet] : refused) {
        SCOPED_TRACE(onSet);
        EXPECT_THROW(EncodeEditText(QString::fromLatin1(text), QString::fromLatin1(onSet), Engine),
                     EEncodeRefused);
    }
    // A character GBK does not have (an emoji) cannot be sent as text.
    EXPECT_THROW(
        EncodeEditText(QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("SetStr()"), Engine),
        EEncodeRefused);
    // Errors of the text or the snippet, not refusals.
    try {
        // Malformed number text under SetFloat is an EEncodeError. EEncodeRefused is caught first,
        // so a refusal would be reported as a failure instead of passing.
        EncodeEditText(QStringLiteral("1.5.7"), QStringLiteral("SetFloat()"), Engine);
        ADD_FAILURE() << "1.5.7 encoded";
    } catch (const EEncodeRefused&) {
        ADD_FAILURE() << "1.5.7 counted as refused";
    } catch (const EEncodeError&) {
    }
    // A snippet that does not parse passes EScriptError through, which is neither of the two
    // encoding exceptions.
    EXPECT_THROW(EncodeEditText(QStringLiteral("12"), QStringLiteral("boom("), Engine),
                 EScriptError);

    try {
        EncodeEditText(QStringLiteral("12"), QStringLiteral("'12G4'"), Engine);
        ADD_FAILURE() << "12G4 encoded";
    } catch (const EEncodeRefused& e) {
        // The refusal's Reason goes into a log line that names the caption, the key in
        // parentheses, the typed text and the rule's result. The line says the parameter was not
        // changed and that the result is not hex digits.
        EXPECT_EQ(EncodeRefusedLogLine(QStringLiteral("地址"), QStringLiteral("0041"),
                                       QStringLiteral("12"), e.Reason),
                  QStringLiteral("[参数未修改] 地址(0041)：输入“12”未采用，"
                                 "编码脚本的结果“12G4”不是十六进制数字"));
    }
}

} // namespace
