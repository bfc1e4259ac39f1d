/*
 * Tests of the lenient JSON reader and writer. ParseLenientJson turns text into a JsonParseResult:
 * Ok() with an optional Document whose Root is a QJsonObject, or an Error with a 1-based Line and
 * Column. JsonNode wraps a parsed document for lookup by member name and element index, and gives
 * each value as text, as an absent mark or as a channel number. WriteJson writes a document back,
 * reusing each number's source text while its value is unchanged. The checks cover the accepted
 * forms, refusals with their positions, the depth and size limits, and the growth of time and
 * memory with size.
 */
#include "core/lenient_json.h"

#include <QJsonArray>
#include <QVariant>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

using namespace orvane;

namespace {

// Records a failure both when the result is not Ok and when it carries an error text, then hands
// back an empty document so the calling test can go on and report its own mismatches.
JsonDocument ParseOk(const QString& text)
{
    const JsonParseResult result = ParseLenientJson(text);
    EXPECT_TRUE(result.Ok()) << result.Error.toStdString();
    EXPECT_TRUE(result.Error.isEmpty());
    return result.Document.value_or(JsonDocument{});
}

// Turns a QString into a std::string so that gtest's messages show the text itself.
std::string Std(const QString& s)
{
    return s.toStdString();
}

// Members pairs each root member name with the text that JsonNode::Text is expected to give for
// it; an empty text stands for an absent member as well as for an empty string.
struct MemberCase {
    const char* Name;
    const char* Text;                                         // UTF-8
    std::vector<std::pair<const char*, const char*>> Members; // root member -> its text
};

// Each case is parsed on its own, and every listed member is compared as text.
TEST(LenientJson, ReadsEveryLenientFormAndGivesMembersAsText)
{
    // The row "object and array as JSON text" shows the text form of a container: compact, names
    // sorted (x before y), kept number texts such as 1.0, and bare words made strings. With
    // duplicate names the kept text follows the value that wins: a: 1.50 then a: 1.5 gives "1.5",
    // and d: 7.0 then d: 7 gives "7".
    const MemberCase cases[] = {
        {"standard JSON",
         R"({"a": "x", "b": 57600, "c": ""})",
         {{"a", "x"}, {"b", "57600"}, {"c", ""}}},
        {"line comments",
         "// head\n{ // open\n \"a\": 1, // after\r\n \"b\": 2\n}// tail",
         {{"a", "1"}, {"b", "2"}}},
        {"block comments", "/* h\n */{/*x*/\"a\"/*y*/:/*z*/\"v\"/* */}/* tail */\n", {{"a", "v"}}},
        {"comment marks inside strings", R"({"a": "x // y /* z */"})", {{"a", "x // y /* z */"}}},
        {"single quotes",
         R"({'a': 'say "hi"', "b": 'it\'s', 'c': "it's"})",
         {{"a", "say \"hi\""}, {"b", "it's"}, {"c", "it's"}}},
        {"unquoted names",
         R"({Title: "T", _x$1: 2, 中文: 3})",
         {{"Title", "T"}, {"_x$1", "2"}, {"中文", "3"}}},
        {"bare words",
         R"({Comport: COM1, Port: /dev/ttyUSB0, ComOption: 8N1, ExParamFile: ./ex.txt, Path: C:\dtu\a.txt, Name: 中文, Hex: 0x1F, Lead: 007})",
         {{"Comport", "COM1"},
          {"Port", "/dev/ttyUSB0"},
          {"ComOption", "8N1"},
          {"ExParamFile", "./ex.txt"},
          {"Path", "C:\\dtu\\a.txt"},
          {"Name", "中文"},
          {"Hex", "0x1F"},
          {"Lead", "007"}}},
        {"bare word ends at a comment",
         "{a: COM1// port\n, b: x/*y*/}",
         {{"a", "COM1"}, {"b", "x"}}},
        {"numbers keep their text",
         R"({a: 1.50, b: -0, c: 1e5, d: 12345678901234567890, e: 0.1, f: 1E+02, g: 1e400})",
         {{"a", "1.50"},
          {"b", "-0"},
          {"c", "1e5"},
          {"d", "12345678901234567890"},
          {"e", "0.1"},
          {"f", "1E+02"},
          {"g", "1e400"}}},
        {"literals",
         R"({t: true, f: false, n: null, T: True})",
         {{"t", "true"}, {"f", "false"}, {"n", "null"}, {"T", "True"}}},
        {"object and array as JSON text",
         R"({o: {y: [1.0, "中", x], x: 2}, e: [], z: {}})",
         {{"o", R"({"x":2,"y":[1.0,"中","x"]})"}, {"e", "[]"}, {"z", "{}"}}},
        {"escapes",
         R"({"a": "\u4e2d\n\t\\\/\"", b: "C:\dir\x"})",
         {{"a", "中\n\t\\/\""}, {"b", "C:\\dir\\x"}}},
        {"absent member", R"({a: 1})", {{"A", ""}, {"missing", ""}}},
        {"empty object", "  {}  ", {{"a", ""}}},
        {"duplicate name: the last one counts", R"({a: 1, a: "two"})", {{"a", "two"}}},
        {"duplicate names: the last one counts with its number texts",
         R"({a: 1.50, b: {x: 2.0}, a: 1.5, b: {x: 3.0, y: 0.50}, d: 7.0, d: 7})",
         {{"a", "1.5"}, {"b", R"({"x":3.0,"y":0.50})"}, {"d", "7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const JsonDocument doc = ParseOk(QString::fromUtf8(c.Text));
        const JsonNode root(doc);
        // A name that is not present yields an absent node whose text is empty, as the "absent
        // member" row shows.
        for (const auto& [name, text] : c.Members)
            EXPECT_EQ(Std(root.Member(QString::fromUtf8(name)).Text()), text) << name;
    }
}

// Each number must be stored as the double that JsonNumberValue makes from its text. The variant
// type id is compared too, so an integral value such as 9223372036854775807 must stay a double
// rather than become an integer.
TEST(LenientJson, TheTreeHoldsEachNumberAsItsDoubleAndNamesInUtf16Order)
{
    // Values beyond what a strict text carries as such: infinities, integral
    // doubles beyond 2^53 (held as doubles, not made integers), underflow.
    const char* numbers[] = {"1e400",
                             "-1e400",
                             "1e-400",
                             "9007199254740993",
                             "9223372036854775807",
                             "-9223372036854775808",
                             "9223372036854775808",
                             "1e17",
                             "-0",
                             "5e-324",
                             "1.50",
                             "123"};
    for (const char* number : numbers) {
        SCOPED_TRACE(number);
        // arg fills every %1, so the same number lands at the top level, inside an object within
        // an array, and as the first d, which the later d: 'x' must replace.
        const JsonDocument doc = ParseOk(
            QStringLiteral("{a: %1, b: [{c: %1}], d: %1, d: 'x'}").arg(QLatin1String(number)));
        const QJsonValue expected(JsonNumberValue(QString::fromLatin1(number)));
        for (const QJsonValue& v :
             {doc.Root.value(u"a"), doc.Root.value(u"b").toArray().at(0).toObject().value(u"c")}) {
            EXPECT_EQ(v, expected);
            EXPECT_EQ(v.toVariant().typeId(), expected.toVariant().typeId());
        }
        EXPECT_EQ(doc.Root.value(u"d"), QJsonValue(QStringLiteral("x")));
    }
    // Names in UTF-16 order, as inserting gives, names beyond U+FFFF included.
    const JsonDocument doc =
        ParseOk(QString::fromUtf8("{'\\uffff': 1, '\xF0\x90\x80\x80': 2, '\\ue000': 3, a: 4}"));
    const QStringList inUtf16Order = {QStringLiteral("a"), QString::fromUtf8("\xF0\x90\x80\x80"),
                                      QString(QChar(0xE000)), QString(QChar(0xFFFF))};
    EXPECT_EQ(doc.Root.keys(), inUtf16Order);
    EXPECT_EQ(JsonNode(doc).Member(inUtf16Order[1]).Text(), u"2");
}

// Lookups compare names case-sensitively. An absent node reports size 0. An element index past the
// end yields an absent node, not an error.
TEST(LenientJson, MemberNamesMatchExactly)
{
    const JsonDocument doc = ParseOk(QStringLiteral("{params: [{CMDID: '0001'}], Buttons: []}"));
    const JsonNode root(doc);
    EXPECT_TRUE(root.Member(u"Params").IsAbsent());
    EXPECT_EQ(root.Member(u"Params").Size(), 0);
    EXPECT_TRUE(root.Member(u"params").IsArray());
    EXPECT_EQ(root.Member(u"params").Element(0).Member(u"CMDID").Text(), u"0001");
    EXPECT_TRUE(root.Member(u"params").Element(0).Member(u"cmdid").IsAbsent());
    EXPECT_TRUE(root.Member(u"params").Element(1).IsAbsent());
    EXPECT_TRUE(root.Member(u"buttons").IsAbsent());
}

// Line and Column are 1-based and name the place where reading stopped.
struct RefusedCase {
    const char* Name;
    QString Text;
    const char* Error;
    int Line;
    int Column;
};

TEST(LenientJson, RefusesBrokenTextWithWhereAndWhy)
{
    const RefusedCase cases[] = {
        {"text after the object", QStringLiteral("{\"a\":1} x"), "unexpected text after the object",
         1, 9},
        {"second object", QStringLiteral("{\"a\":1}\n{}"), "unexpected text after the object", 2,
         1},
        {"comma after the object", QStringLiteral("{a:1},"), "unexpected text after the object", 1,
         6},
        {"array at the root", QStringLiteral("[1, 2]"), "does not begin with a JSON object", 1, 1},
        {"string at the root", QStringLiteral("'x'"), "does not begin with a JSON object", 1, 1},
        {"empty text", QString(), "does not begin with a JSON object", 1, 1},
        {"only a comment", QStringLiteral("// nothing"), "does not begin with a JSON object", 1,
         11},
        {"object not closed", QStringLiteral("{\"a\":1"), "',' or '}' expected", 1, 7},
        {"missing comma", QStringLiteral("{\n  \"a\": 1\n  \"b\": 2}"), "',' or '}' expected", 3,
         3},
        {"missing colon", QStringLiteral("{\"a\" 1}"), "':' expected after member name", 1, 6},
        {"string not closed", QStringLiteral("{a: 'x}"), "string not closed", 1, 5},
        {"comment not closed", QStringLiteral("{a:1} /* x"), "comment not closed", 1, 7},
        {"value missing", QStringLiteral("{a:}"), "value expected", 1, 4},
        {"trailing comma", QStringLiteral("{a:1,}"), "member name expected", 1, 6},
        {"empty element", QStringLiteral("{a:[1,,2]}"), "value expected", 1, 7},
        {"array not closed", QStringLiteral("{a:[1 2]}"), "',' or ']' expected", 1, 7},
        {"short \\u", QStringLiteral("{a: \"\\u12\"}"), "four hex digits", 1, 6},
        {"\\u at the end", QStringLiteral("{a: \"\\u1"), "four hex digits", 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const JsonParseResult result = ParseLenientJson(c.Text);
        EXPECT_FALSE(result.Ok());
        EXPECT_NE(Std(result.Error).find(c.Error), std::string::npos) << Std(result.Error);
        EXPECT_EQ(result.Line, c.Line);
        EXPECT_EQ(result.Column, c.Column);
        // The error text must also name the line, so a message shown on its own still says where
        // the fault is.
        EXPECT_NE(Std(result.Error).find("line " + std::to_string(c.Line)), std::string::npos);
    }
}

// The root object counts as one level. Nested(3) is {a:[[]]}, three levels in all.
QString Nested(int depth)
{
    // The root object holds depth-1 arrays inside each other.
    return QStringLiteral("{a:") + QString(depth - 1, u'[') + QString(depth - 1, u']') +
           QStringLiteral("}");
}

// The depth error names 64 levels, and the default MaxDepth is accepted while one more level is
// refused.
TEST(LenientJson, DepthAndSizeAreBounded)
{
    const JsonLimits limits;
    EXPECT_TRUE(ParseLenientJson(Nested(limits.MaxDepth)).Ok());
    const JsonParseResult deep = ParseLenientJson(Nested(limits.MaxDepth + 1));
    EXPECT_FALSE(deep.Ok());
    EXPECT_NE(Std(deep.Error).find("nested deeper than 64 levels"), std::string::npos);
    // Far beyond the bound: refused without exhausting the stack.
    const JsonParseResult veryDeep =
        ParseLenientJson(QStringLiteral("{a:") + QString(1'000'000, u'[') + QStringLiteral("}"));
    EXPECT_FALSE(veryDeep.Ok());
    EXPECT_NE(Std(veryDeep.Error).find("nested deeper"), std::string::npos);
    const JsonParseResult objects = ParseLenientJson(QStringLiteral("{a:").repeated(100'000));
    EXPECT_NE(Std(objects.Error).find("nested deeper"), std::string::npos);

    // {a: 'xxxxxxxxx'} is exactly 16 characters (7 fixed plus 9 x), so it fits. One more x makes
    // 17, which is refused.
    JsonLimits small;
    small.MaxChars = 16;
    EXPECT_TRUE(ParseLenientJson(QStringLiteral("{a: 'xxxxxxxxx'}"), small).Ok());
    const JsonParseResult huge = ParseLenientJson(QStringLiteral("{a: 'xxxxxxxxxx'}"), small);
    EXPECT_FALSE(huge.Ok());
    EXPECT_NE(Std(huge.Error).find("longer than 16 characters"), std::string::npos);
}

// Numbers are rounded with halves going to the even neighbour: 2.5 gives 2, 3.5 gives 4. Strings
// count only as an optional sign followed by digits; a blank, a decimal point or a 0x prefix gives
// 0. true gives 1. Any value outside the 32-bit range, such as 2147483648 or 1e300, gives 0 rather
// than being clamped.
TEST(LenientJson, ChannelNumberRule)
{
    const std::pair<const char*, qint32> cases[] = {
        {"3", 3},
        {"2.5", 2},
        {"3.5", 4},
        {"-1.4", -1},
        {"'12'", 12},
        {"'-7'", -7},
        {"'+7'", 7},
        {"' 12'", 0},
        {"'12.0'", 0},
        {"'0x10'", 0},
        {"'x'", 0},
        {"''", 0},
        {"'-'", 0},
        {"true", 1},
        {"false", 0},
        {"null", 0},
        {"[1]", 0},
        {"{a: 1}", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"2147483648", 0},
        {"'2147483648'", 0},
        {"'99999999999999999999'", 0},
        {"-2147483649", 0},
        {"1e300", 0},
        {"1e400", 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const JsonDocument doc =
            ParseOk(QStringLiteral("{ExParamChannel: %1}").arg(QLatin1String(value)));
        EXPECT_EQ(JsonNode(doc).Member(u"ExParamChannel").ChannelNumber(), expected);
    }
    const JsonDocument none = ParseOk(QStringLiteral("{}"));
    // With no such member the rule also gives 0.
    EXPECT_EQ(JsonNode(none).Member(u"ExParamChannel").ChannelNumber(), 0);
}

// Parsed numbers keep their source text, including 1e400, which has no finite double.
TEST(LenientJson, WriterKeepsNumberTextsWhileTheValueStays)
{
    JsonDocument doc = ParseOk(QStringLiteral(
        "{a: 1.50, b: [1e5, -0.0, 12345678901234567890], c: {d: 0.10}, e: 1e400, s: '1.50'}"));
    JsonWriteOptions compact;
    compact.Indented = false;
    EXPECT_EQ(
        Std(WriteJson(doc, compact)),
        R"({"a":1.50,"b":[1e5,-0.0,12345678901234567890],"c":{"d":0.10},"e":1e400,"s":"1.50"})");

    // Values the program sets are written in their shortest form.
    doc.Root.insert(QStringLiteral("a"), 2);
    doc.Root.insert(QStringLiteral("n"), 0.1);
    doc.Root.insert(QStringLiteral("m"), 57600);
    doc.Root.insert(QStringLiteral("i"), std::numeric_limits<double>::infinity());
    QJsonArray b = doc.Root.value(u"b").toArray();
    b.replace(1, 1.0);
    doc.Root.insert(QStringLiteral("b"), b);
    EXPECT_EQ(
        Std(WriteJson(doc, compact)),
        R"({"a":2,"b":[1e5,1,12345678901234567890],"c":{"d":0.10},"e":1e400,"i":null,"m":57600,"n":0.1,"s":"1.50"})");
    // Text reads the current value: after the insert, m gives 57600, and the untouched c.d still
    // gives its source text 0.10.
    EXPECT_EQ(JsonNode(doc).Member(u"m").Text(), u"57600");
    EXPECT_EQ(JsonNode(doc).Member(u"c").Member(u"d").Text(), u"0.10");
}

TEST(LenientJson, IndentedFormAndEscapes)
{
    const JsonDocument doc =
        ParseOk(QString::fromUtf8("{b: [1, {}, []], a: '中\u0001\x7f\"\\\\', 'x/y': {'~': 1.0}}"));
    JsonWriteOptions options;
    options.LineEnd = QStringLiteral("\r\n");
    EXPECT_EQ(Std(WriteJson(doc, options)), "{\r\n"
                                            "    \"a\": \"中\\u0001\\u007f\\\"\\\\\",\r\n"
                                            "    \"b\": [\r\n"
                                            "        1,\r\n"
                                            "        {},\r\n"
                                            "        []\r\n"
                                            "    ],\r\n"
                                            "    \"x/y\": {\r\n"
                                            "        \"~\": 1.0\r\n"
                                            "    }\r\n"
                                            "}\r\n");
    // The written text reads back to the same tree.
    const JsonDocument again = ParseOk(WriteJson(doc, options));
    EXPECT_EQ(again.Root, doc.Root);
    EXPECT_EQ(WriteJson(again, options), WriteJson(doc, options));
}

TEST(LenientJson, CharactersTheTargetCannotHoldAreEscaped)
{
    const JsonDocument doc = ParseOk(QString::fromUtf8("{a: '中\xF0\x9F\x98\x80é文'}"));
    JsonWriteOptions options;
    options.Indented = false;
    // A stand-in target that holds only CJK ideographs.
    options.CanHold = [](QStringView s) {
        for (const QChar c : s) {
            if (c.unicode() < 0x4E00 || c.unicode() > 0x9FFF)
                return false;
        }
        return true;
    };
    const QString written = WriteJson(doc, options);
    EXPECT_EQ(Std(written), "{\"a\":\"中\\ud83d\\ude00\\u00e9文\"}");
    EXPECT_EQ(ParseOk(written).Root, doc.Root);
}

// Parse time of text, in seconds; fails the test when the text does not parse.
double ParseSeconds(const QString& text)
{
    // A steady clock is used so that a change of the wall clock during the run cannot distort the
    // time taken.
    const auto start = std::chrono::steady_clock::now();
    const JsonParseResult result = ParseLenientJson(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.Ok()) << result.Error.toStdString();
    return seconds;
}

// Time per character at 16 times the size over that at the base size; the two
// sizes are timed in turn, and the fastest of several runs counts for each.
double GrowthRatio(const std::function<QString(int)>& make)
{
    // The two sizes are timed in alternation, so a passing load hits both alike. Taking the
    // minimum of four runs removes one-off delays. The result is per-character time at the large
    // size over that at the small size, about 1 for linear parsing.
    const QString small = make(1);
    const QString large = make(16);
    double smallBest = std::numeric_limits<double>::infinity();
    double largeBest = smallBest;
    for (int round = 0; round < 4; ++round) {
        smallBest = std::min(smallBest, ParseSeconds(small));
        largeBest = std::min(largeBest, ParseSeconds(large));
    }
    return (largeBest / double(large.size())) / (smallBest / double(small.size()));
}

TEST(LenientJson, ParseTimeGrowsLinearly)
{
    const std::pair<const char*, std::function<QString(int)>> shapes[] = {
        {"one object of many members",
         [](int scale) {
             QString text = QStringLiteral("{");
             // Each key number is the index multiplied and taken modulo, so members do not arrive
             // in sorted name order. The final end: 1 follows the last trailing comma.
             for (int i = 0; i < 8000 * scale; ++i)
                 text += QStringLiteral("\"k%1\": \"v%1\",\n").arg(i * 7919 % 1000003);
             return text + QStringLiteral("end: 1}");
         }},
        {"infinite numbers, deep in an object",
         [](int scale) {
             // Every 1e999 is an infinity whose source text must be kept.
             return QStringLiteral("{a: {b: [") + QStringLiteral("1e999,").repeated(2000 * scale) +
                    QStringLiteral("-1e999]}}");
         }},
        {"numbers with kept texts under a long name",
         [](int scale) {
             return QStringLiteral("{\"") + QString(1024 * scale, u'n') + QStringLiteral("\": [") +
                    QStringLiteral("1.50,").repeated(512 * scale) + QStringLiteral("0.10]}");
         }},
    };
    for (const auto& [name, make] : shapes) {
        SCOPED_TRACE(name);
        // Linear parsing gives about 1; a load on the machine can raise it
        // somewhat, a quadratic reader gives about 16.
        EXPECT_LT(GrowthRatio(make), 4.0);
    }
}

// Each text is parsed in a forked child, so the rise in peak resident size belongs to the parse
// alone. On Linux ru_maxrss is in kilobytes, and dividing by 1024 gives megabytes.
TEST(LenientJson, AHugeArrayTakesMemoryInProportionToItsText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own bookkeeping dominates the process's memory";
#else
    // 14 million characters: an array of 7 million numbers, and the same of
    // numbers whose text is kept. Parsed in a child process so that its peak
    // resident size is the parse's own.
    const QString texts[] = {
        QStringLiteral("{a: [") + QStringLiteral("1,").repeated(7'000'000) + QStringLiteral("1]}"),
        QStringLiteral("{a: [") + QStringLiteral("1.50,").repeated(2'800'000) +
            QStringLiteral("1]}"),
    };
    for (const QString& text : texts) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rusage before {};
            getrusage(RUSAGE_SELF, &before);
            const bool ok = ParseLenientJson(text).Ok();
            struct rusage after {};
            getrusage(RUSAGE_SELF, &after);
            // Megabytes the parse added to the peak, capped for the exit status.
            const long grown = (after.ru_maxrss - before.ru_maxrss) / 1024;
            // An exit status carries only 0 to 255, so growth is capped at 250 and 255 means the
            // parse failed. _exit ends the child without running exit handlers or flushing the
            // stdio buffers it shares with the parent.
            _exit(ok ? int(std::min(grown, 250L)) : 255);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int grownMb = WEXITSTATUS(status);
        // A status of 255 means the child's parse failed, so no memory figure was measured.
        ASSERT_NE(grownMb, 255) << "the array did not parse";
        // The text itself is 28 MB; QJsonDocument needs about 130 MB for it.
        EXPECT_LT(grownMb, 200) << "peak resident size grew by " << grownMb << " MB";
    }
#endif
}

} // namespace
