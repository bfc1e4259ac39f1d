/*
 * Tests reading, saving and reloading definition files, each test in its own temporary directory.
 * One fixture file is read and its members and rows checked, then changed and saved to show the
 * written bytes (GBK, CR LF, numbers as written) and that a reload gives the same tree. Further
 * tests cover characters GBK lacks, files read with loss, the kinds of load failure, the size
 * bound on both read and write, and a save that refuses to overwrite a file changed on disk.
 */
#include "core/definition_file.h"
#include "gbk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;

namespace {

// A failed open is reported as a test failure but the helper still returns, giving empty bytes.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Its ASSERTs end only this helper on failure; the calling test goes on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// On a failed load the error is reported and an empty DefinitionFile is returned, so the caller's
// later checks still run.
DefinitionFile LoadOk(const QString& path)
{
    DefinitionLoadResult result = ReadDefinitionFile(path);
    EXPECT_TRUE(result.Ok()) << result.Error.toStdString();
    return result.File.value_or(DefinitionFile{});
}

// Rows keep the order of the Params array, so two files can be compared row by row with SameRow.
std::vector<ParamRowTexts> Rows(const DefinitionFile& file)
{
    std::vector<ParamRowTexts> rows;
    const JsonNode params = JsonNode(file.Json).Member(u"Params");
    for (qsizetype i = 0; i < params.Size(); ++i)
        rows.push_back(ReadParamRow(params.Element(i)));
    return rows;
}

// Compares the seven row texts only; other row members, such as Scale, are checked separately.
bool SameRow(const ParamRowTexts& a, const ParamRowTexts& b)
{
    return a.CMDID == b.CMDID && a.PNAME == b.PNAME && a.PVALUE == b.PVALUE && a.PNOTE == b.PNOTE &&
           a.ONLIST == b.ONLIST && a.ONGET == b.ONGET && a.ONSET == b.ONSET;
}

// The root members whose texts the round-trip test compares one by one after the reload.
const char* const RootMembers[] = {"Title",       "Comport",     "Baudrate",       "ComOption",
                                   "TcpConfigIP", "ExParamFile", "ExParamChannel", "Ratio"};

class DefinitionFileTest : public ::testing::Test {
protected:
    // QTemporaryDir removes the directory and its files when the fixture is destroyed, so each
    // test starts empty.
    QTemporaryDir Dir;
    QString Path(const char* name) const { return Dir.filePath(QLatin1String(name)); }
};

TEST_F(DefinitionFileTest, ReadsTheLenientFixture)
{
    const DefinitionFile file = LoadOk(QStringLiteral(ORVANE_TEST_DATA "/lenient_definition.txt"));
    EXPECT_TRUE(file.SourceLossless);
    const JsonNode root(file.Json);
    EXPECT_EQ(root.Member(u"Title").Text(), QStringLiteral("测试 DTU"));
    EXPECT_EQ(root.Member(u"Comport").Text(), u"COM3");
    EXPECT_EQ(root.Member(u"Baudrate").Text(), u"115200");
    EXPECT_EQ(root.Member(u"ComOption").Text(), u"8N1");
    EXPECT_EQ(root.Member(u"TcpConfigIP").Text(), u"192.168.1.10");
    EXPECT_EQ(root.Member(u"ExParamFile").Text(), u"./ex_params.txt");
    // ExParamChannel is read as a channel number, while Ratio keeps its source text "1.50" with
    // the trailing zero.
    EXPECT_EQ(root.Member(u"ExParamChannel").ChannelNumber(), 2);
    EXPECT_EQ(root.Member(u"Ratio").Text(), u"1.50");

    const std::vector<ParamRowTexts> rows = Rows(file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].PNAME, QStringLiteral("基本参数"));
    EXPECT_TRUE(rows[0].CMDID.isEmpty());
    // The expected second row, brace-initialised in the member order of ParamRowTexts.
    const ParamRowTexts ip{QStringLiteral("0041"),
                           QStringLiteral("中心IP"),
                           QStringLiteral("HEX:C0A80101"),
                           QStringLiteral("主中心地址"),
                           QStringLiteral("Length=15;Mask=\"0123456789.\";"),
                           QStringLiteral("parseInt(hexinput.substr(0,2),16)+'.'+parseInt(hexinput."
                                          "substr(2,2),16)"),
                           QStringLiteral("ascinput")};
    EXPECT_TRUE(SameRow(rows[1], ip));
    EXPECT_EQ(rows[2].PNAME, QStringLiteral("端口"));
    EXPECT_TRUE(rows[2].PNOTE.isEmpty()); // absent
    // Scale is not one of the row texts, so it is read from the row's node; it too keeps its
    // trailing zero.
    EXPECT_EQ(JsonNode(file.Json).Member(u"Params").Element(2).Member(u"Scale").Text(), u"0.10");

