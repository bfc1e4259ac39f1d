// The parameter rows of ListView1 and ListView2: adding rows, the changed
// set, the drawing of heading and changed rows, and the editor placement.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "guard.h"
#include "main_window/program_state.h"
#include "ui/pictures.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QScrollBar>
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

// The placement timer's memo for one list: the selected row and its value
// cell as last looked up. Both lookups walk Qt's view of the list, so they
// are made again only when something they depend on changed: the row after
// a change of the selection or of the rows, the cell also after the columns,
// the scroll position, the row layout or the list's size changed. The cell is
// looked up again every RecheckTicks ticks all the same. A child of its list,
// so that it goes with the list and no signal of a list being destroyed
// reaches it.
class TPlacementWatch : public QObject {
public:
    static constexpr int RecheckTicks = 10;

    explicit TPlacementWatch(QTreeWidget* list) : QObject(list)
    {
        const auto rowStale = [this] { RowStale = true; };
        const auto cellStale = [this] { CellStale = true; };
        QItemSelectionModel* selection = list->selectionModel();
        connect(selection, &QItemSelectionModel::selectionChanged, this, rowStale);
        connect(selection, &QItemSelectionModel::modelChanged, this, rowStale);
        // A row's flags decide whether it counts as selected: any change of
        // the rows' data counts.
        const QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, rowStale);
        connect(model, &QAbstractItemModel::modelReset, this, rowStale);
        connect(model, &QAbstractItemModel::rowsInserted, this, rowStale);
        connect(model, &QAbstractItemModel::rowsRemoved, this, rowStale);
        connect(model, &QAbstractItemModel::rowsMoved, this, rowStale);
        connect(model, &QAbstractItemModel::layoutChanged, this, rowStale);
        connect(model, &QAbstractItemModel::dataChanged, this, rowStale);
        const QHeaderView* header = list->header();
        connect(header, &QHeaderView::sectionResized, this, cellStale);
        connect(header, &QHeaderView::sectionMoved, this, cellStale);
        connect(header, &QHeaderView::sectionCountChanged, this, cellStale);
        connect(header, &QHeaderView::geometriesChanged, this, cellStale);
        const QScrollBar* scroll = list->verticalScrollBar();
        connect(scroll, &QScrollBar::valueChanged, this, cellStale);
        connect(scroll, &QScrollBar::rangeChanged, this, cellStale);
        connect(list, &QTreeWidget::iconSizeChanged, this, cellStale);
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }

    QTreeWidgetItem* Row = nullptr;
    QPersistentModelIndex Value; // the row's value cell
    QRect Cell;
    bool RowStale = true;
    bool CellStale = true;
    int Ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Show: CellStale = true; break;
        default: break;
        }
        return false;
    }
};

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
    PlacementWatch[0] = new TPlacementWatch(ui->ListView1);
    PlacementWatch[1] = new TPlacementWatch(ui->ListView2);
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
    editChangedParams([&](QStringList& changed, ParamChangeOrigins& origins) {
        MarkParamChange(changed, origins, caption, from);
    });
}

void TForm1::editChangedParams(
    const std::function<void(QStringList& changed, ParamChangeOrigins& origins)>& edit)
{
    if (!ChangedParams)
        return;
    const QStringList before = *ChangedParams;
    edit(*ChangedParams, ChangedParamOrigins);
    // Rows are drawn changed while their caption is in the set: both lists
    // are drawn again whenever it changed, however it changed.
    if (*ChangedParams != before) {
        ui->ListView1->viewport()->update();
        ui->ListView2->viewport()->update();
    }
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
    TPlacementWatch* memo = list == ui->ListView1   ? PlacementWatch[0]
                            : list == ui->ListView2 ? PlacementWatch[1]
                                                    : nullptr;
    if (!memo)
        return;
    if (memo->RowStale) {
        memo->Row = SelectedRow(list);
        const int index = memo->Row ? list->indexOfTopLevelItem(memo->Row) : -1;
        memo->Value = index >= 0 ? QPersistentModelIndex(list->model()->index(index, ColValue))
                                 : QPersistentModelIndex();
        memo->RowStale = false;
        memo->CellStale = true;
    }
    if (!memo->Row)
        return;
    if (memo->CellStale || ++memo->Ticks >= TPlacementWatch::RecheckTicks) {
        // The row's top is its value cell's top: one cell's rectangle, where
        // the row's rectangle takes three.
        memo->Cell = memo->Value.isValid()
                         ? valueCellBounds(list, list->visualRect(memo->Value).top())
                         : valueCellBounds(list, memo->Row);
        memo->CellStale = false;
        memo->Ticks = 0;
    }
    placeEditor(ui->GEdit, list, memo->Cell);
    placeEditor(ui->GComboBox, list, memo->Cell);
}

QRect TForm1::valueCellBounds(const QTreeWidget* list, QTreeWidgetItem* row) const
{
    return valueCellBounds(list, list->visualItemRect(row).top());
}

QRect TForm1::valueCellBounds(const QTreeWidget* list, int top) const
{
    const QHeaderView* header = list->header();
    const int left = header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2);
    return QRect(left, top, header->sectionSize(3), 0);
}

void TForm1::placeEditor(QWidget* editor, QTreeWidget* list, const QRect& cell)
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
    const QRect bounds(cell.left(), cell.top(), cell.width(), editor->height());
    if (editor->geometry() != bounds)
        editor->setGeometry(bounds);
}

} // namespace orvane
