// Window-free logic: CRC, hex text, request shapes, reply decoding, the port
// tables, the collection period and the data log file.

#include "core/data_log.h"
#include "core/hex_text.h"
#include "core/modbuscrc.h"
#include "core/port_settings.h"
#include "core/reply_decoding.h"
#include "core/requests.h"
#include "tests/test_bytes.h"

#include "gbk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessivo {
namespace {

// registerAddress is set exactly when a register text is given, so a null text leaves the register
// path off and registerText empty.
ReadRequestChoice Choice(int position, bool allData = false, bool temperature = false,
                         const char* registerText = nullptr)
{
    ReadRequestChoice choice;
    choice.position = position;
    choice.allData = allData;
    choice.temperature = temperature;
    choice.registerAddress = registerText != nullptr;
    if (registerText)
        choice.registerText = QString::fromLatin1(registerText);
    return choice;
}

// Compares requests as hex text, so a failure prints readable digits instead of raw bytes.
std::string HexOf(const std::string& bytes)
{
    return StrToHexText(bytes).toStdString();
}

// The expected records show this text in brackets at the start of each record.
const QString kWhen = QStringLiteral("2024/5/6 09:05:07");

// "123456789" is the usual CRC-16/MODBUS check input; its check value 0x4B37 comes out low byte
// first as 37 4B. Empty input leaves the starting value FF FF.
TEST(ModbusCrc16, CatalogueCheckValueAndEmptyInput)
{
    EXPECT_EQ(ModbusCrc16("123456789"), Bytes({0x37, 0x4B}));
    EXPECT_EQ(ModbusCrc16(""), Bytes({0xFF, 0xFF}));
}

TEST(TessivoHexText, UpperCaseDigitsEachFollowedByABlank)
{
    EXPECT_EQ(ByteToHex(0x00), "00");
    EXPECT_EQ(ByteToHex(0xA5), "A5");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    // Four bytes give twelve characters, with a blank after the last pair too.
    EXPECT_EQ(HexOf(Bytes({0x01, 0x0A, 0xBC, 0xFF})), "01 0A BC FF ");
    EXPECT_EQ(HexOf(""), "");
}

// The plain shape is address, function 3, start register 00 16, count 00 02 and the CRC. All data
// raises the count to 9, and the position becomes the address byte: 17 gives 11, and -1 gives FF.
TEST(ReadRequests, ShapesOfTheReadButton)
{
    const struct {
        const char* name;
        ReadRequestChoice choice;
        const char* hex;
    } cases[] = {
        {"transmitter 1", Choice(1), "01 03 00 16 00 02 25 CF "},
        {"all data", Choice(1, true), "01 03 00 16 00 09 64 08 "},
        {"broadcast", Choice(0), "00 03 00 16 00 02 24 1E "},
        {"transmitter 17", Choice(17), "11 03 00 16 00 02 27 5F "},
        {"no entry selected", Choice(-1), "FF 03 00 16 00 02 30 11 "},
    };
    // SCOPED_TRACE names the case whose check failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexOf(BuildReadRequest(c.choice)), c.hex);
    }
}