    const ButtonEntryTexts button =
        ReadButtonEntry(JsonNode(file.Json).Member(u"Buttons").Element(0));
    EXPECT_EQ(button.BNAME, QStringLiteral("重启"));
    EXPECT_EQ(button.ONCLICK, QStringLiteral("({TYPE:'CMD', CMD:'E010', DATA:''})"));
    EXPECT_EQ(button.ONREPLY, u"hexinput");
}

TEST_F(DefinitionFileTest, SaveRoundTripGivesTheSameTreeRowsAndNumbers)
{
    const QString path = Path("main.txt");
    WriteBytes(path, ReadBytes(QStringLiteral(ORVANE_TEST_DATA "/lenient_definition.txt")));
    DefinitionFile file = LoadOk(path);
    // What a port opening writes back before the save.
    file.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("/dev/ttyUSB0"));
    file.Json.Root.insert(QStringLiteral("Baudrate"), QStringLiteral("9600"));
    // Row 1 exists and is changed; row 3 is past the three rows and "params" differs in case from
    // "Params", so both of those calls return false and change nothing.
    ASSERT_TRUE(SetArrayObjectMember(file.Json, QStringLiteral("Params"), 1,
                                     QStringLiteral("PVALUE"), QStringLiteral("HEX:0A000001")));
    EXPECT_FALSE(SetArrayObjectMember(file.Json, QStringLiteral("Params"), 3,
                                      QStringLiteral("PVALUE"), QString()));
    EXPECT_FALSE(SetArrayObjectMember(file.Json, QStringLiteral("params"), 0,
                                      QStringLiteral("PVALUE"), QString()));

    const FileWriteResult saved = SaveDefinitionFile(path, file);
    ASSERT_TRUE(saved.Ok) << saved.Error.toStdString();
    const QByteArray bytes = ReadBytes(path);

    // GBK, CR LF after every line, the last one too, no lone line feed.
    const GbkDecoded decoded = DecodeGbk(bytes);
    EXPECT_TRUE(decoded.Lossless);
    EXPECT_TRUE(bytes.endsWith("}\r\n"));
    // Equal counts of LF and CR LF, and of CR and CR LF, mean every line feed follows a carriage
    // return and every carriage return precedes a line feed.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_EQ(bytes.count("\r"), bytes.count("\r\n"));
    EXPECT_TRUE(decoded.Text.contains(QStringLiteral("\"PNAME\": \"中心IP\""))); // unescaped
    // Numbers are written with their source text, so 1.50 and 0.10 are not shortened to 1.5 and
    // 0.1.
    EXPECT_TRUE(bytes.contains("\"Ratio\": 1.50,\r\n"));
    EXPECT_TRUE(bytes.contains("\"Scale\": 0.10\r\n"));
    EXPECT_TRUE(bytes.contains("\"Baudrate\": \"9600\",\r\n"));
    EXPECT_FALSE(bytes.contains("//")); // comments do not survive

    const DefinitionFile again = LoadOk(path);
    EXPECT_TRUE(again.SourceLossless);
    // The reloaded tree equals the edited one, so nothing is lost or added between save and load.
    EXPECT_EQ(again.Json.Root, file.Json.Root);
    const auto before = Rows(file);
    const auto after = Rows(again);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(SameRow(before[i], after[i])) << i;
    EXPECT_EQ(after[1].PVALUE, u"HEX:0A000001");
    for (const char* name : RootMembers)
        EXPECT_EQ(JsonNode(again.Json).Member(QString::fromLatin1(name)).Text(),
                  JsonNode(file.Json).Member(QString::fromLatin1(name)).Text())
            << name;

    // A second save of the reloaded tree writes the same bytes.
    ASSERT_TRUE(SaveDefinitionFile(path, again).Ok);
    // Compared with the first save's bytes, the second shows that saving is stable once a file has
    // been written by it.
    EXPECT_EQ(ReadBytes(path), bytes);
}

