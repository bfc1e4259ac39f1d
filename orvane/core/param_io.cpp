#include "core/param_io.h"

#include "core/DeviceFrame.h"
#include "core/HexText.h"
#include "core/ScriptEngine.h"
#include "core/gbk_text.h"
#include "core/lenient_json.h"

#include <bit>
#include <cstdint>

namespace orvane {


quint16 ReadRequestWord(qint32 currentChannel, QStringView getParamText)
{
    if (currentChannel > 0)
        return CmdReadParams;
    return CommandWordFromText(getParamText);
}

quint8 ReadReplyByte(qint32 currentChannel, QStringView replyConfigText)
{
    if (currentChannel > 0)
        return quint8(ReadReplyWordMain >> 8);
    const quint16 word = quint16(HexToInt(replyConfigText.left(4)));
    return quint8(word >> 8);
}

QString ReadFailureText(ParamReplyStatus status)
{
    switch (status) {
    case ParamReplyStatus::Ok: return {};
    case ParamReplyStatus::NoReply: return QStringLiteral("[参数读取失败，设备无响应！]");
    case ParamReplyStatus::BadHeader: return QStringLiteral("[参数读取失败，返回数据包头非法！]");
    case ParamReplyStatus::BadCommand: return QStringLiteral("[参数读取失败，返回数据包命令字非法！]");
    case ParamReplyStatus::BadChecksum: return QStringLiteral("[参数读取失败，返回数据包校验错！]");
    }
    return {};
}

QString ParamKey(quint16 number)
{
    return ByteToHex(quint8(number >> 8)) + ByteToHex(quint8(number & 0xFF));
}

QString HexColumnText(QByteArrayView value)
{
    return QStringLiteral("HEX:") + StrToHex(value);
}

bool IsValueList(QStringView onList)
{
    return onList.startsWith(u"[[");
}

std::optional<TValueList> ParseValueList(QStringView onList)
{
    // The reader takes an object as its root; the list becomes one member's
    // value. The line breaks keep a trailing "//" comment from eating the brace.
    const QString wrapped = QStringLiteral("{\"v\":\n") + onList.toString() + QStringLiteral("\n}");
    const JsonParseResult parsed = ParseLenientJson(wrapped);
    if (!parsed.Ok())
        return std::nullopt;
    const JsonNode list = JsonNode(*parsed.Document).Member(u"v");
    const JsonNode labels = list.Element(0);
    const JsonNode values = list.Element(1);
    if (!labels.IsArray() || !values.IsArray())
        return std::nullopt;
    TValueList result;
    const qsizetype n = qMin(labels.Size(), values.Size());
    for (qsizetype i = 0; i < n; ++i) {
        result.Labels.append(labels.Element(i).Text());
        result.Values.append(values.Element(i).Text());
    }
    return result;
}

std::optional<QString> LabelForHex(const TValueList& list, QStringView hexColumn)
{
    std::optional<QString> label;
    const qsizetype n = qMin(list.Labels.size(), list.Values.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (hexColumn.startsWith(u"HEX:") && hexColumn.mid(4) == list.Values[i])
            label = list.Labels[i];
    }
    return label;
}

QString FloatDisplay(QByteArrayView value)
{
    std::uint32_t bits = 0;
    for (qsizetype i = 0; i < 4; ++i)
        bits = (bits << 8) | (i < value.size() ? quint8(value[i]) : 0u);
    return QString::asprintf("%.3f", double(std::bit_cast<float>(bits)));
}

TParamDisplay DisplayParamValue(TScriptEngine& engine, QByteArrayView value, QStringView onList,
                                QStringView onGet)
{
    TParamDisplay shown;
    shown.HexColumn = HexColumnText(value);
    try {
        engine.SetHexInput(shown.HexColumn.mid(4));
    } catch (const EScriptError&) {
        shown.EndWalk = true;
        return shown;
    }
    if (IsValueList(onList)) {
        const std::optional<TValueList> list = ParseValueList(onList);
        if (!list) {
            shown.EndWalk = true;
            return shown;
        }
        shown.ValueColumn = LabelForHex(*list, shown.HexColumn).value_or(QString());
        return shown;
    }
    if (onGet.contains(u"GetStr()")) {
        shown.ValueColumn = DecodeGbk(value).Text;
    } else if (onGet.contains(u"GetFloat()")) {
        shown.ValueColumn = FloatDisplay(value);
    } else {
        try {
            shown.ValueColumn = engine.Eval(onGet.toString());
        } catch (const EScriptError&) {
            shown.ValueColumn.clear();
        }
    }
    return shown;
}

TSetCommand SetCommandOf(QStringView caption, QStringView hexColumn)
{
    TSetCommand command;
    command.Word = quint16(HexToInt(caption));
    command.Data = HexToBin(hexColumn.mid(4));
    return command;
}

QString SetResultText(int code)
{
    switch (code) {
    case rcAccepted: return QStringLiteral("[参数设置成功]");
    case rcRefused: return QStringLiteral("[参数设置失败]");
    case rcNoReply: return QStringLiteral("[参数设置失败，设备无响应！]");
    case rcBadReply: return QStringLiteral("[参数设置失败，输入了非法内容！]");
    case rcValueTooLong: return QStringLiteral("[参数设置失败，参数值过长！]");
    default: return {};
    }
}

QString SetLogLine(QStringView name, QStringView value)
{
    return QStringLiteral("设置参数：") + name.toString() + u'=' +
           (value.isEmpty() ? QStringLiteral("(空)") : value.toString());
}

} // namespace orvane
