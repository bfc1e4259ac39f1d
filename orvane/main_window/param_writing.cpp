// Writing parameters: the write pass over the changed rows of the current
// list, the set command of one row, the batch write and the question about
// pending changes when another tab is shown.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/device_frame.h"
#include "core/param_io.h"
#include "dialog_service.h"
#include "guard.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

namespace orvane {

namespace {

// The protected parameter, written only from user level 2.
const QString ProtectedCaption = QStringLiteral("0091");

// How soon a tab change that came during a request is taken up again.
constexpr int PageShowRetryMs = 100;

} // namespace

void TForm1::btWriteClick(QObject*)
{
    if (RequestRunning())
        return;
    writeChangedParams();
}

void TForm1::writeChangedParams()
{
    if (!checkChannel())
        return;
    const ParamList current = CurrentList();
    QTreeWidget* list = ParamListView(current);
    if (!list)
        return; // no list is current: the changes stay pending
    TRequestPass pass;
    // Only what was pending when the pass began is written and then dropped;
    // a change made during a wait, or made in the other list, stays.
    const QStringList pending = *ChangedParams;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const QString caption = row->text(ColCaption);
        // Only changes made in this list are written from it.
        if (caption.isEmpty() || !ContainsCaption(pending, caption) ||
            !ParamChangedIn(caption, current))
            continue;
        list->setCurrentItem(row);
        row->setSelected(true);
        WriteSelectedParam();
    }
    editChangedParams([&](QStringList& changed, ParamChangeOrigins& origins) {
        ForgetWrittenChanges(changed, origins, pending, current);
    });
}

void TForm1::WriteSelectedParam()
{
    QTreeWidgetItem* row = SelectedRow(ParamListView(CurrentList()));
    if (!row)
        return;
    const QString caption = row->text(ColCaption);
    if ((caption == ProtectedCaption && UserLevel < 2) || caption.isEmpty())
        return;
    if (SetParamByNumber(caption) == rcBadReply) {
        if (ui->GEdit->isVisible())
            ui->GEdit->clear();
        if (ui->GComboBox->isVisible()) {
            if (ui->GComboBox->isEditable())
                ui->GComboBox->clearEditText();
            else
                ui->GComboBox->setCurrentIndex(-1);
        }
    }
}

int TForm1::SetParamByNumber(const QString& caption)
{
    setResultPanel(SettingText);
    QTreeWidget* list = ParamListView(CurrentList());
    if (!list)
        return rcNoReply;
    // The second row to the last, then the first.
    QTreeWidgetItem* row = nullptr;
    const int count = list->topLevelItemCount();
    for (int k = 1; k <= count && !row; ++k) {
        QTreeWidgetItem* candidate = list->topLevelItem(k % count);
        if (candidate->text(ColCaption).compare(caption, Qt::CaseInsensitive) == 0)
            row = candidate;
    }
    if (!row)
        return rcNoReply;
    AppendLine(ui->Memo1, SetLogLine(row->text(ColName), row->text(ColValue)));
    const TSetCommand command = SetCommandOf(caption, row->text(ColHex));
    const int code = SetParamGeneric(command.Word, command.Data);
    const QString text = SetResultText(code);
    if (!text.isEmpty())
        setResultPanel(text);
    AppendLine(ui->Memo1, resultPanel());
    return code;
}

int TForm1::SetParamGeneric(quint16 command, const QByteArray& data)
{
    QByteArray frame;
    try {
        frame = BuildFrame(command, data);
    } catch (const std::length_error&) {
        return rcValueTooLong; // the value does not fit a frame; nothing is sent
    }
    SendData(frame);
    return WaitAck();
}

void TForm1::N4Click(QObject*)
{
    if (RequestRunning())
        return;
    TRequestPass pass;
    // The rows are counted again at every step.
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->ListView1->topLevelItem(i);
        if (row->text(ColCaption).isEmpty())
            continue;
        ui->ListView1->setCurrentItem(row);
        writeChangedParams();
    }
}

namespace {

// Asks about pending changes and writes them on OK.
bool AskToWrite()
{
    return DialogService::current().askOkCancel(WriteQuestionCaption, WriteQuestionText);
}

} // namespace

void TForm1::TabSheet1Show(QObject* Sender)
{
    if (!ChangedParams->isEmpty() && AskToWrite())
        btWriteClick(Sender);
    editChangedParams([](QStringList& changed, ParamChangeOrigins&) { changed.clear(); });
    if (ui->ListView1->topLevelItemCount() > 0)
        ui->ListView1->setCurrentItem(ui->ListView1->topLevelItem(0));
    SelectChannel(MainChannel);
}

void TForm1::TabSheet2Show(QObject* Sender)
{
    if (!ChangedParams->isEmpty() && AskToWrite())
        btWriteClick(Sender);
    SelectChannel(MainChannel);
}

void TForm1::TabSheet4Show(QObject* Sender)
{
    if (!ChangedParams->isEmpty() && AskToWrite())
        btWriteClick(Sender);
    SelectChannel(MainChannel);
}

void TForm1::TabSheet5Show(QObject* Sender)
{
    if (!ChangedParams->isEmpty() && AskToWrite())
        btWriteClick(Sender);
    editChangedParams([](QStringList& changed, ParamChangeOrigins&) { changed.clear(); });
    if (ui->ListView2->topLevelItemCount() > 0)
        ui->ListView2->setCurrentItem(ui->ListView2->topLevelItem(0));
    SelectChannel(0);
}

void TForm1::pageShown()
{
    if (RequestRunning()) {
        // No question and no channel change inside a running request; the page
        // then shown gets its handler once the request has ended.
        if (!pageShowPending) {
            pageShowPending = true;
            QTimer::singleShot(PageShowRetryMs, this, [this] {
                pageShowPending = false;
                RunGuarded([this] { pageShown(); });
            });
        }
        return;
    }
    QWidget* page = ui->PageControl1->currentWidget();
    if (page == ui->TabSheet1)
        TabSheet1Show(page);
    else if (page == ui->TabSheet2)
        TabSheet2Show(page);
    else if (page == ui->TabSheet3 || page == ui->TabSheet4)
        TabSheet4Show(page);
    else if (page == ui->TabSheet5)
        TabSheet5Show(page);
}

} // namespace orvane
