/*
 * Walks every tab widget, splitter and tree widget under the form and applies the layout
 * properties they carry; widgets without the property are left untouched.
 */
#include "stored_layout.h"

#include <QHeaderView>
#include <QList>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVariant>

namespace {
QList<int> Numbers(const QVariant& property)
{
    QList<int> numbers;
    // Empty parts are skipped, and a part that is not a number becomes 0.
    for (const QString& part : property.toString().split(',', Qt::SkipEmptyParts))
        numbers << part.trimmed().toInt();
    return numbers;
}
} // namespace

void ApplyStoredLayout(QWidget* form)
{
    for (QTabWidget* tabs : form->findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QVariant visible = tabs->widget(i)->property("tabVisible");
            // Only a property that is set and false hides a tab.
            if (visible.isValid() && !visible.toBool())
                tabs->setTabVisible(i, false);
        }
    }
    for (QSplitter* splitter : form->findChildren<QSplitter*>()) {
        const QVariant sizes = splitter->property("initialSizes");
        if (sizes.isValid())
            splitter->setSizes(Numbers(sizes));
    }
    for (QTreeWidget* list : form->findChildren<QTreeWidget*>()) {
        const QVariant widths = list->property("columnWidths");
        if (!widths.isValid())
            continue;
        const QList<int> columns = Numbers(widths);
        list->header()->setMinimumSectionSize(0);
        // Widths beyond the column count are ignored, and columns without a width keep the width
        // they had.
        for (int i = 0; i < columns.size() && i < list->columnCount(); ++i)
            list->header()->resizeSection(i, columns[i]);
    }
}
