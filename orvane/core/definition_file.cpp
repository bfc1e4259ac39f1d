/*
 * Reads definition files from disk within a size bound, decodes them as GBK and parses the lenient
 * JSON into a DefinitionFile. That DefinitionFile records whether the decoding was lossless and
 * the SHA-256 of the source bytes. ReadDefinitionFile checks the path and size, then hands the
 * bytes to ParseDefinitionBytes. Both save functions first go through BytesToSave, which refuses
 * lossy sources, unencodable text and oversized output, and only then call WriteFileSafely.
 * SaveDefinitionFileIfUnchanged also compares the digest of the bytes on disk with SourceDigest
 * before writing and stores the digest of the written bytes afterwards, so it can be called again
 * for the next save.
 */
#include "core/definition_file.h"

#include "gbk.h"

#include <QCryptographicHash>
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

QByteArray Digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

FileWriteResult WriteFailure(const QString& error)
{
    FileWriteResult result;
    result.Error = error;
    return result;
}

// The bytes to write, or an error (set in refusal) when the tree is not to be written.
QByteArray BytesToSave(const QString& path, const DefinitionFile& file, FileWriteResult& refusal,
                       bool& tooLarge)
{
    // Reset first so a caller reads true only for the size refusal, never a stale value.
    tooLarge = false;
    // A lossy source is refused before encoding, so nothing else is tried for it.
    if (!file.SourceLossless) {
        refusal = WriteFailure(QStringLiteral("Not saving \"%1\": its bytes are not plain GBK "
                                              "text, and writing it back would change them")
                                   .arg(path));
        return {};
    }
    QByteArray bytes = DefinitionFileBytes(file.Json);
    // An empty result here means DefinitionFileBytes found no GBK form for the text.
    if (bytes.isEmpty()) {
        refusal = WriteFailure(
            QStringLiteral("Cannot save \"%1\": the text could not be encoded as GBK").arg(path));
        return {};
    }
    // Indenting can make the text much longer than the file it came from;
    // what could not be loaded again is not written.
    if (bytes.size() > MaxDefinitionFileBytes) {
        tooLarge = true;
        refusal = WriteFailure(QStringLiteral("Not saving \"%1\": its written form would be %2 "
                                              "bytes, more than the %3 a definition file may have")
                                   .arg(path)
                                   .arg(bytes.size())
                                   .arg(MaxDefinitionFileBytes));
        return {};
    }
    return bytes;
}

// The file's current bytes, or nothing when it is not a readable regular file
// within the size bound.
std::optional<QByteArray> CurrentBytes(const QString& path)
{
    const QFileInfo info(path);
    // The size is checked before opening, so an oversized file is never read; a FIFO or device is
    // not a regular file and is skipped.
    if (!info.isFile() || info.size() > MaxDefinitionFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the bound shows a file that grew after the size check, without reading
    // all of it.
    QByteArray bytes = file.read(MaxDefinitionFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxDefinitionFileBytes)
        return std::nullopt;
    return bytes;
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
    // The size is checked before reading and again after, since the file can grow in between;
    // reading at most one byte more than the bound is enough to detect that.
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
    // The parser is bounded by the same number as the file, counted in decoded characters.
    limits.MaxChars = MaxDefinitionFileBytes;
    JsonParseResult parsed = ParseLenientJson(decoded.Text, limits);
    if (!parsed.Ok())
        return LoadFailure(DefinitionLoadResult::Failure::Text,
                           QStringLiteral("File \"%1\" is not a readable definition file: %2")
                               .arg(path, parsed.Error));
    DefinitionLoadResult result;
    // The digest is of the raw bytes, not the decoded text, so a later save compares exactly what
    // is on disk.
    result.File = DefinitionFile{std::move(*parsed.Document), decoded.Lossless, Digest(bytes)};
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
    // Qt's JSON containers hand out copies: the changed object must be put back into the array and
    // the array back into the root, or the edit is lost.
    QJsonObject object = array.at(index).toObject();
    // Replaces any existing member; the new value is always a string, even where the old one was a
    // number.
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
    // The second pass lets the writer leave a character unescaped only where GBK can hold it.
    options.CanHold = [](QStringView text) { return GbkHolds(text); };
    // Every character left unescaped now is one GBK holds.
    return EncodeGbkExact(WriteJson(document, options)).value_or(QByteArray());
}

FileWriteResult SaveDefinitionFile(const QString& path, const DefinitionFile& file)
{
    FileWriteResult refusal;
    bool tooLarge = false;
    const QByteArray bytes = BytesToSave(path, file, refusal, tooLarge);
    // An empty result means BytesToSave refused, and refusal holds the reason.
    if (bytes.isEmpty())
        return refusal;
    return WriteFileSafely(path, bytes);
}

DefinitionSaveResult SaveDefinitionFileIfUnchanged(const QString& path, DefinitionFile& file)
{
    using O = DefinitionSaveResult::Outcome;
    const std::optional<QByteArray> current = CurrentBytes(path);
    // A missing, unreadable or oversized file, or a tree with no recorded digest, counts as
    // changed, so nothing is written.
    if (!current || file.SourceDigest.isEmpty() || Digest(*current) != file.SourceDigest)
        return {O::ChangedOnDisk,
                QStringLiteral("Not saving \"%1\": the file changed on disk since it was read")
                    .arg(path)};
    FileWriteResult refusal;
    bool tooLarge = false;
    const QByteArray bytes = BytesToSave(path, file, refusal, tooLarge);
    if (bytes.isEmpty())
        return {tooLarge ? O::TooLarge : O::Failed, refusal.Error};
    const FileWriteResult written = WriteFileSafely(path, bytes);
    if (!written.Ok)
        return {O::Failed, written.Error};
    // The next save then compares the disk against the bytes just written, not the original ones.
    file.SourceDigest = Digest(bytes);
    return {O::Saved, {}};
}

} // namespace orvane