// A Title that mixes a character GBK holds with ones it lacks, including a lone low surrogate,
// must be written as escapes and read back unchanged.
TEST_F(DefinitionFileTest, CharactersGbkLacksAreWrittenAsEscapes)
{
    const QString path = Path("wide.txt");
    DefinitionFile file;
    // Marked lossless, since a file not marked so is refused by the save (see the next test).
    file.SourceLossless = true;
    const QString name = QString::fromUtf8("中\xF0\x9F\x98\x80ก€") + QChar(0xDC00);
    file.Json.Root.insert(QStringLiteral("Title"), name);
    ASSERT_TRUE(SaveDefinitionFile(path, file).Ok);
    const QByteArray bytes = ReadBytes(path);
    // No '?' in the bytes means no character was replaced on encoding.
    EXPECT_FALSE(bytes.contains('?'));
    EXPECT_TRUE(bytes.contains("\\ud83d\\ude00\\u0e01"));
    EXPECT_TRUE(bytes.contains("\\udc00"));
    EXPECT_TRUE(bytes.contains(*EncodeGbkExact(QStringLiteral("中")))); // held ones as they are
    EXPECT_EQ(JsonNode(LoadOk(path).Json).Member(u"Title").Text(), name);
}

TEST_F(DefinitionFileTest, FileReadWithLossIsNeverWrittenBack)
{
    const QString path = Path("lossy.txt");
    // 81 20 is no GBK character.
    const QByteArray original("{Title: '\x81\x20 ok', Comport: COM1}\r\n");
    WriteBytes(path, original);
    DefinitionLoadResult loaded = ReadDefinitionFile(path);
    ASSERT_TRUE(loaded.Ok()) << loaded.Error.toStdString();
    EXPECT_FALSE(loaded.File->SourceLossless);
    EXPECT_EQ(JsonNode(loaded.File->Json).Member(u"Comport").Text(), u"COM1");
    // The change gives the save something to write; the save is still refused because the source
    // was read with loss.
    loaded.File->Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM2"));
    const FileWriteResult saved = SaveDefinitionFile(path, *loaded.File);
    EXPECT_FALSE(saved.Ok);
    EXPECT_NE(saved.Error.toStdString().find("not plain GBK"), std::string::npos);
    // The refused save leaves the original bytes on disk untouched.
    EXPECT_EQ(ReadBytes(path), original);
}

TEST_F(DefinitionFileTest, LoadFailuresSayWhichKind)
{
    using F = DefinitionLoadResult::Failure;
    const DefinitionLoadResult missing = ReadDefinitionFile(Path("none.txt"));
    EXPECT_EQ(missing.Kind, F::File);
    EXPECT_FALSE(missing.Ok());

    // A directory and a FIFO are both refused as files; opening a FIFO for reading would wait for
    // a writer, so the check must happen without reading it.
    EXPECT_EQ(ReadDefinitionFile(Dir.path()).Kind, F::File);
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const DefinitionLoadResult pipe = ReadDefinitionFile(fifo); // must not block
    EXPECT_EQ(pipe.Kind, F::File);
    EXPECT_NE(pipe.Error.toStdString().find("not a regular file"), std::string::npos);

    const QString bad = Path("bad.txt");
    WriteBytes(bad, "{Title: x}\r\ntrailing");
    const DefinitionLoadResult text = ReadDefinitionFile(bad);
    EXPECT_EQ(text.Kind, F::Text);
    EXPECT_NE(text.Error.toStdString().find("line 2, column 1"), std::string::npos);

    // One byte over the bound: refused as a file, not parsed.
    const QString huge = Path("huge.txt");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize makes the file one byte over the bound without writing its contents, so the size
        // must be checked before reading.
        ASSERT_TRUE(file.resize(MaxDefinitionFileBytes + 1));
    }
    const DefinitionLoadResult big = ReadDefinitionFile(huge);
    EXPECT_EQ(big.Kind, F::File);
    EXPECT_NE(big.Error.toStdString().find("larger than"), std::string::npos);
}

