#include "core/command_object.h"

#include "core/DeviceFrame.h"
#include "core/HexText.h"
#include "core/lenient_json.h"

namespace orvane {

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
    result.Ok = true;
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
