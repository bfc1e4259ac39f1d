#pragma once
// Reading and writing parameters without widgets: the read request's command
// word, the checks of the read reply, the walk over its parameter records, the
// texts a row shows for a received value, and the set command of a row.
//
// A read reply is taken as carrying no frame prefix, like every other reply of
// the link: its word follows the length field and its records start at offset
// 6, whatever prefix the request carried (CheckParamReply with prefix 0).

#include "core/param_records.h"
#include "core/param_rows.h"
#include "core/result_codes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace orvane {

class TScriptEngine;

// Command names asked from the script for the read on channel 0.
inline constexpr const char16_t* GetParamName = u"CMD_GETPARAM";
inline constexpr const char16_t* ReplyConfigName = u"CMD_REPLYCONFIG";

// The read request's word: 0x7000 on a channel above 0, otherwise the word
// of the script's answer for CMD_GETPARAM (see CommandWordFromText).
quint16 ReadRequestWord(qint32 currentChannel, QStringView getParamText);

// The byte a read reply must carry right after its length field: 0xF0 on a
// channel above 0, otherwise the high byte of the first four hex digits of
// the script's answer for CMD_REPLYCONFIG.
quint8 ReadReplyByte(qint32 currentChannel, QStringView replyConfigText);

// The result-panel text of a failed read ("[参数读取失败，设备无响应！]" ...);
// empty for Ok. The reply checks and the record walk are param_records.h's.
QString ReadFailureText(ParamReplyStatus status);

// Shown when a read pass found no list to read: no list is current.
inline const QString ReadNoListText = QStringLiteral("[参数读取失败，没有可读取的参数列表！]");

// The four upper-case hex digits a row caption is compared with ("0041").
QString ParamKey(quint16 number);

// The HEX column for value bytes: "HEX:" and the packed upper-case digits.
QString HexColumnText(QByteArrayView value);

// What one received value makes of its row.
struct TParamDisplay {
    QString HexColumn;    // always set
    QString ValueColumn;  // the readable value; empty when no label matched or
                          // the display failed, so no stale value stays shown
    bool EndWalk = false; // hexinput could not be set, or the value list does
                          // not read: the walk ends after this row
};

// hexinput := the value's digits; then the last matching label of a value
// list, or the OnGet display (ShownValueText: "GetStr()", "GetFloat()" or the
// snippet's value).
TParamDisplay DisplayParamValue(TScriptEngine& engine, QByteArrayView value, QStringView onList,
                                QStringView onGet);

// The set command of a row: the caption's number as the word (16 bits) and
// the HEX column's digits after its first four characters as data.
struct TSetCommand {
    quint16 Word = 0;
    QByteArray Data;
};
TSetCommand SetCommandOf(QStringView caption, QStringView hexColumn);

// After a write pass over one list: each caption that was pending when the
// pass began loses that list's mark, and leaves the changed set when no other
// list's change holds it; a change of the other list stays for its own write.
void ForgetWrittenChanges(QStringList& changed, ParamChangeOrigins& origins,
                          const QStringList& pending, ParamList written);

// The result-panel text of a set command's code; empty for a code without one
// (-4 and any unknown code leave "正在设置，请稍候..." in the panel).
QString SetResultText(int code);

inline const QString SettingText = QStringLiteral("正在设置，请稍候...");
inline const QString WriteQuestionText = QStringLiteral("您修改了参数，请问需要写入吗？");
inline const QString WriteQuestionCaption = QStringLiteral("参数设置");

// The log line before a set command: "设置参数：name=value", "=(空)" for an
// empty value.
QString SetLogLine(QStringView name, QStringView value);

} // namespace orvane
