#pragma once
// The transparent-transmission test without its window: how the input becomes
// bytes, the key filter, and the texts of its log lines and counters.

#include <QByteArray>
#include <QChar>
#include <QString>

namespace orvane {

// The input memo's text as bytes: GBK, lines joined with CR LF.
QByteArray InputTextBytes(const QString& plainText);

// Hex mode: every blank (0x20) removed, then pairs from the start through
// HexToInt; a last single character is dropped.
QByteArray HexInputBytes(const QByteArray& text);

// Hex mode's key filter: Backspace and the hex digits pass.
bool HexKeyAllowed(QChar key);

// "文字输入窗口[HEX模式]" / "文字输入窗口(文本模式)".
QString InputGroupCaption(bool hexMode);

// The bytes of a log line show as GBK text; a last byte that begins a two-byte
// character shows as the replacement character U+FFFD.

// <time> 发送数据：[{<hex dump>}]<bytes>[<count>次]
QString SendLogLine(const QString& timeText, const QByteArray& bytes, bool hexMode,
                    const QString& countText);

// <time> 收到数据：[{<hex dump>}]<bytes, each NUL shown as 0x01>
QString ReceiveLogLine(const QString& timeText, const QByteArray& bytes, bool hexMode);

// 收：<received>字节，发:<sent>字节
QString CounterText(qint32 received, qint32 sent);

} // namespace orvane
