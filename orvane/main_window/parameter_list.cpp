// The parameter rows of ListView1 and ListView2: adding rows, the changed
// set, the drawing of heading and changed rows, and the editor placement.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "Guard.h"
#include "main_window/program_state.h"
#include "ui/pictures.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace orvane {

namespace {

// Lets the window set a row's font and colours before Qt draws it.
class ParamRowDelegate : public QStyledItemDelegate {
public:
    ParamRowDelegate(QTreeWidget* list, TForm1* form,
                     void (TForm1::*draw)(QTreeWidget*, const QModelIndex&, QStyleOptionViewItem&))
        : QStyledItemDelegate(list), List(list), Form(form), Draw(draw)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        TForm1* form = Form;
        if (!form)
            return;
        QTreeWidget* list = List;
        const auto draw = Draw;
        RunGuarded([form, list, draw, option, &index] { (form->*draw)(list, index, *option); });
    }

public:
    // The window is going: rows are drawn plain from here on.
    void detach() { Form = nullptr; }

private:
    QTreeWidget* List;
    TForm1* Form;
    void (TForm1::*Draw)(QTreeWidget*, const QModelIndex&, QStyleOptionViewItem&);
};

} // namespace

void TForm1::setupParamLists()
{
    RowPicture = ImageListIcon(0);
    ui->ListView1->setItemDelegate(
        new ParamRowDelegate(ui->ListView1, this, &TForm1::ListView1AdvancedCustomDrawItem));
    ui->ListView2->setItemDelegate(
        new ParamRowDelegate(ui->ListView2, this, &TForm1::ListView2AdvancedCustomDrawItem));
    // The hidden caption column may be widened to 100 pixels at most.
    for (QTreeWidget* list : {ui->ListView1, ui->ListView2}) {
        QHeaderView* header = list->header();
        connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
            if (section == 0 && size > 100)
                header->resizeSection(0, 100);
        });
    }
}

void TForm1::detachParamLists()
{
    for (QTreeWidget* list : {ui->ListView1, ui->ListView2})
        if (auto* delegate = dynamic_cast<ParamRowDelegate*>(list->itemDelegate()))
            delegate->detach();
}

void TForm1::AddScriptParamRow(const QString& CMDID, const QString& PNAME, const QString& PVALUE,
                               const QString& PNOTE, const QString& ONLIST, const QString& ONGET,
                               const QString& ONSET)
{
    addParamRow(ui->ListView1, MainReadList, CMDID, PNAME, PVALUE, PNOTE, ONLIST, ONGET, ONSET);
}

void TForm1::AddExScriptParamRow(const QString& CMDID, const QString& PNAME, const QString& PVALUE,
                                 const QString& PNOTE, const QString& ONLIST, const QString& ONGET,
                                 const QString& ONSET)
{
    addParamRow(ui->ListView2, ExReadList, CMDID, PNAME, PVALUE, PNOTE, ONLIST, ONGET, ONSET);
}

void TForm1::addParamRow(QTreeWidget* list, QByteArray& readList, const QString& CMDID,
                         const QString& PNAME, const QString& PVALUE, const QString& PNOTE,
                         const QString& ONLIST, const QString& ONGET, const QString& ONSET)
{
    using namespace orvane;
    auto* row = new QTreeWidgetItem();
    row->setText(ColCaption, CMDID);
    row->setText(ColName, PNAME);
    row->setText(ColHex, PVALUE);
    row->setIcon(ColCaption, RowPicture);
    list->addTopLevelItem(row);
    // An error here leaves the row with its caption, name and value digits only.
    const QString shown = ShownValueAtLoad(PVALUE, ONLIST, ONGET, *ScriptEngine);
    row->setText(ColValue, shown);
    row->setText(ColOnList, ONLIST);
    row->setText(ColOnGet, ONGET);
    row->setText(ColOnSet, ONSET);
    row->setText(ColNote, PNOTE);
    AppendReadListEntry(readList, CMDID);
}

void TForm1::MarkParamChanged(const QString& caption)
{
    MarkParamChanged(caption, CurrentList());
}

void TForm1::MarkParamChanged(const QString& caption, ParamList from)
{
    if (!ChangedParams)
        return;
    MarkParamChange(*ChangedParams, ChangedParamOrigins, caption, from);
    ui->ListView1->viewport()->update();
    ui->ListView2->viewport()->update();
}

bool TForm1::ParamChangedIn(const QString& caption, ParamList list) const
{
    return ChangedParams && ChangedInList(*ChangedParams, ChangedParamOrigins, caption, list);
}

ParamList TForm1::CurrentList() const
{
    return CurrentParamList(CurrentChannel, MainChannel);
}

QTreeWidget* TForm1::ParamListView(ParamList list) const
{
    switch (list) {
    case ParamList::Main: return ui->ListView1;
    case ParamList::Ex: return ui->ListView2;
    case ParamList::None: break;
    }
    return nullptr;
}

QTreeWidgetItem* TForm1::SelectedRow(const QTreeWidget* list)
{
    if (!list)
        return nullptr;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TForm1::ListView1AdvancedCustomDrawItem(QTreeWidget*, const QModelIndex& Item,
                                             QStyleOptionViewItem& Option)
{
    drawParamRow(Item, Option);
}

void TForm1::ListView2AdvancedCustomDrawItem(QTreeWidget*, const QModelIndex& Item,
                                             QStyleOptionViewItem& Option)
{
    drawParamRow(Item, Option);
}

void TForm1::drawParamRow(const QModelIndex& item, QStyleOptionViewItem& option) const
{
    const QString caption = item.siblingAtColumn(ColCaption).data().toString();
    if (caption.isEmpty()) {
        option.palette.setColor(QPalette::Text, QColor(255, 255, 255));
        option.palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
        option.font.setBold(true);
        option.backgroundBrush = QColor(250, 140, 130);
    } else if (ChangedParams && ContainsCaption(*ChangedParams, caption)) {
        option.palette.setColor(QPalette::Text, QColor(0, 0, 200));
    }
}

void TForm1::Timer2Timer(QObject*)
{
    QTreeWidget* list = ParamListView(CurrentList());
    QTreeWidgetItem* row = SelectedRow(list);
    if (!row)
        return;
    placeEditor(ui->GEdit, list, row);
    placeEditor(ui->GComboBox, list, row);
}

void TForm1::placeEditor(QWidget* editor, QTreeWidget* list, QTreeWidgetItem* row)
{
    // The list's client area is its viewport. Qt hides a widget that gets a
    // new parent, so a shown editor is shown again; the same parent and the
    // same bounds are left alone, so a tick where nothing moved does nothing.
    QWidget* host = list->viewport();
    if (editor->parentWidget() != host) {
        const bool shown = !editor->isHidden();
        editor->setParent(host);
        if (shown)
            editor->show();
    }
    const QHeaderView* header = list->header();
    const int left = header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2);
    const QRect bounds(left, list->visualItemRect(row).top(), header->sectionSize(3),
                       editor->height());
    if (editor->geometry() != bounds)
        editor->setGeometry(bounds);
}

} // namespace orvane
