#include "core/lenient_json.h"

#include "core/hex_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

QString ShortestNumber(double v);

// A number whose text is not the one the writer would give its value keeps
// that text. Plain integers of up to 15 digits are their own shortest form.
bool KeepsNumberText(QStringView word, double value)
{
    qsizetype k = word.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = word.size() - k;
    if (digits >= 1 && digits <= 15 && word[k] != u'0') {
        while (k < word.size() && IsDigit(word[k].unicode()))
            ++k;
        if (k == word.size())
            return false;
    }
    if (word == u"0")
        return false;
    // As the tree holds it (it keeps no sign of zero).
    return word != ShortestNumber(QJsonValue(value).toDouble());
}

// A value the strict text cannot carry as the tree holds it (an infinity, or
// an integral double beyond 2^53 that the strict reader would make an
// integer): the strict text holds a stand-in, and the value is put in its
// place once the tree is built.
struct Step {
    QString Name;         // within an object
    qsizetype Index = -1; // within an array, when not negative
};
struct Patch {
    std::vector<Step> Path; // innermost step first; empty for the value itself
    double Value = 0;
    // Instead of a value: the object there is built again member by member.
    // The strict reader orders names beyond U+FFFF by code point, inserting
    // orders them by UTF-16 unit, as every other object of the tree is.
    bool Reinsert = false;
};

// One value as read: it is written to the strict text; what that text does
// not carry is kept here.
struct Parsed {
    QStringView Token;                       // a number's text, when kept
    std::unique_ptr<JsonNumberTokens> Below; // texts inside a container
    std::vector<Patch> Patches;              // values to put in place
};

// The strict JSON text (UTF-8) the tree is built from.
class StrictText {
public:
    explicit StrictText(qsizetype expected) { Bytes.resize(std::max<qsizetype>(expected, 64)); }

    // Room for n more bytes; Commit(end) then says how far they were written.
    char* Room(qsizetype n)
    {
        if (Used + n > Bytes.size())
            Bytes.resize(std::max(Used + n, Bytes.size() * 2));
        return Bytes.data() + Used;
    }
    void Commit(const char* end) { Used = end - Bytes.constData(); }
    void Put(char c)
    {
        *Room(1) = c;
        ++Used;
    }
    void Put(const char* text, qsizetype n)
    {
        std::memcpy(Room(n), text, std::size_t(n));
        Used += n;
    }
    qsizetype Size() const { return Used; }
    const char* At(qsizetype offset) const { return Bytes.constData() + offset; }
    void Truncate(qsizetype size) { Used = size; }
    QByteArray Take()
    {
        Bytes.resize(Used);
        return std::move(Bytes);
    }

    // A JSON string of the characters of s. Surrogates go as \u escapes, so
    // that lone ones keep their code units.
    void PutString(QStringView s)
    {
        static constexpr char Hex[] = "0123456789abcdef";
        char* p = Room(s.size() * 6 + 2);
        *p++ = '"';
        for (const QChar qc : s) {
            const char16_t c = qc.unicode();
            if (c < 0x80) {
                if (c >= 0x20 && c != u'"' && c != u'\\') {
                    *p++ = char(c);
                } else if (c == u'"' || c == u'\\') {
                    *p++ = '\\';
                    *p++ = char(c);
                } else {
                    std::memcpy(p, "\\u00", 4);
                    p[4] = Hex[c >> 4];
                    p[5] = Hex[c & 15];
                    p += 6;
                }
            } else if (c < 0x800) {
                *p++ = char(0xC0 | (c >> 6));
                *p++ = char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                *p++ = '\\';
                *p++ = 'u';
                for (int shift = 12; shift >= 0; shift -= 4)
                    *p++ = Hex[(c >> shift) & 15];
            } else {
                *p++ = char(0xE0 | (c >> 12));
                *p++ = char(0x80 | ((c >> 6) & 0x3F));
                *p++ = char(0x80 | (c & 0x3F));
            }
        }
        *p++ = '"';
        Commit(p);
    }

private:
    QByteArray Bytes;
    qsizetype Used = 0;
};

