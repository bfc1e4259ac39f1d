#include "core/command_object.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/lenient_json.h"

namespace orvane {

namespace {
// The refusal of a member whose converted part has a character that is no hex
// digit (a blank counts as the digit 0); empty when there is none.
QString HexError(const QString& member, QStringView converted)
{
    const qsizetype at = FirstNonHexChar(converted);
    if (at < 0)
        return {};
    return QStringLiteral("命令数据错误：") + member + QStringLiteral("含有非十六进制字符“") +
           converted[at] + QStringLiteral("”，命令未发送");
}

// The characters that are turned into bytes: whole pairs from the start, a
// last single digit dropped.
QStringView PairedPart(const QString& text)
{
    return QStringView(text).left(text.size() / 2 * 2);
}
} // namespace

TCommandParse ParseCommandObject(const QString& value)
{
    TCommandParse result;
    const JsonParseResult parsed = ParseLenientJson(value);
    if (!parsed.Ok()) {
        result.Error = QStringLiteral("命令格式错误，不是命令对象：") + value;
        return result;
    }
    const JsonNode root(*parsed.Document);
    const QString type = root.Member(u"TYPE").Text();
    if (type == QLatin1String("PACKET")) {
        result.Command.Type = TCommandType::Packet;
    } else if (type == QLatin1String("HEX")) {
        result.Command.Type = TCommandType::Hex;
    } else if (type == QLatin1String("ASCII")) {
        result.Command.Type = TCommandType::Ascii;
    } else {
        result.Error = QStringLiteral("未知的命令类型：") + type;
        return result;
    }
    result.Command.Cmd = root.Member(u"CMD").Text();
    result.Command.Data = root.Member(u"DATA").Text();
    // Digits that are not hex would go out as 0: such a command sends nothing.
    // "CMD" of a frame is read in its first four characters, "DATA" in pairs.
    if (result.Command.Type == TCommandType::Packet)
        result.Error = HexError(QStringLiteral("CMD"), QStringView(result.Command.Cmd).left(4));
    if (result.Error.isEmpty() && result.Command.Type != TCommandType::Ascii)
        result.Error = HexError(QStringLiteral("DATA"), PairedPart(result.Command.Data));
    result.Ok = result.Error.isEmpty();
    return result;
}

quint16 PacketCommandWord(const TCommandObject& command)
{
    return CommandWordFromText(command.Cmd);
}

QByteArray PacketData(const TCommandObject& command)
{
    return HexToBin(command.Data);
}

} // namespace orvane
