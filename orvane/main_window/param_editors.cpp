// In-place editing of the selected row: the choice box GComboBox for a row
// with a value list, the edit box GEdit otherwise, and the key filters of the
// window's combo boxes.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/param_editing.h"
#include "dialog_service.h"
#include "guard.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QTreeWidget>

namespace orvane {

namespace {

// Key release of an edit box and key down of the choice box, as handlers.
class EditorKeyFilter : public QObject {
public:
    EditorKeyFilter(TForm1* form, QObject* parent) : QObject(parent), Form(form) {}

    void watchKeyUp(QObject* target)
    {
        KeyUpTargets.append(target);
        target->installEventFilter(this);
    }
    void watchKeyDown(QObject* target)
    {
        KeyDownTargets.append(target);
        target->installEventFilter(this);
    }
    // The choice box's open list takes keys of its own (arrows, letters,
    // Return pick an item): none may reach it, so that only a pick with the
    // mouse changes the box. Escape still closes the list, changing nothing.
    // The wheel over the closed box would step through its items: it goes on
    // to the list below instead.
    void watchChoiceBox(QComboBox* box)
    {
        ChoiceBox = box;
        box->installEventFilter(this);
        QAbstractItemView* view = box->view(); // creates the list's popup
        for (QObject* target :
             {static_cast<QObject*>(view), static_cast<QObject*>(view->viewport()),
              static_cast<QObject*>(view->parentWidget())}) {
            PopupTargets.append(target);
            target->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        TForm1* form = Form;
        if (PopupTargets.contains(watched)) {
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
                event->type() == QEvent::ShortcutOverride)
                return static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape;
            return false;
        }
        if (event->type() == QEvent::Wheel && watched == ChoiceBox) {
            event->ignore(); // the list below still scrolls
            return true;
        }
        if (event->type() == QEvent::KeyRelease && KeyUpTargets.contains(watched)) {
            RunGuarded([form, watched] { form->GEditKeyUp(watched); });
        } else if (event->type() == QEvent::KeyPress && KeyDownTargets.contains(watched)) {
            int key = static_cast<QKeyEvent*>(event)->key();
            RunGuarded([form, watched, &key] { form->GComboBoxKeyDown(watched, key); });
            if (key == 0)
                return true;
        }
        return false;
    }

private:
    TForm1* Form;
    QList<QObject*> KeyUpTargets;
    QList<QObject*> KeyDownTargets;
    QList<QObject*> PopupTargets;
    QObject* ChoiceBox = nullptr;
};

void ShowScriptMessage(const std::exception& e)
{
    DialogService::current().showMessage(ApplicationCaption(), ExceptionText(e));
}

} // namespace

void TForm1::connectParamEvents()
{
    bind(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    bind(&Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
    bind(ui->N5, &QAction::triggered, this, &TForm1::N5Click);
    bind(ui->ba1, &QAction::triggered, this, &TForm1::ba1Click);

    bind(ui->ListView1, &QTreeWidget::clicked, this, &TForm1::ListView1Click);
    bind(ui->ListView2, &QTreeWidget::clicked, this, &TForm1::ListView2Click);
    bind(ui->ListView1, &QTreeWidget::itemSelectionChanged, this, &TForm1::ListView1Change);
    bind(ui->ListView2, &QTreeWidget::itemSelectionChanged, this, &TForm1::ListView2Change);
    bind(ui->ListView1, &QTreeWidget::doubleClicked, this, &TForm1::ListView1DblClick);
    bind(ui->ListView2, &QTreeWidget::doubleClicked, this, &TForm1::ListView2DblClick);

    bind(ui->GEdit, &QLineEdit::textChanged, this, &TForm1::GEditChange);
    bindKeyPress(ui->GEdit, this, &TForm1::GEditKeyPress);
    bindKeyPress(ui->Edit7, this, &TForm1::GEditKeyPress);
    bind(ui->GComboBox, &QComboBox::activated, this, &TForm1::GComboBoxChange);
    bindKeyPress(ui->GComboBox, this, &TForm1::GComboBoxKeyPress);
    auto* keys = new EditorKeyFilter(this, this);
    keys->watchKeyUp(ui->GEdit);
    keys->watchKeyUp(ui->Edit7);
    keys->watchKeyDown(ui->GComboBox);
    keys->watchChoiceBox(ui->GComboBox);
    // The choice box's edit field shows a text but takes none: no typing, no
    // pasting, no input method.
    ui->GComboBox->setAttribute(Qt::WA_InputMethodEnabled, false);
    if (QLineEdit* field = ui->GComboBox->lineEdit()) {
        field->setReadOnly(true);
        field->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    ui->GEdit->setAttribute(Qt::WA_InputMethodEnabled, false);

    bindKeyPress(ui->ComboBox1, this, &TForm1::ComboBox1KeyPress);
    bindKeyPress(ui->suiButton3, this, &TForm1::ComboBox1KeyPress);
    bindKeyPress(ui->ComboBox3, this, &TForm1::ComboBox3KeyPress);
}

void TForm1::BeginParamEdit(int index)
{
    using namespace orvane;
    const ParamList current = CurrentList();
    if (current == ParamList::Main && !ui->ListView1->topLevelItem(index))
        return;
    if (current == ParamList::Ex && !ui->ListView2->topLevelItem(index))
        return;

    ui->GComboBox->hide();
    ui->GEdit->hide();
    ui->GComboBox->setCurrentIndex(-1);
    SkipNextEditChange = true;
    ui->GEdit->setText(QString());
    EditEncodedText.clear();
    EditRefusedText.reset();

    QTreeWidget* list = ParamListView(current);
    if (!list)
        return;
    const QTreeWidgetItem* row = list->topLevelItem(index);
    const QString caption = row->text(ColCaption);
    if (caption.isEmpty())
        return;
    if (caption == QStringLiteral("0091") && UserLevel < 2)
        return;

    const QString hex = row->text(ColHex);
    const QString onList = row->text(ColOnList);
    const QString onGet = row->text(ColOnGet);
    ScriptEngine->SetHexInput(hex.size() > 4 ? hex.mid(4) : QString());

    bool valueListRead = false;
    if (IsValueListText(onList)) {
        try {
            const ValueList values = ParseValueList(onList);
            ui->GComboBox->clear();
            ui->GComboBox->show();
            ui->GEdit->hide();
            int selected = -1;
            for (qsizetype i = 0; i < values.Labels.size(); ++i) {
                ui->GComboBox->addItem(values.Labels[i]);
                if (i < values.Values.size() && QStringLiteral("HEX:") + values.Values[i] == hex)
                    selected = int(i);
            }
            ui->GComboBox->setCurrentIndex(selected);
            if (selected < 0)
                ui->GComboBox->setEditText(QString());
            valueListRead = true;
        } catch (const std::exception& e) {
            ShowScriptMessage(e);
        }
        if (valueListRead) {
            try {
                const QString text = ScriptEngine->Eval(onGet);
                if (!text.isEmpty())
                    ui->GComboBox->setEditText(text);
            } catch (const std::exception& e) {
                ShowScriptMessage(e);
            }
            return;
        }
    }

    ui->GComboBox->hide();
    ui->GEdit->show();
    const ParamLimits limits = EvalParamLimits(onList, *ScriptEngine);
    ShowParamEdit(limits.MaxLength, limits.AllowedChars);

    if (hex.size() <= 4)
        return;
    QString shown;
    try {
        shown = ShownValueText(hex, onGet, *ScriptEngine);
    } catch (const std::exception&) {
        return; // the edit box stays empty
    }
    if (!shown.isEmpty()) {
        SkipNextEditChange = true;
        setEditText(shown);
    }
}

void TForm1::ShowParamEdit(int maxLength, const QString& acceptedChars)
{
    if (!SelectedRow(ui->ListView1) && !SelectedRow(ui->ListView2))
        return;
    EditMaxLength = EditorMaxLength(maxLength);
    if (ui->GEdit->text().size() <= EditMaxLength)
        ui->GEdit->setMaxLength(EditMaxLength);
    AllowedChars = acceptedChars;
    ui->GEdit->show();
    ui->GComboBox->hide();
    if (QTreeWidget* list = ParamListView(CurrentList())) {
        if (QTreeWidgetItem* row = SelectedRow(list))
            placeEditor(ui->GEdit, list, valueCellBounds(list, row));
    }
    QFont font = ui->GEdit->font();
    font.setPointSize(9);
    ui->GEdit->setFont(font);
}

void TForm1::setEditText(const QString& text)
{
    // Qt's edit cuts a text longer than its maximum length; a value the
    // program shows is shown whole, and the limit applies again once the
    // user's text fits it.
    if (text.size() > ui->GEdit->maxLength())
        ui->GEdit->setMaxLength(text.size());
    ui->GEdit->setText(text);
    EditEncodedText = text;
}

void TForm1::ListView1Click(QObject*)
{
    if (QTreeWidgetItem* row = SelectedRow(ui->ListView1))
        BeginParamEdit(ui->ListView1->indexOfTopLevelItem(row));
}

void TForm1::ListView2Click(QObject*)
{
    if (QTreeWidgetItem* row = SelectedRow(ui->ListView2))
        BeginParamEdit(ui->ListView2->indexOfTopLevelItem(row));
}

void TForm1::ListView1Change(QObject*)
{
    listChanged(ui->ListView1);
}

void TForm1::ListView2Change(QObject*)
{
    listChanged(ui->ListView2);
}

void TForm1::listChanged(QTreeWidget* list)
{
    QTreeWidgetItem* row = SelectedRow(list);
    if (!row)
        return;
    BeginParamEdit(list->indexOfTopLevelItem(row));
    const QString caption = row->text(ColCaption);
    ui->GEdit->setReadOnly(caption.isEmpty());
    if (UserLevel < 2 && caption == QStringLiteral("0091"))
        ui->GEdit->setReadOnly(true);
}

void TForm1::ListView1DblClick(QObject*)
{
    if (ui->GEdit->isVisible())
        ui->GEdit->setFocus();
    if (ui->GComboBox->isVisible())
        ui->GComboBox->setFocus();
}

void TForm1::ListView2DblClick(QObject* Sender)
{
    ListView1DblClick(Sender);
}

void TForm1::GEditKeyPress(QObject*, QChar& Key)
{
    if (!KeyAllowed(Key, AllowedChars))
        Key = QChar();
}

void TForm1::GEditKeyUp(QObject*)
{
    applyEditText();
}

void TForm1::GEditChange(QObject*)
{
    if (ui->GEdit->text().size() <= EditMaxLength && ui->GEdit->maxLength() != EditMaxLength)
        ui->GEdit->setMaxLength(EditMaxLength);
    if (SkipNextEditChange) {
        SkipNextEditChange = false;
        return;
    }
    if (ui->GEdit->text().isEmpty())
        return;
    applyEditText();
}

void TForm1::applyEditText()
{
    if (!SelectedRow(ui->ListView1) && !SelectedRow(ui->ListView2))
        return;
    QTreeWidgetItem* row = SelectedRow(ParamListView(CurrentList()));
    if (!row)
        return;
    const QString caption = row->text(ColCaption);
    const QString text = ui->GEdit->text();
    // Keys that change nothing (arrows, Shift) must not turn a shown value
    // into another one (a rounded float), nor repeat an encoding.
    if (text == EditEncodedText) {
        MarkParamChanged(caption);
        EditRefusedText.reset();
        return;
    }
    try {
        const QString hex = EncodeEditText(text, row->text(ColOnSet), *ScriptEngine);
        MarkParamChanged(caption);
        row->setText(ColHex, QStringLiteral("HEX:") + hex);
        row->setText(ColValue, text);
        EditEncodedText = text;
        EditRefusedText.reset();
    } catch (const EEncodeRefused& refused) {
        // Not a change: the row keeps its value and its mark; the user is
        // told once for each refused text (a key release repeats the change).
        if (EditRefusedText != text) {
            EditRefusedText = text;
            AppendLine(ui->Memo1,
                       EncodeRefusedLogLine(row->text(ColName), caption, text, refused.Reason));
        }
    } catch (const std::exception&) {
        // A script error, a text that is no number: the row stays marked;
        // its value columns keep their text.
        MarkParamChanged(caption);
    }
}

void TForm1::GComboBoxChange(QObject*)
{
    if (!SelectedRow(ui->ListView1) && !SelectedRow(ui->ListView2))
        return;
    QTreeWidgetItem* row = SelectedRow(ParamListView(CurrentList()));
    if (!row)
        return;
    MarkParamChanged(row->text(ColCaption));
    const ValueList values = ParseValueList(row->text(ColOnList));
    const qsizetype i = values.LastIndexOfLabel(ui->GComboBox->currentText());
    if (i >= 0) {
        row->setText(ColHex, QStringLiteral("HEX:") + values.Values[i]);
        row->setText(ColValue, ui->GComboBox->currentText());
    }
}

void TForm1::GComboBoxKeyDown(QObject*, int& Key)
{
    Key = 0;
}

void TForm1::GComboBoxKeyPress(QObject*, QChar& Key)
{
    Key = QChar();
}

void TForm1::ComboBox1KeyPress(QObject*, QChar& Key)
{
    Key = QChar();
}

void TForm1::ComboBox3KeyPress(QObject*, QChar& Key)
{
    Key = QChar();
}

} // namespace orvane
