// Reading parameters: the read buttons, the read-all routine, the read
// request and the walk that shows each received value in its row.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/device_frame.h"
#include "core/param_io.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QHash>
#include <QTreeWidget>

namespace orvane {

namespace {

const QString ReadingText = QStringLiteral("[参数读取中，请稍候...]");
const QString ReadDoneText = QStringLiteral("[参数读取完毕]");

// The first row from the top whose caption equals key, letter case aside.
QTreeWidgetItem* FindRowByKey(QTreeWidget* list, const QString& key)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->text(ColCaption).compare(key, Qt::CaseInsensitive) == 0)
            return row;
    }
    return nullptr;
}

} // namespace

void TForm1::btReadClick(QObject* Sender)
{
    if (RequestRunning())
        return;
    if (!checkChannel())
        return;
    TRequestPass pass;
    WorkMode = 0;
    // With no channel selected the main list's button selects the main list's channel.
    if (tabShown(ui->TabSheet5))
        SelectChannel(CurrentChannel == -1 ? MainChannel : CurrentChannel);
    N2Click(Sender);
}

void TForm1::Button16Click(QObject* Sender)
{
    if (RequestRunning())
        return;
    if (!checkChannel())
        return;
    TRequestPass pass;
    WorkMode = 0;
    // The extended list lives on channel 0, whatever was selected before.
    SelectChannel(0);
    N2Click(Sender);
}

void TForm1::N2Click(QObject*)
{
    TRequestPass pass;
    ui->GEdit->hide();
    ui->GComboBox->hide();
    setResultPanel(ReadingText);
    // The channel and the lists as they are now; a wait inside does not change them.
    const qint32 channel = CurrentChannel;
    bool readAny = false;
    if (channel == MainChannel) {
        ReadParamList(MainReadList);
        readAny = true;
    }
    if (tabShown(ui->TabSheet5) && channel == 0) {
        ReadParamList(ExReadList);
        readAny = true;
    }
    if (!readAny) {
        // No list is current: nothing was read, and the panel says so.
        setResultPanel(ReadNoListText);
        AppendLine(ui->Memo1, resultPanel());
        return;
    }
    if (!SuppressReadDone)
        setResultPanel(ReadDoneText);
}

QByteArray TForm1::RequestParams(const QByteArray& numbers)
{
    const QString answer = ScriptEngine->Eval(GetCmdCall(GetParamName));
    const quint16 word = ReadRequestWord(CurrentChannel, answer);
    SendData(BuildFrame(word, numbers));
    return ReceiveReply(3000);
}

void TForm1::ReadParamList(const QByteArray& numbers)
{
    const QString answer = ScriptEngine->Eval(GetCmdCall(ReplyConfigName));
    const quint8 expected = ReadReplyByte(CurrentChannel, answer);
    // A reply is read as carrying no prefix, whatever the request carried.
    const ParamReply reply = CheckParamReply(RequestParams(numbers), expected, 0);
    if (reply.Status != ParamReplyStatus::Ok) {
        setResultPanel(ReadFailureText(reply.Status));
        AppendLine(ui->Memo1, resultPanel());
        return;
    }
    ParseParamRecords(reply.Records);
    AppendLine(ui->Memo1, ReadDoneText);
}

void TForm1::ParseParamRecords(const QByteArray& records)
{
    QTreeWidget* list = ParamListView(CurrentList());
    if (!list)
        return;
    // Each caption's first row from the top, so that a long reply costs one
    // pass over the list: filled from the bottom, an upper row replaces a lower one.
    QHash<QString, QTreeWidgetItem*> rows;
    rows.reserve(list->topLevelItemCount());
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        rows.insert(row->text(ColCaption).toUpper(), row);
    }
    WalkParamRecords(records, [&](quint16 number, QByteArrayView value) {
        QTreeWidgetItem* row = rows.value(ParamKey(number));
        return row == nullptr || showParamRow(row, value);
    });
}

void TForm1::ShowParamValue(quint16 number, const QByteArray& value)
{
    QTreeWidget* list = ParamListView(CurrentList());
    if (!list)
        return;
    if (QTreeWidgetItem* row = FindRowByKey(list, ParamKey(number)))
        showParamRow(row, value);
}

bool TForm1::showParamRow(QTreeWidgetItem* row, QByteArrayView value)
{
    const TParamDisplay shown =
        DisplayParamValue(*ScriptEngine, value, row->text(ColOnList), row->text(ColOnGet));
    row->setText(ColHex, shown.HexColumn);
    row->setText(ColValue, shown.ValueColumn);
    return !shown.EndWalk;
}

} // namespace orvane
