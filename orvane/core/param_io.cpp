/*
 * Supplies the widget-free steps of a parameter read and write: the command word to send, the byte
 * the reply must carry, the panel text for each read outcome and set result code, the row texts
 * made from a received value, and the set command built from a row. DisplayParamValue sets the
 * script's hexinput before any display, so value lists and OnGet snippets see the received digits.
 * ForgetWrittenChanges works on the same changed list and origin masks that param_rows'
 * MarkParamChange fills, clearing one list's bit for each pending caption.
 */
#include "core/param_io.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/param_editing.h"
#include "core/param_rows.h"
#include "core/script_engine.h"

namespace orvane {

quint16 ReadRequestWord(qint32 currentChannel, QStringView getParamText)
{
    // Any channel above 0 uses the fixed CmdReadParams word; channel 0 and negative channels take
    // the word from the script's CMD_GETPARAM text.
    if (currentChannel > 0)
        return CmdReadParams;
    return CommandWordFromText(getParamText);
}

quint8 ReadReplyByte(qint32 currentChannel, QStringView replyConfigText)
{
    if (currentChannel > 0)
        return quint8(ReadReplyWordMain >> 8);
    // Only the first four hex digits count: a text starting "F012" gives the word 0xF012 and so
    // the byte 0xF0.
    const quint16 word = quint16(HexToInt(replyConfigText.left(4)));
    return quint8(word >> 8);
}

QString ReadFailureText(ParamReplyStatus status)
{
    switch (status) {
    case ParamReplyStatus::Ok: return {};
    case ParamReplyStatus::NoReply: return QStringLiteral("[参数读取失败，设备无响应！]");
    case ParamReplyStatus::BadHeader: return QStringLiteral("[参数读取失败，返回数据包头非法！]");
    case ParamReplyStatus::BadCommand:
        return QStringLiteral("[参数读取失败，返回数据包命令字非法！]");
    case ParamReplyStatus::BadChecksum: return QStringLiteral("[参数读取失败，返回数据包校验错！]");
    }
    // Reached only for a status value outside the enumerators.
    return {};
}

QString ParamKey(quint16 number)
{
    // Number 0x41 gives "00" + "41" = "0041", the four-digit form that captions are compared with.
    return ByteToHex(quint8(number >> 8)) + ByteToHex(quint8(number & 0xFF));
}

QString HexColumnText(QByteArrayView value)
{
    return QStringLiteral("HEX:") + StrToHex(value);
}

TParamDisplay DisplayParamValue(TScriptEngine& engine, QByteArrayView value, QStringView onList,
                                QStringView onGet)
{
    TParamDisplay shown;
    shown.HexColumn = HexColumnText(value);
    try {
        // mid(4) drops "HEX:". If hexinput cannot be set, the row keeps an empty value column and
        // the walk stops.
        engine.SetHexInput(shown.HexColumn.mid(4));
    } catch (const EScriptError&) {
        shown.EndWalk = true;
        return shown;
    }
    if (IsValueListText(onList.toString())) {
        try {
            const ValueList list = ParseValueList(onList.toString());
            // With duplicate values in the list the last label wins, whereas ShownValueAtLoad
            // takes the first.
            const qsizetype i = list.LastIndexOfHex(shown.HexColumn);
            if (i >= 0)
                shown.ValueColumn = list.Labels[i];
        } catch (const EValueListError&) {
            shown.EndWalk = true;
        }
        return shown;
    }
    try {
        shown.ValueColumn = ShownValueText(shown.HexColumn, onGet.toString(), engine);
    } catch (const EScriptError&) {
        // A snippet error blanks the value so no partial or stale text remains.
        shown.ValueColumn.clear();
    }
    return shown;
}

TSetCommand SetCommandOf(QStringView caption, QStringView hexColumn)
{
    TSetCommand command;
    // The whole caption is read as hex and cut to 16 bits, so "0041" becomes word 0x0041.
    command.Word = quint16(HexToInt(caption));
    command.Data = HexToBin(hexColumn.mid(4));
    return command;
}

void ForgetWrittenChanges(QStringList& changed, ParamChangeOrigins& origins,
                          const QStringList& pending, ParamList written)
{
    const ParamListMask bit = ParamListBit(written);
    for (const QString& caption : pending) {
        const QString key = caption.toUpper();
        // Example: a caption changed in both lists holds mask 3; writing Main (bit 1) leaves 2, so
        // the caption stays for the extended list's write.
        const ParamListMask left = origins.value(key) & ~bit;
        if (left != 0) {
            origins[key] = left;
            continue;
        }
        origins.remove(key);
        // Goes backwards so that removeAt does not skip the entry that follows. Every
        // case-insensitive match is removed. Captions changed after the pass began are not in
        // pending, so they stay.
        for (qsizetype i = changed.size() - 1; i >= 0; --i) {
            if (changed[i].compare(caption, Qt::CaseInsensitive) == 0)
                changed.removeAt(i);
        }
    }
}

QString SetResultText(int code)
{
    switch (code) {
    case rcAccepted: return QStringLiteral("[参数设置成功]");
    case rcRefused: return QStringLiteral("[参数设置失败]");
    case rcNoReply: return QStringLiteral("[参数设置失败，设备无响应！]");
    case rcBadReply: return QStringLiteral("[参数设置失败，输入了非法内容！]");
    case rcValueTooLong: return QStringLiteral("[参数设置失败，参数值过长！]");
    // This also covers rcChecksumError and rcPortClosed, which leave the previous panel text in
    // place.
    default: return {};
    }
}

QString SetLogLine(QStringView name, QStringView value)
{
    return QStringLiteral("设置参数：") + name.toString() + u'=' +
           (value.isEmpty() ? QStringLiteral("(空)") : value.toString());
}

} // namespace orvane