TEST_F(DefinitionFileTest, WhatIsSavedLoadsAgainEvenNearTheSizeBound)
{
    // Compact, 1 MB of nested arrays: indented, one element a line, it would
    // be far over the bound.
    const QString compact = Path("compact.txt");
    QByteArray text = "{Params:[";
    // Each repetition adds 22 bytes ("[[[[[[[[[[0]]]]]]]]]],") until the text reaches 1 MiB;
    // written with indentation, each of the ten nesting levels takes a line of its own.
    while (text.size() < 1024 * 1024)
        text += "[[[[[[[[[[0]]]]]]]]]],";
    text += "0]}";
    WriteBytes(compact, text);
    DefinitionFile file = LoadOk(compact);
    file.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM2"));
    // The written form is measured before anything is written, so the refusal leaves the file as
    // it was.
    const FileWriteResult refused = SaveDefinitionFile(compact, file);
    EXPECT_FALSE(refused.Ok);
    EXPECT_NE(refused.Error.toStdString().find("written form would be"), std::string::npos)
        << refused.Error.toStdString();
    EXPECT_TRUE(ReadDefinitionFile(compact).Ok()) << "the file stays loadable";
    EXPECT_EQ(ReadBytes(compact), text);
    // The checked save gives TooLarge for the same tree and also writes nothing.
    EXPECT_EQ(SaveDefinitionFileIfUnchanged(compact, file).Kind,
              DefinitionSaveResult::Outcome::TooLarge);
    EXPECT_EQ(ReadBytes(compact), text);

    // A written form just under the bound is saved and loads again.
    const QString near = Path("near.txt");
    DefinitionFile large;
    large.SourceLossless = true;
    large.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM1"));
    // A Title of plain 'x' characters, one GBK byte each, makes the written file just under the
    // bound once quotes, key and line ends are added.
    large.Json.Root.insert(QStringLiteral("Title"),
                           QString(int(MaxDefinitionFileBytes) - 64, u'x'));
    const FileWriteResult saved = SaveDefinitionFile(near, large);
    ASSERT_TRUE(saved.Ok) << saved.Error.toStdString();
    EXPECT_GT(ReadBytes(near).size(), MaxDefinitionFileBytes - 64);
    EXPECT_EQ(LoadOk(near).Json.Root, large.Json.Root);
}

TEST_F(DefinitionFileTest, AFileChangedOnDiskSinceItWasReadIsNotRewritten)
{
    const QString path = Path("main.txt");
    WriteBytes(path, "{Comport: COM1, Params: []}");
    DefinitionFile file = LoadOk(path);
    file.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM2"));
    using O = DefinitionSaveResult::Outcome;

    // Unchanged: saved, and the written bytes are what the next save expects.
    ASSERT_EQ(SaveDefinitionFileIfUnchanged(path, file).Kind, O::Saved);
    const QByteArray written = ReadBytes(path);
    EXPECT_TRUE(written.contains("\"Comport\": \"COM2\""));
    // A second change is saved too, showing that a file this code just wrote is not taken as
    // changed on disk.
    file.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM3"));
    ASSERT_EQ(SaveDefinitionFileIfUnchanged(path, file).Kind, O::Saved);

    // Edited, even to the same size, or removed: nothing is written.
    const QByteArray edited = ReadBytes(path).replace("COM3", "COM9");
    WriteBytes(path, edited);
    // COM3 replaced by COM9 keeps the file's size, so the check must see more than the size.
    file.Json.Root.insert(QStringLiteral("Comport"), QStringLiteral("COM4"));
    const DefinitionSaveResult changed = SaveDefinitionFileIfUnchanged(path, file);
    EXPECT_EQ(changed.Kind, O::ChangedOnDisk);
    EXPECT_NE(changed.Error.toStdString().find("changed on disk"), std::string::npos);
    EXPECT_EQ(ReadBytes(path), edited);
    ASSERT_TRUE(QFile::remove(path));
    // A removed file also counts as changed, and the save does not create it again.
    EXPECT_EQ(SaveDefinitionFileIfUnchanged(path, file).Kind, O::ChangedOnDisk);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
