/*
 * Holds the widget-free rules of the two parameter lists: which list the current channel
 * addresses, parsing and searching value lists, the value shown when a row is loaded, building the
 * read list, and the set of changed captions. The changed list and the origins hash move together.
 * MarkParamChange adds a caption with its list bit, ChangedInList tests both, and
 * ForgetListChanges clears one list's bit and drops captions left with no bit. Captions compare
 * without regard to case, and origins are keyed in upper case.
 */
#include "core/param_rows.h"

#include "core/hex_text.h"
#include "core/lenient_json.h"
#include "core/script_engine.h"

namespace orvane {

ParamList CurrentParamList(int currentChannel, int mainChannel)
{
    // Channel 0 is tested first, so a main channel of 0 still gives Ex.
    if (currentChannel == 0)
        return ParamList::Ex;
    if (currentChannel == mainChannel)
        return ParamList::Main;
    return ParamList::None;
}

EValueListError::EValueListError(const QString& text) : std::runtime_error(text.toStdString()) {}

qsizetype ValueList::FirstIndexOfHex(const QString& hexColumn) const
{
    // Only indexes below PairCount are searched; extra labels or values can never match.
    for (qsizetype i = 0; i < PairCount(); ++i)
        if (QStringLiteral("HEX:") + Values[i] == hexColumn)
            return i;
    return -1;
}

qsizetype ValueList::LastIndexOfHex(const QString& hexColumn) const
{
    for (qsizetype i = PairCount() - 1; i >= 0; --i)
        if (QStringLiteral("HEX:") + Values[i] == hexColumn)
            return i;
    return -1;
}

qsizetype ValueList::LastIndexOfLabel(const QString& label) const
{
    for (qsizetype i = PairCount() - 1; i >= 0; --i)
        if (Labels[i] == label)
            return i;
    return -1;
}

bool IsValueListText(const QString& onList)
{
    return onList.startsWith(QStringLiteral("[["));
}

ValueList ParseValueList(const QString& text)
{
    // The reader takes an object at the root: the list is read as the only
    // member of one. The line breaks keep a trailing "//" comment from eating
    // the closing brace.
    const QString wrapped = QStringLiteral("{v:\n") + text + QStringLiteral("\n}");
    JsonLimits limits;
    limits.MaxDepth = 8;
    const JsonParseResult parsed = ParseLenientJson(wrapped, limits);
    if (!parsed.Ok())
        throw EValueListError(QStringLiteral("Invalid value list: %1").arg(parsed.Error));
    const JsonDocument& document = *parsed.Document;
    // Text after the list that forms another member, e.g. "[[a],[b]], w: 1", gives the wrapper a
    // second member and is refused here.
    if (document.Root.size() != 1)
        throw EValueListError(QStringLiteral("Invalid value list: text after the list"));
    const JsonNode list = JsonNode(document).Member(u"v");
    const JsonNode labels = list.Element(0);
    // Only the first two elements are read; a third array after them is ignored.
    const JsonNode values = list.Element(1);
    if (!list.IsArray() || !labels.IsArray() || !values.IsArray())
        throw EValueListError(QStringLiteral("Invalid value list: not an array of two arrays"));
    ValueList result;
    for (qsizetype i = 0; i < labels.Size(); ++i)
        result.Labels.append(labels.Element(i).Text());
    for (qsizetype i = 0; i < values.Size(); ++i)
        result.Values.append(values.Element(i).Text());
    return result;
}

QString ShownValueAtLoad(const QString& pvalue, const QString& onList, const QString& onGet,
                         TScriptEngine& engine)
{
    // For example a bare "HEX:" shows nothing and leaves hexinput as it was.
    if (pvalue.size() < 5)
        return {};
    engine.SetHexInput(pvalue.mid(4));
    if (IsValueListText(onList)) {
        const ValueList list = ParseValueList(onList);
        // Takes the first match, unlike the read path, which takes the last.
        const qsizetype i = list.FirstIndexOfHex(pvalue);
        return i >= 0 ? list.Labels[i] : QString();
    }
    // An empty OnGet is not evaluated. Script errors from Eval pass through to the caller.
    if (onGet.isEmpty())
        return {};
    return engine.Eval(onGet);
}

void AppendReadListEntry(QByteArray& readList, const QString& cmdid)
{
    // A caption whose first four digits give 0 or less adds nothing. "1A2B" appends the bytes 0x1A
    // then 0x2B.
    if (HexToInt(QStringView(cmdid).left(4)) <= 0)
        return;
    readList.append(char(HexToInt(QStringView(cmdid).mid(0, 2))));
    readList.append(char(HexToInt(QStringView(cmdid).mid(2, 2))));
}

ParamListMask ParamListBit(ParamList list)
{
    switch (list) {
    // Separate bits, so a caption changed in both lists holds mask 3.
    case ParamList::Main: return 1;
    case ParamList::Ex: return 2;
    case ParamList::None: break;
    }
    return 0;
}

bool ContainsCaption(const QStringList& changed, const QString& caption)
{
    return changed.contains(caption, Qt::CaseInsensitive);
}

void MarkParamChange(QStringList& changed, ParamChangeOrigins& origins, const QString& caption,
                     ParamList from)
{
    const QString key = caption.toUpper();
    if (!ContainsCaption(changed, caption)) {
        changed.append(caption);
        // Assigning rather than or-ing overwrites any stale entry left when the caption was
        // removed from the set earlier, so an old list bit cannot come back.
        origins[key] = ParamListBit(from);
    } else {
        origins[key] |= ParamListBit(from);
    }
}

bool ChangedInList(const QStringList& changed, const ParamChangeOrigins& origins,
                   const QString& caption, ParamList list)
{
    // The set is checked first because origins may still hold stale entries for captions no longer
    // in it.
    return ContainsCaption(changed, caption) &&
           (origins.value(caption.toUpper()) & ParamListBit(list)) != 0;
}

void ForgetListChanges(QStringList& changed, ParamChangeOrigins& origins, ParamList list)
{
    const ParamListMask bit = ParamListBit(list);
    // Goes backwards so removeAt does not skip entries. The origins entry is removed together with
    // its caption.
    for (qsizetype i = changed.size() - 1; i >= 0; --i) {
        const QString key = changed[i].toUpper();
        const ParamListMask left = origins.value(key) & ~bit;
        if (left == 0) {
            changed.removeAt(i);
            origins.remove(key);
        } else {
            origins[key] = left;
        }
    }
}

} // namespace orvane
