#include "core/lenient_json.h"

#include "core/HexText.h"

#include <QJsonArray>
#include <QLocale>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// Characters that end a bare word (a member name also ends at ':').
bool EndsBareWord(char16_t c)
{
    return c < 0x20 || IsBlank(c) || c == u',' || c == u'[' || c == u']' || c == u'{' ||
           c == u'}' || c == u'"' || c == u'\'';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Standard JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && s[i] == u'-')
        ++i;
    if (i >= n)
        return false;
    if (s[i] == u'0') {
        ++i;
    } else if (IsDigit(s[i].unicode())) {
        while (i < n && IsDigit(s[i].unicode()))
            ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == u'.') {
        ++i;
        if (i >= n || !IsDigit(s[i].unicode()))
            return false;
        while (i < n && IsDigit(s[i].unicode()))
            ++i;
    }
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        if (i >= n || !IsDigit(s[i].unicode()))
            return false;
        while (i < n && IsDigit(s[i].unicode()))
            ++i;
    }
    return i == n;
}

// The tree keeps no sign of zero (Qt stores -0 as the integer 0), so 0 and
// -0 count as the same value here.
bool SameDouble(double a, double b)
{
    return a == b;
}

// Where a value stands: its container's pointer and its name or index. The
// value's own pointer is built only for numbers and containers.
struct PathStep {
    const QString& Parent;
    QStringView Name;
    qsizetype Index = -1; // an element when 0 or above

    QString Pointer() const
    {
        return Index >= 0 ? JsonPointerElement(Parent, Index) : JsonPointerMember(Parent, Name);
    }
};

class Parser {
public:
    Parser(QStringView text, const JsonLimits& limits) : S(text), Limits(limits) {}

    JsonParseResult Run()
    {
        JsonParseResult result;
        if (S.size() > Limits.MaxChars) {
            Fail(0, QStringLiteral("the text is longer than %1 characters").arg(Limits.MaxChars));
        } else if (SkipSpace()) {
            if (I >= S.size() || S[I] != u'{') {
                Fail(I, QStringLiteral("the text does not begin with a JSON object"));
            } else {
                QJsonValue root;
                if (ParseObject(QString(), 1, root) && SkipSpace()) {
                    if (I < S.size())
                        Fail(I, QStringLiteral("unexpected text after the object"));
                    else
                        result.Document = JsonDocument{root.toObject(), std::move(Tokens)};
                }
            }
        }
        if (!result.Document) {
            result.Position = ErrorPos;
            result.Line = 1;
            qsizetype lineStart = 0;
            for (qsizetype k = 0; k < ErrorPos && k < S.size(); ++k) {
                if (S[k] == u'\n') {
                    ++result.Line;
                    lineStart = k + 1;
                }
            }
            result.Column = int(ErrorPos - lineStart + 1);
            result.Error = QStringLiteral("line %1, column %2: %3")
                               .arg(result.Line)
                               .arg(result.Column)
                               .arg(Message);
        }
        return result;
    }

private:
    bool Fail(qsizetype pos, const QString& message)
    {
        if (Message.isEmpty()) {
            ErrorPos = pos;
            Message = message;
        }
        return false;
    }