// A plain integer of up to 15 digits: its text is its value's shortest form
// and the strict reader takes it as the same integer.
bool IsShortInteger(QStringView word)
{
    const qsizetype k = word.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = word.size() - k;
    if (digits < 1 || digits > 15 || word[k] == u'0')
        return false;
    for (qsizetype j = k; j < word.size(); ++j) {
        if (!IsDigit(word[j].unicode()))
            return false;
    }
    return true;
}

// The first eight code units of a name as two numbers that order as the
// names do wherever they differ (a missing unit counts as 0, so equal
// numbers leave the order to the names themselves).
std::pair<quint64, quint64> NameKey(QStringView name)
{
    quint64 key[2] = {0, 0};
    const qsizetype n = std::min<qsizetype>(name.size(), 8);
    for (qsizetype k = 0; k < n; ++k)
        key[k / 4] |= quint64(name[k].unicode()) << (16 * (3 - k % 4));
    return {key[0], key[1]};
}

// Sets value at the place path names below node (outermost step last). Each
// container on the way is taken out of its parent while it is changed, so
// that it is changed in place rather than copied.
void PutAt(QJsonValue& node, const Patch& patch, std::size_t left)
{
    if (left == 0) {
        if (!patch.Reinsert) {
            node = QJsonValue(patch.Value);
            return;
        }
        const QJsonObject built = node.toObject();
        QJsonObject object;
        for (auto it = built.constBegin(); it != built.constEnd(); ++it)
            object.insert(it.key(), it.value());
        node = object;
        return;
    }
    const std::vector<Step>& path = patch.Path;
    const Step& step = path[left - 1];
    if (step.Index < 0) {
        QJsonObject object = node.toObject();
        node = QJsonValue();
        QJsonValue child = object.value(step.Name);
        object.insert(step.Name, QJsonValue());
        PutAt(child, patch, left - 1);
        object.insert(step.Name, child);
        child = QJsonValue();
        node = object;
    } else {
        QJsonArray array = node.toArray();
        node = QJsonValue();
        QJsonValue child = array.at(step.Index);
        array.replace(step.Index, QJsonValue());
        PutAt(child, patch, left - 1);
        array.replace(step.Index, child);
        child = QJsonValue();
        node = array;
    }
}

} // namespace

// Fills the number texts of one container as its values are read.
class JsonTokensBuilder {
public:
    static void AddText(std::unique_ptr<JsonNumberTokens>& node, QStringView name, QStringView text)
    {
        Ensure(node).NamedTexts.emplace_back(name.toString(), Append(*node, text));
    }
    static void AddText(std::unique_ptr<JsonNumberTokens>& node, qsizetype index, QStringView text)
    {
        Ensure(node).IndexedTexts.emplace_back(quint32(index), Append(*node, text));
    }
    static void AddBelow(std::unique_ptr<JsonNumberTokens>& node, QStringView name,
                         std::unique_ptr<JsonNumberTokens> below)
    {
        Ensure(node).NamedBelow.emplace_back(name.toString(), std::move(below));
    }
    static void AddBelow(std::unique_ptr<JsonNumberTokens>& node, qsizetype index,
                         std::unique_ptr<JsonNumberTokens> below)
    {
        Ensure(node).IndexedBelow.emplace_back(quint32(index), std::move(below));
    }

private:
    static JsonNumberTokens& Ensure(std::unique_ptr<JsonNumberTokens>& node)
    {
        if (!node)
            node = std::make_unique<JsonNumberTokens>();
        return *node;
    }
    static JsonNumberTokens::Span Append(JsonNumberTokens& node, QStringView text)
    {
        const JsonNumberTokens::Span span{quint32(node.Chars.size()), quint32(text.size())};
        node.Chars += text;
        return span;
    }
};

