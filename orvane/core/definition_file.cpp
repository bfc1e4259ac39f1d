#include "core/definition_file.h"

#include "Gbk.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace orvane {

namespace {

DefinitionLoadResult LoadFailure(DefinitionLoadResult::Failure kind, const QString& error)
{
    DefinitionLoadResult result;
    result.Kind = kind;
    result.Error = error;
    return result;
}

} // namespace

DefinitionLoadResult ReadDefinitionFile(const QString& path)
{
    using F = DefinitionLoadResult::Failure;
    const QFileInfo info(path);
    if (!info.exists())
        return LoadFailure(F::File,
                           QStringLiteral("Cannot open file \"%1\": no such file").arg(path));
    // A FIFO or device would block the open or never end.
    if (!info.isFile())
        return LoadFailure(F::File,
                           QStringLiteral("Cannot open file \"%1\": not a regular file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LoadFailure(
            F::File, QStringLiteral("Cannot open file \"%1\": %2").arg(path, file.errorString()));
    const QString tooLarge = QStringLiteral("Cannot load file \"%1\": larger than %2 bytes")
                                 .arg(path)
                                 .arg(MaxDefinitionFileBytes);
    if (file.size() > MaxDefinitionFileBytes)
        return LoadFailure(F::File, tooLarge);
    const QByteArray bytes = file.read(MaxDefinitionFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return LoadFailure(
            F::File, QStringLiteral("Cannot read file \"%1\": %2").arg(path, file.errorString()));
    if (bytes.size() > MaxDefinitionFileBytes)
        return LoadFailure(F::File, tooLarge);
    return ParseDefinitionBytes(bytes, path);
}

DefinitionLoadResult ParseDefinitionBytes(QByteArrayView bytes, const QString& path)
{
    const GbkDecoded decoded = DecodeGbk(bytes);
    JsonLimits limits;
    limits.MaxChars = MaxDefinitionFileBytes;
    JsonParseResult parsed = ParseLenientJson(decoded.Text, limits);
    if (!parsed.Ok())
        return LoadFailure(DefinitionLoadResult::Failure::Text,
                           QStringLiteral("File \"%1\" is not a readable definition file: %2")
                               .arg(path, parsed.Error));
    DefinitionLoadResult result;
    result.File = DefinitionFile{std::move(*parsed.Document), decoded.Lossless};
    return result;
}

ParamRowTexts ReadParamRow(const JsonNode& row)
{
    return {row.Member(u"CMDID").Text(), row.Member(u"PNAME").Text(),  row.Member(u"PVALUE").Text(),
            row.Member(u"PNOTE").Text(), row.Member(u"ONLIST").Text(), row.Member(u"ONGET").Text(),
            row.Member(u"ONSET").Text()};
}

ButtonEntryTexts ReadButtonEntry(const JsonNode& entry)
{
    return {entry.Member(u"BNAME").Text(), entry.Member(u"ONCLICK").Text(),
            entry.Member(u"ONREPLY").Text()};
}

bool SetArrayObjectMember(JsonDocument& document, const QString& arrayName, qsizetype index,
                          const QString& member, const QString& value)
{
    const QJsonValue arrayValue = document.Root.value(arrayName);
    if (!arrayValue.isArray())
        return false;
    QJsonArray array = arrayValue.toArray();
    if (index < 0 || index >= array.size() || !array.at(index).isObject())
        return false;
    QJsonObject object = array.at(index).toObject();
    object.insert(member, value);
    array.replace(index, object);
    document.Root.insert(arrayName, array);
    return true;
}

QByteArray DefinitionFileBytes(const JsonDocument& document)
{
    JsonWriteOptions options;
    options.Indented = true;
    options.LineEnd = QStringLiteral("\r\n");
    // Most files hold only characters GBK has: one pass over the whole text
    // then, and a second one that escapes per character only when it fails.
    if (std::optional<QByteArray> bytes = EncodeGbkExact(WriteJson(document, options)))
        return *std::move(bytes);
    options.CanHold = [](QStringView text) { return GbkHolds(text); };
    // Every character left unescaped now is one GBK holds.
    return EncodeGbkExact(WriteJson(document, options)).value_or(QByteArray());
}

FileWriteResult SaveDefinitionFile(const QString& path, const DefinitionFile& file)
{
    if (!file.SourceLossless) {
        FileWriteResult result;
        result.Error = QStringLiteral("Not saving \"%1\": its bytes are not plain GBK text, and "
                                      "writing it back would change them")
                           .arg(path);
        return result;
    }
    const QByteArray bytes = DefinitionFileBytes(file.Json);
    if (bytes.isEmpty()) {
        FileWriteResult result;
        result.Error =
            QStringLiteral("Cannot save \"%1\": the text could not be encoded as GBK").arg(path);
        return result;
    }
    return WriteFileSafely(path, bytes);
}

} // namespace orvane