    // Skips white space and comments; false for a comment that never ends.
    bool SkipSpace()
    {
        const qsizetype n = S.size();
        while (I < n) {
            const char16_t c = S[I].unicode();
            if (IsBlank(c)) {
                ++I;
            } else if (c == u'/' && I + 1 < n && S[I + 1] == u'/') {
                I += 2;
                while (I < n && S[I] != u'\n' && S[I] != u'\r')
                    ++I;
            } else if (c == u'/' && I + 1 < n && S[I + 1] == u'*') {
                const qsizetype start = I;
                const qsizetype end = S.indexOf(u"*/", I + 2);
                if (end < 0)
                    return Fail(start, QStringLiteral("comment not closed by \"*/\""));
                I = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool AtCommentStart() const
    {
        return S[I] == u'/' && I + 1 < S.size() && (S[I + 1] == u'/' || S[I + 1] == u'*');
    }

    // A run of bare-word characters; member names also end at ':'.
    QStringView BareWord(bool name)
    {
        const qsizetype start = I;
        while (I < S.size() && !EndsBareWord(S[I].unicode()) && !(name && S[I] == u':') &&
               !AtCommentStart())
            ++I;
        return S.sliced(start, I - start);
    }

    bool ParseString(QString& out)
    {
        const char16_t quote = S[I].unicode();
        const qsizetype start = I;
        ++I;
        const qsizetype n = S.size();
        while (true) {
            // Copy the plain run up to the next quote or backslash at once.
            qsizetype runEnd = I;
            while (runEnd < n && S[runEnd] != quote && S[runEnd] != u'\\')
                ++runEnd;
            out += S.sliced(I, runEnd - I);
            I = runEnd;
            if (I >= n)
                return Fail(start, QStringLiteral("string not closed"));
            if (S[I] == quote) {
                ++I;
                return true;
            }
            // A backslash.
            if (I + 1 >= n)
                return Fail(start, QStringLiteral("string not closed"));
            const char16_t e = S[I + 1].unicode();
            switch (e) {
            case u'"': out += u'"'; break;
            case u'\'': out += u'\''; break;
            case u'\\': out += u'\\'; break;
            case u'/': out += u'/'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'u': {
                if (I + 6 > n)
                    return Fail(I, QStringLiteral("\\u needs four hex digits"));
                int code = 0;
                for (qsizetype k = I + 2; k < I + 6; ++k) {
                    const int d = HexDigitValue(S[k]);
                    if (d < 0)
                        return Fail(I, QStringLiteral("\\u needs four hex digits"));
                    code = code * 16 + d;
                }
                out += QChar(char16_t(code));
                I += 6;
                continue;
            }
            default:
                // Any other escape stays as written (a Windows path such as
                // "C:\dir" keeps its backslash).
                out += u'\\';
                out += QChar(e);
                break;
            }
            I += 2;
        }
    }

    bool ParseName(QString& name)
    {
        if (I >= S.size())
            return Fail(I, QStringLiteral("member name expected"));
        if (S[I] == u'"' || S[I] == u'\'')
            return ParseString(name);
        const qsizetype start = I;
        const QStringView word = BareWord(true);
        if (word.isEmpty())
            return Fail(start, QStringLiteral("member name expected"));
        name = word.toString();
        return true;
    }

    bool ParseValue(const PathStep& step, int depth, QJsonValue& out)
    {
        if (I >= S.size())
            return Fail(I, QStringLiteral("value expected"));
        const QChar c = S[I];
        if (c == u'{')
            return ParseObject(step.Pointer(), depth + 1, out);
        if (c == u'[')
            return ParseArray(step.Pointer(), depth + 1, out);
        if (c == u'"' || c == u'\'') {
            QString text;
            if (!ParseString(text))
                return false;
            out = QJsonValue(text);
            return true;
        }
        const qsizetype start = I;
        // Inside a value a ':' is part of the word (C:\dir\file.txt).
        const QStringView word = BareWord(false);
        if (word.isEmpty())
            return Fail(start, QStringLiteral("value expected"));
        if (word == u"true") {
            out = QJsonValue(true);
        } else if (word == u"false") {
            out = QJsonValue(false);
        } else if (word == u"null") {
            out = QJsonValue(QJsonValue::Null);
        } else if (IsJsonNumber(word)) {
            out = QJsonValue(JsonNumberValue(word));
            Tokens.insert(step.Pointer(), word.toString());
        } else {
            out = QJsonValue(word.toString());
        }
        return true;
    }

    bool CheckDepth(int depth)
    {
        if (depth > Limits.MaxDepth)
            return Fail(I, QStringLiteral("nested deeper than %1 levels").arg(Limits.MaxDepth));
        return true;
    }

    bool ParseObject(const QString& pointer, int depth, QJsonValue& out)
    {
        if (!CheckDepth(depth))
            return false;
        ++I; // '{'
        QJsonObject object;
        if (!SkipSpace())
            return false;
        if (I < S.size() && S[I] == u'}') {
            ++I;
            out = object;
            return true;
        }
        while (true) {
            QString name;
            if (!ParseName(name) || !SkipSpace())
                return false;
            if (I >= S.size() || S[I] != u':')
                return Fail(I, QStringLiteral("':' expected after member name"));
            ++I;
            if (!SkipSpace())
                return false;
            QJsonValue value;
            if (!ParseValue(PathStep{pointer, name}, depth, value) || !SkipSpace())
                return false;
            object.insert(name, value);
            if (I < S.size() && S[I] == u',') {
                ++I;
                if (!SkipSpace())
                    return false;
                continue;
            }
            if (I < S.size() && S[I] == u'}') {
                ++I;
                out = object;
                return true;
            }
            return Fail(I, QStringLiteral("',' or '}' expected"));
        }
    }

    bool ParseArray(const QString& pointer, int depth, QJsonValue& out)
    {
        if (!CheckDepth(depth))
            return false;
        ++I; // '['
        QJsonArray array;
        if (!SkipSpace())
            return false;
        if (I < S.size() && S[I] == u']') {
            ++I;
            out = array;
            return true;
        }
        while (true) {
            QJsonValue value;
            if (!ParseValue(PathStep{pointer, {}, array.size()}, depth, value) || !SkipSpace())
                return false;
            array.append(value);
            if (I < S.size() && S[I] == u',') {
                ++I;
                if (!SkipSpace())
                    return false;
                continue;
            }
            if (I < S.size() && S[I] == u']') {
                ++I;
                out = array;
                return true;
            }
            return Fail(I, QStringLiteral("',' or ']' expected"));
        }
    }

    QStringView S;
    JsonLimits Limits;
    qsizetype I = 0;
    JsonNumberTokens Tokens;
    QString Message;
    qsizetype ErrorPos = 0;
};

QString ShortestNumber(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("null");
    if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v)))
        return QString::number(qint64(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

class Writer {
public:
    Writer(const JsonNumberTokens* tokens, const JsonWriteOptions& options)
        : Tokens(tokens), Options(options)
    {
    }

    void Value(const QJsonValue& value, const QString& pointer, int level)
    {
        switch (value.type()) {
        case QJsonValue::Null: Out += QLatin1String("null"); break;
        case QJsonValue::Bool:
            Out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
            break;
        case QJsonValue::Double: Number(value.toDouble(), pointer); break;
        case QJsonValue::String: String(value.toString()); break;
        case QJsonValue::Array: Array(value.toArray(), pointer, level); break;
        case QJsonValue::Object: Object(value.toObject(), pointer, level); break;
        case QJsonValue::Undefined: Out += QLatin1String("null"); break;
        }
    }

    void EndLine()
    {
        if (Options.Indented)
            Out += Options.LineEnd;
    }

    QString Out;

private:
    void Indent(int level)
    {
        if (Options.Indented)
            Out += QString(level * 4, u' ');
    }

    void Number(double v, const QString& pointer)
    {
        if (Tokens) {
            const auto it = Tokens->constFind(pointer);
            if (it != Tokens->cend() && SameDouble(JsonNumberValue(*it), v)) {
                Out += *it;
                return;
            }
        }
        Out += ShortestNumber(v);
    }

    void Escape(char16_t u)
    {
        Out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }

    // Non-ASCII text as it is where the target holds it, else \u escapes.
    void NonAscii(QStringView run)
    {
        if (!Options.CanHold || Options.CanHold(run)) {
            Out += run;
            return;
        }
        qsizetype k = 0;
        while (k < run.size()) {
            const qsizetype len =
                (run[k].isHighSurrogate() && k + 1 < run.size() && run[k + 1].isLowSurrogate()) ? 2
                                                                                                : 1;
            const QStringView one = run.sliced(k, len);
            if (Options.CanHold(one)) {
                Out += one;
            } else {
                for (const QChar c : one)
                    Escape(c.unicode());
            }
            k += len;
        }
    }

    void String(const QString& s)
    {
        Out += u'"';
        qsizetype k = 0;
        const qsizetype n = s.size();
        while (k < n) {
            const char16_t c = s[k].unicode();
            if (c >= 0x80) {
                qsizetype end = k;
                while (end < n && s[end].unicode() >= 0x80)
                    ++end;
                NonAscii(QStringView(s).sliced(k, end - k));
                k = end;
                continue;
            }
            switch (c) {
            case u'"': Out += QLatin1String("\\\""); break;
            case u'\\': Out += QLatin1String("\\\\"); break;
            case u'\b': Out += QLatin1String("\\b"); break;
            case u'\f': Out += QLatin1String("\\f"); break;
            case u'\n': Out += QLatin1String("\\n"); break;
            case u'\r': Out += QLatin1String("\\r"); break;
            case u'\t': Out += QLatin1String("\\t"); break;
            default:
                if (c < 0x20 || c == 0x7F)
                    Escape(c);
                else
                    Out += QChar(c);
            }
            ++k;
        }
        Out += u'"';
    }

    void Array(const QJsonArray& array, const QString& pointer, int level)
    {
        if (array.isEmpty()) {
            Out += QLatin1String("[]");
            return;
        }
        Out += u'[';
        EndLine();
        for (qsizetype i = 0; i < array.size(); ++i) {
            Indent(level + 1);
            Value(array.at(i), JsonPointerElement(pointer, i), level + 1);
            if (i + 1 < array.size())
                Out += u',';
            EndLine();
        }
        Indent(level);
        Out += u']';
    }

    void Object(const QJsonObject& object, const QString& pointer, int level)
    {
        if (object.isEmpty()) {
            Out += QLatin1String("{}");
            return;
        }
        Out += u'{';
        EndLine();
        qsizetype left = object.size();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            Indent(level + 1);
            String(it.key());
            Out += Options.Indented ? QLatin1String(": ") : QLatin1String(":");
            Value(it.value(), JsonPointerMember(pointer, it.key()), level + 1);
            if (--left > 0)
                Out += u',';
            EndLine();
        }
        Indent(level);
        Out += u'}';
    }

    const JsonNumberTokens* Tokens;
    const JsonWriteOptions& Options;
};

} // namespace

double JsonNumberValue(QStringView token)
{
    // The C locale's reading; an overflow gives an infinity, an underflow 0.
    bool ok = false;
    return QLocale::c().toDouble(token, &ok);
}

JsonParseResult ParseLenientJson(QStringView text, const JsonLimits& limits)
{
    return Parser(text, limits).Run();
}

QString JsonPointerMember(QStringView parent, QStringView name)
{
    QString pointer;
    pointer.reserve(parent.size() + name.size() + 1);
    pointer += parent;
    pointer += u'/';
    for (const QChar c : name) {
        if (c == u'~')
            pointer += QLatin1String("~0");
        else if (c == u'/')
            pointer += QLatin1String("~1");
        else
            pointer += c;
    }
    return pointer;
}

QString JsonPointerElement(QStringView parent, qsizetype index)
{
    return parent.toString() + u'/' + QString::number(index);
}

JsonNode::JsonNode(const JsonDocument& document)
    : Tokens(&document.NumberTokens), Value_(document.Root)
{
}

JsonNode::JsonNode(const JsonNumberTokens* tokens, QString pointer, QJsonValue value)
    : Tokens(tokens), Pointer_(std::move(pointer)), Value_(std::move(value))
{
}

JsonNode JsonNode::Member(QStringView name) const
{
    QJsonValue value(QJsonValue::Undefined);
    if (Value_.isObject()) {
        const QJsonObject object = Value_.toObject();
        const auto it = object.constFind(name);
        if (it != object.constEnd())
            value = it.value();
    }
    return JsonNode(Tokens, JsonPointerMember(Pointer_, name), value);
}

JsonNode JsonNode::Element(qsizetype index) const
{
    QJsonValue value(QJsonValue::Undefined);
    if (Value_.isArray()) {
        const QJsonArray array = Value_.toArray();
        if (index >= 0 && index < array.size())
            value = array.at(index);
    }
    return JsonNode(Tokens, JsonPointerElement(Pointer_, index), value);
}

qsizetype JsonNode::Size() const
{
    return Value_.isArray() ? Value_.toArray().size() : 0;
}

QString JsonNode::Text() const
{
    switch (Value_.type()) {
    case QJsonValue::Undefined: return {};
    case QJsonValue::String: return Value_.toString();
    default: break;
    }
    JsonWriteOptions compact;
    compact.Indented = false;
    Writer writer(Tokens, compact);
    writer.Value(Value_, Pointer_, 0);
    return writer.Out;
}

qint32 JsonNode::ChannelNumber() const
{
    constexpr double Low = std::numeric_limits<qint32>::min();
    constexpr double High = std::numeric_limits<qint32>::max();
    switch (Value_.type()) {
    case QJsonValue::Bool: return Value_.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        const double rounded = std::nearbyint(Value_.toDouble());
        if (!std::isfinite(rounded) || rounded < Low || rounded > High)
            return 0;
        return qint32(rounded);
    }
    case QJsonValue::String: {
        const QString s = Value_.toString();
        qsizetype k = 0;
        if (k < s.size() && (s[k] == u'-' || s[k] == u'+'))
            ++k;
        if (k == s.size())
            return 0;
        for (qsizetype j = k; j < s.size(); ++j) {
            if (!IsDigit(s[j].unicode()))
                return 0;
        }
        bool ok = false;
        const qint32 v = s.toInt(&ok, 10);
        return ok ? v : 0;
    }
    default: return 0;
    }
}

QString WriteJson(const JsonDocument& document, const JsonWriteOptions& options)
{
    Writer writer(&document.NumberTokens, options);
    writer.Value(document.Root, QString(), 0);
    writer.EndLine();
    return writer.Out;
}

} // namespace orvane
