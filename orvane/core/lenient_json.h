#pragma once
// The lenient JSON reader of definition files and the writer that puts a tree
// back into text.
//
// Besides standard JSON the reader takes "//" and "/* */" comments, strings in
// single quotes, member names without quotes and bare words as string values
// (8N1, COM1, ./ex.txt). Only white space and comments may follow the root
// object. It builds the Qt JSON tree, and records the text of every number as
// it was written (1.50 stays "1.50"), keyed by the number's JSON Pointer, so
// that reading a member as text and writing the tree back keep that text.
//
// The reader never throws: a failure is a result with a message and a
// position. Input size and nesting depth are bounded.

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace orvane {

// Limits of one parse. A text beyond them is refused with an error.
struct JsonLimits {
    qsizetype MaxChars = 16 * 1024 * 1024;
    // Objects and arrays nested inside each other, the root object counting 1.
    int MaxDepth = 64;
};

// JSON Pointer (RFC 6901, "/Params/0/Baudrate") of each number read, to the
// number's text as written.
using JsonNumberTokens = QHash<QString, QString>;

struct JsonDocument {
    QJsonObject Root;
    JsonNumberTokens NumberTokens;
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

// The pointer of a member or an element below parent ("" is the root).
QString JsonPointerMember(QStringView parent, QStringView name);
QString JsonPointerElement(QStringView parent, qsizetype index);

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
    const QString& Pointer() const { return Pointer_; }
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
    JsonNode(const JsonNumberTokens* tokens, QString pointer, QJsonValue value);

    const JsonNumberTokens* Tokens;
    QString Pointer_;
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
