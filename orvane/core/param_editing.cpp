#include "core/param_editing.h"

#include "core/hex_text.h"
#include "core/script_engine.h"
#include "gbk.h"

#include <QLocale>
#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane {

EEncodeError::EEncodeError(const QString& text) : std::runtime_error(text.toStdString()) {}

EEncodeRefused::EEncodeRefused(const QString& reason) : EEncodeError(reason), Reason(reason) {}

QString EncodeRefusedLogLine(const QString& name, const QString& caption, const QString& text,
                             const QString& reason)
{
    return QStringLiteral("[参数未修改] %1(%2)：输入“%3”未采用，%4")
        .arg(name, caption, text, reason);
}

QString FloatToHex(const QString& text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        throw EEncodeError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    // Beyond FLT_MAX plus half a step at the top the nearest single is infinite.
    const double limit = double(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::fabs(value) >= limit)
        throw EEncodeError(QStringLiteral("'%1' is beyond the single-precision range").arg(text));
    const float single = static_cast<float>(value);
    quint32 bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    QString hex;
    for (int shift = 24; shift >= 0; shift -= 8)
        hex += ByteToHex(quint8(bits >> shift));
    return hex;
}

ParamLimits EvalParamLimits(const QString& onList, TScriptEngine& engine)
{
    if (onList.isEmpty())
        return {199, QString()};
    ParamLimits limits;
    try {
        engine.Eval(onList);
        if (onList.contains(QStringLiteral("Length")))
            limits.MaxLength = engine.EvalInt(QStringLiteral("Length"));
        if (onList.contains(QStringLiteral("Mask")))
            limits.AllowedChars = engine.Eval(QStringLiteral("Mask"));
    } catch (const EScriptError&) {
        // What was read before the error holds.
    }
    return limits;
}

int EditorMaxLength(int limit)
{
    constexpr int unlimited = 32767; // QLineEdit's own default
    return limit > 0 ? qMin(limit, unlimited) : unlimited;
}

bool KeyAllowed(QChar key, const QString& allowed)
{
    return allowed.isEmpty() || key == QChar(8) || allowed.contains(key, Qt::CaseSensitive);
}

QString ShownValueText(const QString& hexColumn, const QString& onGet, TScriptEngine& engine)
{
    const QByteArray value = HexToBin(QStringView(hexColumn).mid(4));
    if (onGet.contains(QStringLiteral("GetStr()")))
        return DecodeGbk(value).Text;
    if (onGet.contains(QStringLiteral("GetFloat()"))) {
        quint32 bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | (i < value.size() ? quint8(value[i]) : 0u);
        float single = 0;
        std::memcpy(&single, &bits, sizeof single);
        return QString::asprintf("%.3f", double(single));
    }
    return engine.Eval(onGet);
}

QString EncodeEditText(const QString& text, const QString& onSet, TScriptEngine& engine)
{
    // What may become a row's value: hex digits only, in any number. An odd
    // count stays in the row as typed ("HEX:12B") and a write sends its whole
    // bytes, dropping the last digit. Anything else is refused before the row
    // changes, so that no write reports a value the user did not get.
    QString hex;
    if (onSet.contains(QStringLiteral("SetStr()"))) {
        const auto bytes = EncodeGbkExact(text);
        if (!bytes)
            throw EEncodeRefused(QStringLiteral("其中有GBK字符集没有的字符"));
        hex = StrToHex(*bytes);
    } else if (onSet.contains(QStringLiteral("SetFloat()"))) {
        hex = FloatToHex(text);
    } else {
        if (onSet.trimmed().isEmpty())
            throw EEncodeRefused(QStringLiteral("该参数没有编码脚本(OnSet)"));
        engine.SetAscInput(text);
        hex = engine.Eval(onSet);
        if (hex.isEmpty())
            throw EEncodeRefused(QStringLiteral("编码脚本没有给出参数值"));
    }
    hex.replace(QStringLiteral("NAN"), QStringLiteral("00"), Qt::CaseInsensitive);
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (!hexDigits.match(hex).hasMatch())
        throw EEncodeRefused(QStringLiteral("编码脚本的结果“%1”不是十六进制数字")
                                 .arg(hex.size() > 40 ? hex.left(40) + QStringLiteral("…") : hex));
    return hex.toUpper();
}

} // namespace orvane