namespace {

// Texts longer than this cannot be read: kept number texts are placed by
// 32-bit offsets.
constexpr qsizetype MaxReadableChars = 0x7FFFFFFF;

class Parser {
public:
    Parser(QStringView text, const JsonLimits& limits) : S(text), Limits(limits) {}

    JsonParseResult Run()
    {
        JsonParseResult result;
        const qsizetype maxChars = std::min(Limits.MaxChars, MaxReadableChars);
        if (S.size() > maxChars) {
            Fail(0, QStringLiteral("the text is longer than %1 characters").arg(maxChars));
        } else if (SkipSpace()) {
            if (I >= S.size() || S[I] != u'{') {
                Fail(I, QStringLiteral("the text does not begin with a JSON object"));
            } else {
                Parsed root;
                if (ParseObject(1, root) && SkipSpace()) {
                    if (I < S.size())
                        Fail(I, QStringLiteral("unexpected text after the object"));
                    else
                        result.Document = BuildTree(root);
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

    // A quoted string. Without escapes view is its characters in the text and
    // built stays empty; with them built holds the characters and view shows it.
    bool ParseString(QString& built, QStringView& view)
    {
        const char16_t quote = S[I].unicode();
        const qsizetype start = I;
        ++I;
        const qsizetype n = S.size();
        bool escaped = false;
        while (true) {
            // Take the plain run up to the next quote or backslash at once.
            qsizetype runEnd = I;
            while (runEnd < n && S[runEnd] != quote && S[runEnd] != u'\\')
                ++runEnd;
            if (runEnd >= n)
                return Fail(start, QStringLiteral("string not closed"));
            if (!escaped && S[runEnd] == quote) {
                view = S.sliced(I, runEnd - I);
                I = runEnd + 1;
                return true;
            }
            escaped = true;
            built += S.sliced(I, runEnd - I);
            I = runEnd;
            if (S[I] == quote) {
                ++I;
                view = built;
                return true;
            }
            // A backslash.
            if (I + 1 >= n)
                return Fail(start, QStringLiteral("string not closed"));
            const char16_t e = S[I + 1].unicode();
            switch (e) {
            case u'"': built += u'"'; break;
            case u'\'': built += u'\''; break;
            case u'\\': built += u'\\'; break;
            case u'/': built += u'/'; break;
            case u'b': built += u'\b'; break;
            case u'f': built += u'\f'; break;
            case u'n': built += u'\n'; break;
            case u'r': built += u'\r'; break;
            case u't': built += u'\t'; break;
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
                built += QChar(char16_t(code));
                I += 6;
                continue;
            }
            default:
                // Any other escape stays as written (a Windows path such as
                // "C:\dir" keeps its backslash).
                built += u'\\';
                built += QChar(e);
                break;
            }
            I += 2;
        }
    }

    // A member name as a view into the text, or into built for a name with escapes.
    bool ParseName(QString& built, QStringView& name)
    {
        if (I >= S.size())
            return Fail(I, QStringLiteral("member name expected"));
        if (S[I] == u'"' || S[I] == u'\'')
            return ParseString(built, name);
        const qsizetype start = I;
        name = BareWord(true);
        if (name.isEmpty())
            return Fail(start, QStringLiteral("member name expected"));
        return true;
    }

    // The tree from the strict text, with the values that text cannot carry
    // put in place.
    std::optional<JsonDocument> BuildTree(Parsed& root)
    {
        // Only the strict text and the tree are needed from here on.
        std::vector<Member>().swap(Members);
        std::vector<MemberExtra>().swap(Extras);
        std::vector<QString>().swap(BuiltNames);
        Scratch = QByteArray();
        QJsonParseError error{};
        QJsonObject object = QJsonDocument::fromJson(Out.Take(), &error).object();
        if (error.error != QJsonParseError::NoError) {
            Fail(0, QStringLiteral("the tree could not be built: %1").arg(error.errorString()));
            return std::nullopt;
        }
        if (!root.Patches.empty()) {
            QJsonValue tree(std::move(object));
            for (const Patch& patch : root.Patches)
                PutAt(tree, patch, patch.Path.size());
            object = tree.toObject();
        }
        return JsonDocument{std::move(object),
                            std::shared_ptr<const JsonNumberTokens>(std::move(root.Below))};
    }

    bool ParseValue(int depth, Parsed& out)
    {
        if (I >= S.size())
            return Fail(I, QStringLiteral("value expected"));
        const QChar c = S[I];
        if (c == u'{')
            return ParseObject(depth + 1, out);
        if (c == u'[')
            return ParseArray(depth + 1, out);
        if (c == u'"' || c == u'\'') {
            QString built;
            QStringView view;
            if (!ParseString(built, view))
                return false;
            Out.PutString(view);
            return true;
        }
        const qsizetype start = I;
        // Inside a value a ':' is part of the word (C:\dir\file.txt).
        const QStringView word = BareWord(false);
        if (word.isEmpty())
            return Fail(start, QStringLiteral("value expected"));
        if (word == u"true" || word == u"false" || word == u"null") {
            PutAscii(word);
        } else if (IsJsonNumber(word)) {
            PutNumber(word, out);
        } else {
            Out.PutString(word);
        }
        return true;
    }

    void PutAscii(QStringView word)
    {
        char* p = Out.Room(word.size());
        for (const QChar c : word)
            *p++ = char(c.unicode());
        Out.Commit(p);
    }

    // A number in a form the strict reader takes as the value this reader
    // gives it (the double of its text, an integer when the tree holds one).
    void PutNumber(QStringView word, Parsed& out)
    {
        if (IsShortInteger(word)) {
            PutAscii(word);
            return;
        }
        const double value = JsonNumberValue(word);
        if (KeepsNumberText(word, value))
            out.Token = word;
        constexpr double Exact = 9007199254740992.0;       // 2^53
        constexpr double Int64End = 9223372036854775808.0; // 2^63
        char buffer[40];
        std::to_chars_result written{};
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= Exact) {
            written = std::to_chars(buffer, buffer + sizeof buffer, qint64(value));
        } else if (!std::isfinite(value) ||
                   (value == std::trunc(value) && value >= -Int64End && value < Int64End)) {
            // An infinity, or an integral double the strict reader would
            // turn into an integer.
            out.Patches.push_back({{}, value, false});
            Out.Put('0');
            return;
        } else {
            written = std::to_chars(buffer, buffer + sizeof buffer, value);
        }
        Out.Put(buffer, written.ptr - buffer);
    }

    bool CheckDepth(int depth)
    {
        // The strict reader refuses deeper trees whatever the limit says.
        constexpr int TreeDepth = 1024;
        const int maxDepth = std::min(Limits.MaxDepth, TreeDepth);
        if (depth > maxDepth)
            return Fail(I, QStringLiteral("nested deeper than %1 levels").arg(maxDepth));
        return true;
    }

    // One member as read, until its object is complete: its name and where
    // its text begins in the strict text (it ends at the next member's ',').
    struct Member {
        const QChar* NameData = nullptr;
        quint32 NameSize = 0;
        qint32 Extra = -1; // index in Extras of what the text does not carry
        qsizetype Begin = 0;

        QStringView Name() const { return QStringView(NameData, NameSize); }
    };
    struct MemberExtra {
        QStringView Token;
        std::unique_ptr<JsonNumberTokens> Below;
        std::vector<Patch> Patches;
    };

    struct OrderKey {
        quint64 Key0 = 0;
        quint64 Key1 = 0;
        quint32 Index = 0; // of the member within its object
    };

    // Negative, 0 or positive as the name of a is before, the same as or after that of b.
    static int CompareNames(const OrderKey& a, const OrderKey& b,
                            std::vector<Member>::const_iterator members)
    {
        if (a.Key0 != b.Key0)
            return a.Key0 < b.Key0 ? -1 : 1;
        if (a.Key1 != b.Key1)
            return a.Key1 < b.Key1 ? -1 : 1;
        return members[a.Index].Name().compare(members[b.Index].Name());
    }

    bool ParseObject(int depth, Parsed& out)
    {
        if (!CheckDepth(depth))
            return false;
        ++I; // '{'
        if (!SkipSpace())
            return false;
        Out.Put('{');
        if (I < S.size() && S[I] == u'}') {
            ++I;
            Out.Put('}');
            return true;
        }
        // This object's members, their texts and names with escapes are kept
        // above these marks on the parser's stacks.
        const std::size_t members = Members.size();
        const std::size_t extras = Extras.size();
        const std::size_t builtNames = BuiltNames.size();
        while (true) {
            QString built;
            QStringView name;
            if (!ParseName(built, name) || !SkipSpace())
                return false;
            if (!built.isNull()) {
                BuiltNames.push_back(std::move(built));
                name = BuiltNames.back();
            }
            if (I >= S.size() || S[I] != u':')
                return Fail(I, QStringLiteral("':' expected after member name"));
            ++I;
            if (!SkipSpace())
                return false;
            Member member;
            member.NameData = name.data();
            member.NameSize = quint32(name.size());
            if (Members.size() > members)
                Out.Put(',');
            member.Begin = Out.Size();
            Out.PutString(name);
            Out.Put(':');
            Parsed value;
            if (!ParseValue(depth, value) || !SkipSpace())
                return false;
            if (!value.Token.isEmpty() || value.Below || !value.Patches.empty()) {
                member.Extra = qint32(Extras.size());
                Extras.push_back({value.Token, std::move(value.Below), std::move(value.Patches)});
            }
            Members.push_back(member);
            if (I < S.size() && S[I] == u',') {
                ++I;
                if (!SkipSpace())
                    return false;
                continue;
            }
            if (I < S.size() && S[I] == u'}') {
                ++I;
                FinishObject(members, out);
                Members.resize(members);
                Extras.resize(extras);
                BuiltNames.resize(builtNames);
                return true;
            }
            return Fail(I, QStringLiteral("',' or '}' expected"));
        }
    }

    // The members of the object from Members[first] on are written again in
    // the tree's own (sorted) order, and of members with the same name only
    // the last one, so that the strict reader has nothing to move or drop.
    void FinishObject(std::size_t first, Parsed& out)
    {
        const auto begin = Members.begin() + std::ptrdiff_t(first);
        const auto end = Members.end();
        // Sorted by name, and of one name in the order read; small keys are
        // sorted rather than the members.
        Order.clear();
        bool ordered = true;
        bool surrogates = false;
        for (auto it = begin; it < end; ++it) {
            for (const QChar c : it->Name())
                surrogates = surrogates || c.isSurrogate();
            const auto [key0, key1] = NameKey(it->Name());
            Order.push_back({key0, key1, quint32(it - begin)});
            ordered = ordered && (Order.size() < 2 ||
                                  CompareNames(Order[Order.size() - 2], Order.back(), begin) < 0);
        }
        if (surrogates)
            out.Patches.push_back({{}, 0, true});
        if (ordered) {
            Out.Put('}');
            for (auto it = begin; it < end; ++it)
                TakeExtra(*it, out);
            return;
        }
        std::sort(Order.begin(), Order.end(), [begin](const OrderKey& a, const OrderKey& b) {
            const int names = CompareNames(a, b, begin);
            return names != 0 ? names < 0 : a.Index < b.Index;
        });
        // Each member's text ends where the next one's ',' is, the last one's at the end.
        const qsizetype objectEnd = Out.Size();
        const auto textEnd = [&](quint32 index) {
            return begin + index + 1 < end ? begin[index + 1].Begin - 1 : objectEnd;
        };
        const qsizetype from = begin->Begin;
        const qsizetype size = Out.Size() - from;
        Scratch.resize(size);
        std::memcpy(Scratch.data(), Out.At(from), std::size_t(size));
        Out.Truncate(from);
        bool firstKept = true;
        for (std::size_t k = 0; k < Order.size(); ++k) {
            const Member& member = begin[Order[k].Index];
            // Of each run of one name the last member counts.
            if (k + 1 < Order.size() && CompareNames(Order[k], Order[k + 1], begin) == 0)
                continue;
            if (!firstKept)
                Out.Put(',');
            firstKept = false;
            Out.Put(Scratch.constData() + (member.Begin - from),
                    textEnd(Order[k].Index) - member.Begin);
            TakeExtra(member, out);
        }
        Out.Put('}');
    }

    // What the strict text does not carry of a member that counts goes to its object.
    void TakeExtra(const Member& member, Parsed& out)
    {
        if (member.Extra < 0)
            return;
        MemberExtra& extra = Extras[std::size_t(member.Extra)];
        if (!extra.Token.isEmpty())
            JsonTokensBuilder::AddText(out.Below, member.Name(), extra.Token);
        if (extra.Below)
            JsonTokensBuilder::AddBelow(out.Below, member.Name(), std::move(extra.Below));
        for (Patch& patch : extra.Patches) {
            patch.Path.push_back({member.Name().toString()});
            out.Patches.push_back(std::move(patch));
        }
    }

    bool ParseArray(int depth, Parsed& out)
    {
        if (!CheckDepth(depth))
            return false;
        ++I; // '['
        if (!SkipSpace())
            return false;
        Out.Put('[');
        if (I < S.size() && S[I] == u']') {
            ++I;
            Out.Put(']');
            return true;
        }
        for (qsizetype index = 0;; ++index) {
            if (index > 0)
                Out.Put(',');
            Parsed value;
            if (!ParseValue(depth, value) || !SkipSpace())
                return false;
            if (!value.Token.isEmpty())
                JsonTokensBuilder::AddText(out.Below, index, value.Token);
            if (value.Below)
                JsonTokensBuilder::AddBelow(out.Below, index, std::move(value.Below));
            for (Patch& patch : value.Patches) {
                patch.Path.push_back({QString(), index});
                out.Patches.push_back(std::move(patch));
            }
            if (I < S.size() && S[I] == u',') {
                ++I;
                if (!SkipSpace())
                    return false;
                continue;
            }
            if (I < S.size() && S[I] == u']') {
                ++I;
                Out.Put(']');
                return true;
            }
            return Fail(I, QStringLiteral("',' or ']' expected"));
        }
    }

    QStringView S;
    JsonLimits Limits;
    qsizetype I = 0;
    StrictText Out{S.size() + S.size() / 4};
    QByteArray Scratch; // an object's members while they are put in order
    std::vector<OrderKey> Order;
    std::vector<Member> Members; // of the objects being read, innermost last
    std::vector<MemberExtra> Extras;
    std::vector<QString> BuiltNames; // names with escapes; members' names point into them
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
    explicit Writer(const JsonWriteOptions& options) : Options(options) {}

    // A value with its kept number text (token) or the kept texts inside it (below).
    void Value(const QJsonValue& value, QStringView token, const JsonNumberTokens* below, int level)
    {
        switch (value.type()) {
        case QJsonValue::Null: Out += QLatin1String("null"); break;
        case QJsonValue::Bool:
            Out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
            break;
        case QJsonValue::Double: Number(value.toDouble(), token); break;
        case QJsonValue::String: String(value.toString()); break;
        case QJsonValue::Array: Array(value.toArray(), below, level); break;
        case QJsonValue::Object: Object(value.toObject(), below, level); break;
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

    void Number(double v, QStringView token)
    {
        if (!token.isEmpty() && SameDouble(JsonNumberValue(token), v))
            Out += token;
        else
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

    void Array(const QJsonArray& array, const JsonNumberTokens* tokens, int level)
    {
        if (array.isEmpty()) {
            Out += QLatin1String("[]");
            return;
        }
        Out += u'[';
        EndLine();
        for (qsizetype i = 0; i < array.size(); ++i) {
            Indent(level + 1);
            Value(array.at(i), tokens ? tokens->Text(i) : QStringView(),
                  tokens ? tokens->Below(i) : nullptr, level + 1);
            if (i + 1 < array.size())
                Out += u',';
            EndLine();
        }
        Indent(level);
        Out += u']';
    }

    void Object(const QJsonObject& object, const JsonNumberTokens* tokens, int level)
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
            const QString key = it.key();
            String(key);
            Out += Options.Indented ? QLatin1String(": ") : QLatin1String(":");
            Value(it.value(), tokens ? tokens->Text(key) : QStringView(),
                  tokens ? tokens->Below(key) : nullptr, level + 1);
            if (--left > 0)
                Out += u',';
            EndLine();
        }
        Indent(level);
        Out += u'}';
    }

    const JsonWriteOptions& Options;
};

template <typename Key, typename Entry>
const Entry* FindSorted(const std::vector<std::pair<Key, Entry>>& entries, const auto& key)
{
    const auto it =
        std::lower_bound(entries.begin(), entries.end(), key,
                         [](const auto& entry, const auto& k) { return entry.first < k; });
    return it != entries.end() && it->first == key ? &it->second : nullptr;
}

} // namespace

double JsonNumberValue(QStringView token)
{
    // The C locale's reading; an overflow gives an infinity, an underflow 0.
    static const QLocale c = QLocale::c();
    bool ok = false;
    return c.toDouble(token, &ok);
}

JsonParseResult ParseLenientJson(QStringView text, const JsonLimits& limits)
{
    return Parser(text, limits).Run();
}

QStringView JsonNumberTokens::Text(QStringView name) const
{
    const Span* span = FindSorted(NamedTexts, name);
    return span ? QStringView(Chars).sliced(span->Offset, span->Length) : QStringView();
}

QStringView JsonNumberTokens::Text(qsizetype index) const
{
    if (index < 0 || index > std::numeric_limits<quint32>::max())
        return {};
    const Span* span = FindSorted(IndexedTexts, quint32(index));
    return span ? QStringView(Chars).sliced(span->Offset, span->Length) : QStringView();
}

const JsonNumberTokens* JsonNumberTokens::Below(QStringView name) const
{
    const auto* below = FindSorted(NamedBelow, name);
    return below ? below->get() : nullptr;
}

const JsonNumberTokens* JsonNumberTokens::Below(qsizetype index) const
{
    if (index < 0 || index > std::numeric_limits<quint32>::max())
        return nullptr;
    const auto* below = FindSorted(IndexedBelow, quint32(index));
    return below ? below->get() : nullptr;
}

JsonNode::JsonNode(const JsonDocument& document)
    : Below(document.NumberTokens.get()), Value_(document.Root)
{
}

JsonNode::JsonNode(const JsonNumberTokens* below, QStringView token, QJsonValue value)
    : Below(below), Token(token), Value_(std::move(value))
{
}

JsonNode JsonNode::Member(QStringView name) const
{
    if (Value_.isObject()) {
        const QJsonObject object = Value_.toObject();
        const auto it = object.constFind(name);
        if (it != object.constEnd())
            return JsonNode(Below ? Below->Below(name) : nullptr,
                            Below ? Below->Text(name) : QStringView(), it.value());
    }
    return JsonNode(nullptr, {}, QJsonValue(QJsonValue::Undefined));
}

JsonNode JsonNode::Element(qsizetype index) const
{
    if (Value_.isArray()) {
        const QJsonArray array = Value_.toArray();
        if (index >= 0 && index < array.size())
            return JsonNode(Below ? Below->Below(index) : nullptr,
                            Below ? Below->Text(index) : QStringView(), array.at(index));
    }
    return JsonNode(nullptr, {}, QJsonValue(QJsonValue::Undefined));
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
    Writer writer(compact);
    writer.Value(Value_, Token, Below, 0);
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
    Writer writer(options);
    writer.Value(document.Root, {}, document.NumberTokens.get(), 0);
    writer.EndLine();
    return writer.Out;
}

} // namespace orvane
