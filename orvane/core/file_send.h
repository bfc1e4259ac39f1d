#pragma once
// The file send test without its window: the checks of its two numbers, its
// key filter and the texts of its log lines.

#include <QByteArray>
#include <QChar>
#include <QString>

namespace orvane {

// The interval is typed in seconds; its limit is 100 s, the 100000 ms that the
// refusal names. It is checked before it becomes milliseconds.
inline constexpr int kMaxSendIntervalSeconds = 100;
inline constexpr int kMaxPacketLength = 100000;

inline const QString kFileSentText = QStringLiteral("文件发送完毕!");
// A block that the channel did not take whole ends the send.
inline const QString kFileSendFailedText = QStringLiteral("数据未能全部发出，文件发送已停止!");

struct TFileSendStart {
    // The message of the first failing check; empty when both numbers pass.
    QString error;
    int intervalSeconds = 0;
    int packetLength = 0;
};

// The checks at the start of a send, in order: block length empty, interval
// empty, interval above its limit (or below 0), block length above 100000 (or
// below 0). Text that is not a number throws std::invalid_argument with the
// platform's conversion text.
TFileSendStart CheckFileSendStart(const QString& intervalText, const QString& packetLengthText);

// The number edits' key filter: the decimal digits and Backspace pass.
bool NumberKeyAllowed(QChar key);

// The block as the window's log shows it.
QString FileBlockText(const QByteArray& block);

// The transparent test's send line for a block: <time> 发送数据：[{<hex dump>}]<block>
QString FileBlockSendLine(const QString& timeText, const QByteArray& block, bool hexMode);

} // namespace orvane
