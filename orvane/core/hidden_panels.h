#pragma once
// The main window's hidden test panels without their widgets: the address of
// the device-socket create command, the socket buttons' log lines, the
// checks of the timed-query settings and the settings block they make.

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// A dotted IPv4 text as 4 bytes in the order of the text: split at the first
// three dots (the fourth part is everything after the third), each part read
// as an integer 0 to 255 the way edit boxes are read (StrToInt). Anything
// else gives the empty string.
QByteArray EncodeIpAddress(const QString& text);

// The four device-socket commands of the "SOCKET操作" group.
enum class TSocketOp { Create, Connect, Disconnect, Close };

// The main log's line for a command's result ("Socket创建成功",
// "TCP连接失败，设备无响应！" ...); empty for a code without a line.
QString SocketResultLine(TSocketOp op, int code);

// A port or socket number typed in the group: an integer as StrToInt reads it
// (which throws its conversion error otherwise), 0 to 65535.
quint16 SocketPortNumber(const QString& text);

// The timed-query settings as the panel gives them.
struct TTimedQueryInput {
    bool Enabled = false; // "启用定时查询"
    QString PeriodText;   // Edit6
    QString CommandText;  // Memo9
    bool HexMode = false; // CheckBox5
};

struct TTimedQuerySettings {
    QString Error;      // the first failed check's text; empty when the settings hold
    int Period = 0;     // seconds; 0 when not enabled
    QByteArray Command; // the command bytes (GBK text, or the hex pairs)
};

// The largest command the settings block carries: 254 bytes less its 4-byte head.
inline constexpr int MaxTimedQueryCommand = 250;
inline constexpr int TimedQueryBlockSize = 254;
inline constexpr int MaxTimedQueryPeriod = 6500;

// Checks in order (only when enabled): empty period, period above 6500 (read
// bounded before any use, so no overflow), period 0, period below 0, empty
// command; then, in every mode, a command longer than 250 bytes. Throws
// StrToInt's conversion error for a period text that is not an integer.
TTimedQuerySettings CheckTimedQuery(const TTimedQueryInput& input);

// The settings block: 0x5A when enabled else 0x00, the period (16 bits, high
// byte first), the command's length, the command, 0xFF up to 254 bytes. The
// command is cut to 250 bytes, so the block is always 254 bytes.
QByteArray ComposeTimedQueryBlock(bool enabled, int period, const QByteArray& command);

// The panel's log lines after a successful check.
QString TimedQueryStateLine(bool enabled, int period);
QString TimedQueryCommandLine(const TTimedQueryInput& input, const QByteArray& command);

} // namespace orvane
