#pragma once
// The parameter rows of the two lists without their widgets: the columns a
// row holds, value lists, the value shown at load, the read lists, which list
// is current, and the set of changed rows with the list each change came from.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace orvane {

class TScriptEngine;

// Columns of both lists; column 0 is the row's caption (its parameter number).
enum ParamColumn : int {
    ColCaption = 0,
    ColName = 1,
    ColHex = 2,
    ColValue = 3,
    ColOnList = 4,
    ColOnGet = 5,
    ColOnSet = 6,
    ColNote = 7,
    ParamColumnCount = 8
};

// The main list (ListView1) or the extended list (ListView2).
enum class ParamList { None, Main, Ex };

// The list the editors, reading and writing act on: the main list when the
// current channel is the main channel, the extended list when it is 0 (that
// rule wins when both hold), otherwise none.
ParamList CurrentParamList(int currentChannel, int mainChannel);

// A value list text does not read as an array of two arrays.
class EValueListError : public std::runtime_error {
public:
    explicit EValueListError(const QString& text);
};

// "[[labels...],[hex values...]]": label i goes with value i.
struct ValueList {
    QStringList Labels;
    QStringList Values;

    // Indexes at which both arrays have an element.
    qsizetype PairCount() const { return qMin(Labels.size(), Values.size()); }
    // First / last index whose "HEX:" + value equals hexColumn exactly; -1 for none.
    qsizetype FirstIndexOfHex(const QString& hexColumn) const;
    qsizetype LastIndexOfHex(const QString& hexColumn) const;
    // Last index whose label equals label exactly; -1 for none.
    qsizetype LastIndexOfLabel(const QString& label) const;
};

// Whether an OnList text is a value list (it begins with "[[").
bool IsValueListText(const QString& onList);

// Reads a value list with the lenient JSON reader; every element is read as
// text (numbers as written). Raises EValueListError.
ValueList ParseValueList(const QString& text);

// The value column of a row when it is added: empty for a PVALUE of fewer than
// five characters (nothing evaluated); otherwise hexinput is set to the digits
// after "HEX:", and the first matching label of a value list, or the text of
// ONGET evaluated, is shown. Raises EScriptError or EValueListError.
QString ShownValueAtLoad(const QString& pvalue, const QString& onList, const QString& onGet,
                         TScriptEngine& engine);

// Appends a row's parameter number to a read list: two bytes, high first, when
// the number in the caption's first four characters is above 0.
void AppendReadListEntry(QByteArray& readList, const QString& cmdid);

// Lists a change came from, as bits.
using ParamListMask = unsigned;
ParamListMask ParamListBit(ParamList list);

// Where each caption of the changed set was changed, keyed by the caption in
// upper case. An entry counts only while its caption is in the changed set:
// whoever removes captions from the set need not tidy this.
using ParamChangeOrigins = QHash<QString, ParamListMask>;

// Whether changed holds the caption (letter case not counting).
bool ContainsCaption(const QStringList& changed, const QString& caption);

// Adds the caption (once, in the order of first change) and records the list.
void MarkParamChange(QStringList& changed, ParamChangeOrigins& origins, const QString& caption,
                     ParamList from);

// Whether the caption stands in the changed set from a change in that list.
bool ChangedInList(const QStringList& changed, const ParamChangeOrigins& origins,
                   const QString& caption, ParamList list);

// Drops the changes that came from one list (its file was loaded again):
// captions changed only there leave the set.
void ForgetListChanges(QStringList& changed, ParamChangeOrigins& origins, ParamList list);

} // namespace orvane