// A register text wins over all data, and all data wins over temperature (count 4). "300" gives 01
// 2C, "-1" gives 00 FF, "65536" gives 00 00 and "65535" gives FF FF.
TEST(ReadRequests, HiddenShapesAndTheirPrecedence)
{
    const struct {
        const char* name;
        ReadRequestChoice choice;
        std::string head; // bytes 0 to 5
    } cases[] = {
        {"temperature", Choice(2, false, true), Bytes({2, 3, 0, 0x16, 0, 4})},
        {"all data before temperature", Choice(2, true, true), Bytes({2, 3, 0, 0x16, 0, 9})},
        {"register address first", Choice(1, true, true, "300"), Bytes({1, 3, 0x01, 0x2C, 0, 2})},
        {"register -1", Choice(1, false, false, "-1"), Bytes({1, 3, 0x00, 0xFF, 0, 2})},
        {"register 65536", Choice(1, false, false, "65536"), Bytes({1, 3, 0x00, 0x00, 0, 2})},
        {"register 65535", Choice(1, false, false, "65535"), Bytes({1, 3, 0xFF, 0xFF, 0, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = BuildReadRequest(c.choice);
        // Every shape is six bytes plus the CRC computed over those six.
        ASSERT_EQ(request.size(), 8u);
        EXPECT_EQ(HexOf(request.substr(0, 6)), HexOf(c.head));
        EXPECT_EQ(request.substr(6), ModbusCrc16(c.head));
    }
    // A register text that is not a number throws instead of building a request.
    EXPECT_THROW(BuildReadRequest(Choice(1, false, false, "abc")), std::invalid_argument);
    // Count 6 from register 00 16 at address 1; the current-value request reads 8 registers from
    // register 0.
    EXPECT_EQ(HexOf(SixRegisterRequest(1)), "01 03 00 16 00 06 24 0C ");
    EXPECT_EQ(HexOf(CurrentValueRequest()), "01 03 00 00 00 08 44 0C ");
}

// A Modbus reply: address, function 3, byte count, the data bytes and two
// arbitrary CRC bytes (the decoding ignores them).
std::string Reply(int address, std::initializer_list<int> dataBytes)
{
    // The byte count is the number of data bytes, so four data bytes make a reply of 3 + 4 + 2 = 9
    // bytes.
    std::string r = Bytes({address, 0x03, static_cast<int>(dataBytes.size())});
    for (int b : dataBytes)
        r += static_cast<char>(b);
    return r + Bytes({0x5A, 0xA5});
}

TEST(TransmitterRecord, ItemsByReplyLength)
{
    // The first four data bytes are a big-endian float, printed with two decimals in at least five
    // characters. 41 20 00 00 is 10.0, giving "10.00", and 3F C0 00 00 is 1.5, giving " 1.50".
    const QString base = QStringLiteral("[2024/5/6 09:05:07] 01号变送器  液位/压力数值=");
    // Ten data bytes: 01 68 = 360 gives 3.60 V, 00 17 = 23 is the CSQ, and in the last word bit 0
    // is the pressure alarm and bit 1 the low-battery alarm; a high byte of FF adds nothing.
    const std::string fifteen = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x03});
    // Eighteen data bytes make a 23-byte reply whose last eight data bytes are shown in hex as the
    // cloud ID.
    const std::string twentyThree = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x00,
                                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // Lengths other than 15 and 23 (17 and 24 here) give the value alone. Addresses print with at
    // least two digits, and a 7-byte reply with no CRC still decodes.
    const struct {
        const char* name;
        std::string reply;
        QString record;
    } cases[] = {
        {"value only", Reply(1, {0x41, 0x20, 0, 0}), base + "10.00"},
        {"narrow value", Reply(1, {0x3F, 0xC0, 0, 0}), base + " 1.50"},
        {"wide value", Reply(1, {0x42, 0xF6, 0xE9, 0x79}), base + "123.46"},
        {"negative value", Reply(1, {0xC1, 0x20, 0, 0}), base + "-10.00"},
        {"15 bytes, both alarms", fifteen,
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 压力报警！ 电池电压低报警！"},
        {"15 bytes, low battery", Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0xFF, 0x02}),
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 电池电压低报警！"},
        {"15 bytes, pressure alarm, big CSQ",
         Reply(1, {0x41, 0x20, 0, 0, 0x27, 0x10, 0x01, 0x00, 0x00, 0x01}),
         base + "10.00 电池电压=100.00V 信号质量CSQ=256 压力报警！"},
        {"23 bytes", twentyThree,
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 云ID:11 22 33 44 55 66 77 88 "},
        {"24 bytes", twentyThree + '\x01', base + "10.00"},
        {"17 bytes", fifteen + "\x01\x02", base + "10.00"},
        {"address 0", Reply(0, {0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 00号变送器  液位/压力数值=10.00")},
        {"address 255", Reply(255, {0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 255号变送器  液位/压力数值=10.00")},
        {"7 bytes, no CRC", Bytes({7, 3, 4, 0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 07号变送器  液位/压力数值=10.00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> record = TransmitterRecord(c.reply, kWhen);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->toStdString(), c.record.toStdString());
    }
}

// The radio header is AA 55 plus nine more bytes, eleven in all.
TEST(TransmitterRecord, RadioHeaderIsDroppedAndShortRepliesGiveNoRecord)
{
    const std::string reply = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x00, 0x11,
                                        0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    const std::string header = Bytes({0xAA, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(StripRadioHeader(header + reply), reply);
    EXPECT_EQ(StripRadioHeader(reply), reply);
    // A header cut short leaves nothing.
    EXPECT_EQ(StripRadioHeader(Bytes({0xAA, 0x55, 1})), "");
    EXPECT_EQ(StripRadioHeader(Bytes({0xAA})), Bytes({0xAA}));
    // Only AA followed by 55 counts as a header; 55 AA and a lone AA pass through unchanged.
    EXPECT_EQ(StripRadioHeader(Bytes({0x55, 0xAA, 1})), Bytes({0x55, 0xAA, 1}));
    EXPECT_EQ(TransmitterRecord(StripRadioHeader(header + reply), kWhen),
              TransmitterRecord(reply, kWhen));

    // Replies of 0, 1 and 6 bytes all fall below the 7-byte minimum for a record.
    for (const std::string& shortReply :
         {std::string(), Bytes({1}), Bytes({1, 3, 4, 0x41, 0x20, 0})}) {
        SCOPED_TRACE(shortReply.size());
        EXPECT_FALSE(TransmitterRecord(shortReply, kWhen).has_value());
    }
}

TEST(TransmitterRecord, NonFiniteValues)
{
    // NaN of either sign prints as "  nan", while an infinity keeps its sign, each in five
    // characters.
    EXPECT_EQ(ValueText(std::numeric_limits<float>::quiet_NaN()), "  nan");
    EXPECT_EQ(ValueText(-std::numeric_limits<float>::quiet_NaN()), "  nan");
    EXPECT_EQ(ValueText(std::numeric_limits<float>::infinity()), "  inf");
    EXPECT_EQ(ValueText(-std::numeric_limits<float>::infinity()), " -inf");
    // 7F C0 00 00 is a quiet NaN, so a reply can carry one.
    EXPECT_TRUE(TransmitterRecord(Reply(1, {0x7F, 0xC0, 0, 0}), kWhen)->endsWith("=  nan"));
    // The largest float has 39 digits before the point.
    EXPECT_EQ(ValueText(std::numeric_limits<float>::max()).size(), 39 + 3);
}

// Eight 16-bit words divided by 500: 01 F4 = 500 gives 1, FF FF = 65535 gives 131.07, 12 34 = 4660
// gives 9.32 and 00 05 gives 0.01.
TEST(CurrentValueLines, WordsDividedBy500AndShortReplies)
{
    const std::string full = Reply(1, {0x01, 0xF4, 0x03, 0xE8, 0x00, 0x01, 0xFF, 0xFF, 0x02, 0xEE,
                                       0x00, 0x00, 0x12, 0x34, 0x00, 0x05});
    // 3 header bytes, 16 data bytes and 2 CRC bytes.
    ASSERT_EQ(full.size(), 21u);
    EXPECT_EQ(CurrentValueLines(full), QStringList({"I1：1", "I2：2", "I3：0.002", "I4：131.07",
                                                    "I5：1.5", "I6：0", "I7：9.32", "I8：0.01"}));
    // 19 bytes is the shortest reply that carries all eight.
    EXPECT_EQ(CurrentValueLines(full.substr(0, 19)), CurrentValueLines(full));
    // Line k needs bytes 2k+1 and 2k+2: 10 bytes carry lines 1 to 3.
    EXPECT_EQ(CurrentValueLines(full.substr(0, 10)),
              QStringList({"I1：1", "I2：2", "I3：0.002", "I4：", "I5：", "I6：", "I7：", "I8："}));
    // With no data each of the eight labels still appears, with nothing after it.
    EXPECT_EQ(CurrentValueLines(""),
              QStringList({"I1：", "I2：", "I3：", "I4：", "I5：", "I6：", "I7：", "I8："}));
}

// Every length from 0 to 40, random bytes (half of them behind AA 55), each in a
// heap block of exactly its size so that the sanitizer sees any read beyond it.
TEST(ReplyDecoding, NeverReadsBeyondAReply)
{
    // A fixed seed makes every run draw the same bytes.
    std::mt19937 random(20240506);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "length " << length << " round " << round);
            // Length 0 gives a zero-size block, so even the empty case lies on the heap.
            auto block = std::make_unique<char[]>(length);
            for (std::size_t i = 0; i < length; ++i)
                block[i] = static_cast<char>(byte(random));
            // Odd rounds with at least two bytes start with AA 55.
            if (round % 2 == 1 && length >= 2) {
                block[0] = static_cast<char>(0xAA);
                block[1] = static_cast<char>(0x55);
            }
            const std::string_view data(block.get(), length);
            const std::string_view reply = StripRadioHeader(data);
            const bool header = round % 2 == 1 && length >= 2;
            // A header strips min(length, 11) bytes: a 5-byte block with a header leaves 0, and a
            // 20-byte one leaves 9.
            EXPECT_EQ(reply.size(), header ? length - std::min<std::size_t>(length, 11) : length);

            const std::optional<QString> record = TransmitterRecord(reply, kWhen);
            // A record appears exactly when at least 7 bytes remain after stripping.
            EXPECT_EQ(record.has_value(), reply.size() >= 7);
            if (record) {
                const QString address =
                    QString::asprintf("] %.2d号变送器 ", static_cast<std::uint8_t>(reply[0]));
                EXPECT_TRUE(record->startsWith('[' + kWhen + address));
                // The battery and CSQ items appear only at exactly 15 or 23 bytes, and the cloud
                // ID only at 23.
                const bool extra = reply.size() == 15 || reply.size() == 23;
                EXPECT_EQ(record->contains(QStringLiteral(" 电池电压=")), extra);
                EXPECT_EQ(record->contains(QStringLiteral(" 信号质量CSQ=")), extra);
                EXPECT_EQ(record->contains(QStringLiteral(" 云ID:")), reply.size() == 23);
            }
            // The current-value lines take the unstripped data, header bytes included.
            const QStringList lines = CurrentValueLines(data);
            ASSERT_EQ(lines.size(), 8);
            for (int k = 1; k <= 8; ++k)
                EXPECT_EQ(lines[k - 1].size() > 3, 2u * k + 2 < length) << "line " << k;
        }
    }
}

// Table entries map to their presets; 230400, 14400 and the others become brCustom with the
// number. "9600 " with a trailing blank, "110", "" and "abc" all fall back to br9600.
TEST(TessivoPortSettings, BaudTexts)
{
    const struct {
        const char* text;
        TBaudChoice choice;
    } cases[] = {
        {"9600", {br9600, 9600}},       {"4800", {br4800, 4800}},
        {"2400", {br2400, 2400}},       {"1200", {br1200, 1200}},
        {"600", {br600, 600}},          {"300", {br300, 300}},
        {"19200", {br19200, 19200}},    {"38400", {br38400, 38400}},
        {"57600", {br57600, 57600}},    {"115200", {br115200, 115200}},
        {"230400", {brCustom, 230400}}, {"460800", {brCustom, 460800}},
        {"921600", {brCustom, 921600}}, {"14400", {brCustom, 14400}},
        {"28800", {brCustom, 28800}},   {"33600", {brCustom, 33600}},
        {"76800", {brCustom, 76800}},   {"9600 ", {br9600, 9600}},
        {"110", {br9600, 9600}},        {"", {br9600, 9600}},
        {"abc", {br9600, 9600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BaudChoiceFor(QString::fromLatin1(c.text)), c.choice);
    }
}

// Starting from 7O2: "8X1" keeps parity odd, "8" keeps odd and 2 stop bits, "6N" keeps 7 data
// bits, and lower-case "8n1" keeps parity odd.
TEST(TessivoPortSettings, FormatTextsChangeOnlyWhatTheyName)
{
    struct Case {
        const char* baud;
        const char* format;
        TBaudRate rate;
        std::uint32_t value;
        TDataBits dataBits;
        TParity parity;
        TStopBits stopBits;
    };
    // Each case starts from 7O2 at 19200 (an earlier open), to see what stays.
    const Case cases[] = {
        {"9600", "8N1", br9600, 9600, db8, paNone, sb1},
        {"230400", "7E2", brCustom, 230400, db7, paEven, sb2},
        {"14400", "8E1", brCustom, 14400, db8, paEven, sb1},
        {"9600 ", "8X1", br9600, 9600, db8, paOdd, sb1},
        {"4800", "8", br4800, 4800, db8, paOdd, sb2},
        {"4800", "6N", br4800, 4800, db7, paNone, sb2},
        {"4800", "8n1", br4800, 4800, db8, paOdd, sb1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.baud) + "/" + c.format);
        TXComm comm;
        // The first call stands for the earlier open that the second call changes.
        ApplyPortTexts(comm, "19200", "7O2");
        ApplyPortTexts(comm, c.baud, c.format);
        EXPECT_EQ(comm.BaudRate(), c.rate);
        EXPECT_EQ(comm.BaudValue(), c.value);
        EXPECT_EQ(comm.DataControl().DataBits(), c.dataBits);
        EXPECT_EQ(comm.DataControl().Parity(), c.parity);
        EXPECT_EQ(comm.DataControl().StopBits(), c.stopBits);
    }
    TXComm comm;
    // An empty format throws both when applied to a component and when parsed alone.
    EXPECT_THROW(ApplyPortTexts(comm, "9600", ""), std::invalid_argument);
    EXPECT_THROW(FrameFormatFor(""), std::invalid_argument);
}

// Minutes times 60000: 35791 gives 2147460000, which fits in 2^31-1 = 2147483647, while 35792
// would give 2147520000 and is rejected, as are 0, negative and non-numeric texts.
TEST(CollectionPeriod, MinutesToMilliseconds)
{
    EXPECT_EQ(CollectionIntervalMs("5"), 300000);
    EXPECT_EQ(CollectionIntervalMs("1"), 60000);
    EXPECT_EQ(CollectionIntervalMs("35791"), 2147460000);
    for (const char* rejected : {"abc", "", "0", "-1", "35792", "2147483647"}) {
        SCOPED_TRACE(rejected);
        EXPECT_THROW(CollectionIntervalMs(QString::fromLatin1(rejected)), std::invalid_argument);
    }
}

TEST(RecordListFile, AppendedLinesEncodeAsTheWholeTextWould)
{
    // Starting texts as the user may leave the list, then two appended records.
    const QString record = QStringLiteral("[2024/5/6 09:05:07] 01号变送器  液位/压力数值=10.00");
    for (const QString& start : {QString(), QStringLiteral("a"), QStringLiteral("a\n"),
                                 QStringLiteral("\n"), QStringLiteral("a\n\nb")}) {
        SCOPED_TRACE(start.toStdString());
        RecordListFile kept;
        // Rebuild encodes the starting text, and Append then adds records to those bytes.
        kept.Rebuild(start);
        QString text = start;
        for (int i = 0; i < 2; ++i) {
            kept.Append(record);
            // A text that ends with a line break takes the record into its empty last line.
            text = text.isEmpty() || text.endsWith('\n') ? text + record : text + '\n' + record;
        }
        RecordListFile whole;
        whole.Rebuild(text);
        // The appended bytes must equal one encoding of the joined text.
        EXPECT_EQ(kept.Bytes(), whole.Bytes());
    }
    RecordListFile file;
    file.Rebuild(QStringLiteral("串口\nb\n"));
    // Each line break becomes CR LF and the text is GBK-encoded; a trailing break adds no extra
    // empty line, and "first" alone becomes "first\r\n".
    EXPECT_EQ(file.Bytes(), ToGbk(QStringLiteral("串口")) + "\r\nb\r\n");
    file.Rebuild(QString());
    // An empty list gives no bytes at all.
    EXPECT_EQ(file.Bytes(), QByteArray());
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    // "<missing>" tells a file that could not be read apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs fn with writes limited to `limit` bytes per file (root is bound by it too).
std::string FailureWithFileSizeLimit(rlim_t limit, const std::function<void()>& fn)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    try {
        fn();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The old limit and handler are restored before the result is returned, so later tests write
    // freely.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return error;
}

TEST(RecordListFile, EverySaveLeavesExactlyTheListInTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("DataLog.txt");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // This file is longer than the first list, so a save that left its tail would show up.
    old.write("a longer file of the previous run\r\n");
    old.close();

    RecordListFile file;
    file.Rebuild(QStringLiteral("first"));
    // The first save moves the previous run's file aside before writing.
    file.Save(path);
    EXPECT_EQ(Contents(path), QByteArray("first\r\n"));
    for (const char* line : {"second", "third"}) {
        file.Append(QString::fromLatin1(line));
        file.Save(path);
        EXPECT_EQ(Contents(path), file.Bytes());
    }
    EXPECT_EQ(Contents(path), QByteArray("first\r\nsecond\r\nthird\r\n"));

    // Someone else writes the file, longer than the list or at another time:
    // the next save still leaves exactly the list.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 200 bytes, more than the list, written by someone else.
    old.write(QByteArray(200, 'x'));
    old.close();
    file.Append(QStringLiteral("fourth"));
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
    // ReadWrite overwrites the first byte without truncating, and the time is set an hour back.
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    old.write("X");
    old.close();
    std::filesystem::last_write_time(
        path.toStdString(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    file.Append(QStringLiteral("fifth"));
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
    // The previous run's file was kept beside it before the first save.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // Sorted by name, the kept copy comes first, since '-' (0x2D) sorts before '.' (0x2E).
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1], "DataLog.txt");
    EXPECT_TRUE(files[0].startsWith("DataLog-")) << files[0].toStdString();
    EXPECT_EQ(Contents(dir.filePath(files[0])),
              QByteArray("a longer file of the previous run\r\n"));

    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Saving to a folder's path throws.
    EXPECT_THROW(file.Save(folder), std::runtime_error);
}

TEST(RecordListFile, AFailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("DataLog.txt");
    // Every failed save here reports this exact text.
    const std::string expected = "Cannot create file " + path.toStdString();
    RecordListFile file;
    file.Rebuild(QStringLiteral("first\nsecond"));
    file.Save(path);
    const QByteArray before = Contents(path);

    // An appended record that the size limit stops halfway: written in place,
    // the tail is cut back.
    file.Append(QString(8000, 'x'));
    EXPECT_EQ(FailureWithFileSizeLimit(4096, [&] { file.Save(path); }), expected);
    EXPECT_EQ(Contents(path), before);

    // The whole list written anew, stopped halfway: the old file stays.
    file.Rebuild(QString(100000, 'y'));
    EXPECT_EQ(FailureWithFileSizeLimit(4096, [&] { file.Save(path); }), expected);
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"DataLog.txt"})
        << "no temporary file left behind";

    // Once writes go through again, the next save leaves the whole list.
    file.Append(QStringLiteral("z"));
    // No limit now, so this save goes through.
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
}

} // namespace
} // namespace tessivo
