#pragma once
// Definition files on disk: reading one whole (bounded, GBK, lenient JSON),
// reading its members as text, and writing the tree back.

#include "core/lenient_json.h"
#include "safe_file_replace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orvane {

// Larger files are refused unread.
inline constexpr qint64 MaxDefinitionFileBytes = 16 * 1024 * 1024;

struct DefinitionFile {
    JsonDocument Json;
    // The file's bytes were GBK that decodes and encodes again to the same
    // bytes. A file read with loss is never written back.
    bool SourceLossless = false;
    // SHA-256 of the bytes the tree was read from, or of those last written
    // from it: what the file on disk must still hold before it is rewritten.
    QByteArray SourceDigest;
};

struct DefinitionLoadResult {
    enum class Failure { None, File, Text };
    std::optional<DefinitionFile> File; // set on success only
    Failure Kind = Failure::None;       // File: cannot be read; Text: does not parse
    QString Error;                      // names the file and what went wrong

    bool Ok() const { return File.has_value(); }
};

// Reads the file whole (a regular file of at most MaxDefinitionFileBytes),
// decodes it as GBK and parses it.
DefinitionLoadResult ReadDefinitionFile(const QString& path);

// The same from bytes already read; path only names the file in errors.
DefinitionLoadResult ParseDefinitionBytes(QByteArrayView bytes, const QString& path = {});

// The seven texts of a row object of "Params", in the order the list takes them.
struct ParamRowTexts {
    QString CMDID, PNAME, PVALUE, PNOTE, ONLIST, ONGET, ONSET;
};
ParamRowTexts ReadParamRow(const JsonNode& row);

// The three texts of a command entry of "Buttons".
struct ButtonEntryTexts {
    QString BNAME, ONCLICK, ONREPLY;
};
ButtonEntryTexts ReadButtonEntry(const JsonNode& entry);

// Sets member of element index of the root array arrayName to a string; false
// when there is no such array or the element is not an object.
bool SetArrayObjectMember(JsonDocument& document, const QString& arrayName, qsizetype index,
                          const QString& member, const QString& value);

// The written form: the whole tree indented, non-ASCII characters as they are
// where GBK holds them and as \u escapes where it does not, every number with
// the text it was read with, GBK, CR LF after every line, the last one too.
QByteArray DefinitionFileBytes(const JsonDocument& document);

// Writes the file's tree back to path through WriteFileSafely; refuses a
// tree read from a file that did not decode without loss, and one whose
// written form is larger than MaxDefinitionFileBytes (it could not be read
// again), leaving the file as it is.
FileWriteResult SaveDefinitionFile(const QString& path, const DefinitionFile& file);

struct DefinitionSaveResult {
    enum class Outcome {
        Saved,
        ChangedOnDisk, // the file no longer holds the bytes the tree came from
        TooLarge,      // the written form would exceed MaxDefinitionFileBytes
        Failed,        // any other refusal or write failure
    };
    Outcome Kind = Outcome::Failed;
    QString Error; // empty when saved
};

// Rewrites the file the tree was read from, only while the file at path still
// holds the bytes it was read from (or last written by this function), so an
// edit made meanwhile is never overwritten; nothing is written otherwise. On
// success the written bytes become those the file must hold for the next save.
DefinitionSaveResult SaveDefinitionFileIfUnchanged(const QString& path, DefinitionFile& file);

} // namespace orvane
