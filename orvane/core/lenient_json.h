#pragma once
// The lenient JSON reader of definition files and the writer that puts a tree
// back into text.
//
// Besides standard JSON the reader takes "//" and "/* */" comments, strings in
// single quotes, member names without quotes and bare words as string values
// (8N1, COM1, ./ex.txt). Only white space and comments may follow the root
// object. It builds the Qt JSON tree, and records the text of every number as
// it was written (1.50 stays "1.50") beside the tree, so that reading a member
// as text and writing the tree back keep that text.
//
// The reader never throws: a failure is a result with a message and a
// position. Input size and nesting depth are bounded; time and memory grow
// linearly with the text: the reader writes one strict JSON text with each
// object's members already in the tree's order and duplicates dropped, and
// QJsonDocument builds the tree from it in one pass.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {

// Limits of one parse. A text beyond them is refused with an error.
struct JsonLimits {
    qsizetype MaxChars = 16 * 1024 * 1024;
    // Objects and arrays nested inside each other, the root object counting 1;
    // never more than 1024, the depth QJsonDocument builds.
    int MaxDepth = 64;
};

// The texts of numbers as they were written, for one object or array and the
// containers below it. Only numbers whose text differs from the shortest form
// of their value are kept (1.50, 1e5, -0); for the others the shortest form is
// that text. Built by the reader, never changed afterwards.
class JsonNumberTokens {
public:
    // The text of the number member name or element index; empty when none is kept.
    QStringView Text(QStringView name) const;
    QStringView Text(qsizetype index) const;
    // The texts inside the container member name or element index; null when none.
    const JsonNumberTokens* Below(QStringView name) const;
    const JsonNumberTokens* Below(qsizetype index) const;

private:
    friend class JsonTokensBuilder;
    struct Span {
        quint32 Offset = 0;
        quint32 Length = 0;
    };
    QString Chars; // the kept texts one after another
    // Sorted by name (objects) or by index (arrays).
    std::vector<std::pair<QString, Span>> NamedTexts;
    std::vector<std::pair<quint32, Span>> IndexedTexts;
    std::vector<std::pair<QString, std::unique_ptr<const JsonNumberTokens>>> NamedBelow;
    std::vector<std::pair<quint32, std::unique_ptr<const JsonNumberTokens>>> IndexedBelow;
};

struct JsonDocument {
    QJsonObject Root;
    // Number texts of the root object; null when the text had none to keep.
    std::shared_ptr<const JsonNumberTokens> NumberTokens;
};

struct JsonParseResult {
    std::optional<JsonDocument> Document; // set on success only
    QString Error;                        // empty on success; says what and where
    qsizetype Position = -1;              // offset of the failure in the text (UTF-16 units)
    int Line = 0;                         // 1-based line and column of Position
    int Column = 0;

    bool Ok() const { return Document.has_value(); }
};

JsonParseResult ParseLenientJson(QStringView text, const JsonLimits& limits = {});

// A value of a document together with its place in it, so that its numbers
// read with the text they were written with.
class JsonNode {
public:
    // The root object.
    explicit JsonNode(const JsonDocument& document);

    // Absent when this is not an object or has no such member (names are
    // matched exactly, case included).
    JsonNode Member(QStringView name) const;
    // Absent when this is not an array or index is out of range.
    JsonNode Element(qsizetype index) const;

    const QJsonValue& Value() const { return Value_; }
    bool IsAbsent() const { return Value_.isUndefined(); }
    bool IsObject() const { return Value_.isObject(); }
    bool IsArray() const { return Value_.isArray(); }
    // Elements of an array; 0 for any other value.
    qsizetype Size() const;

    // The value as text: a string its characters, a number its text as
    // written (or its shortest decimal form when set by the program), true,
    // false and null as those words, an object or array its compact JSON text,
    // an absent value the empty text.
    QString Text() const;

    // The channel rule: a number taken to the nearest integer (halves to even),
    // a string holding a decimal integer, true 1 and false 0; anything else,
    // and any value beyond 32 bits, gives 0.
    qint32 ChannelNumber() const;

private:
    JsonNode(const JsonNumberTokens* below, QStringView token, QJsonValue value);

    const JsonNumberTokens* Below; // number texts inside this container
    QStringView Token;             // this number's text as written, when kept
    QJsonValue Value_;
};

// Tells whether the target encoding holds a piece of text as it is; the
// writer escapes as \uXXXX the characters of a string it does not hold.
using JsonCharsetTest = std::function<bool(QStringView)>;

struct JsonWriteOptions {
    bool Indented = true;                   // four blanks a level, one member or element a line
    QString LineEnd = QStringLiteral("\n"); // after every line, the last one too (indented only)
    JsonCharsetTest CanHold;                // empty: every character is written as it is
};

// The text of the whole tree. Strings are standard JSON strings with non-ASCII
// characters written as they are; control characters are escaped. A number
// keeps its recorded text while the tree still holds the value that text
// gives; otherwise it is written in its shortest form (null when not finite).
// Members come in the tree's order (sorted by name).
QString WriteJson(const JsonDocument& document, const JsonWriteOptions& options = {});

// The double a number's text stands for, as the reader takes it.
double JsonNumberValue(QStringView token);

} // namespace orvane
