/*
 * Applies layout values stored as dynamic properties on a form's widgets: hidden tabs, splitter
 * sizes and tree-column widths. It also sets a pixel font size on widgets of one font family, and
 * copies serial-port settings between a TXComm and a TStoredCommSettings in both directions. Each
 * layout pass acts only on widgets that carry its property and leaves the rest as they are.
 * ApplyCommSettings and CurrentCommSettings mirror each other field by field, so a field added to
 * one belongs in the other too.
 */
#include "main_window/stored_layout.h"

#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVariant>

#include <string>

namespace orvane {

namespace {
// Parses a comma-separated list such as "120, ,80" into {120, 80}: empty parts are skipped, and a
// part that is not a number becomes 0.
QList<int> Numbers(const QVariant& property)
{
    QList<int> numbers;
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
            // Only a property that is present and false hides a tab; this loop never shows a tab.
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
        // The minimum is lowered first so that small stored widths, such as 0, are not raised to
        // the header's default minimum.
        list->header()->setMinimumSectionSize(0);
        // Stored widths beyond the list's columns are ignored, and columns past the stored ones
        // keep their width: "40,0,90" on a five-column list sets columns 0 to 2 only.
        for (int i = 0; i < columns.size() && i < list->columnCount(); ++i)
            list->header()->resizeSection(i, columns[i]);
    }
}

void ApplyFontPixelSize(QWidget* form, const QString& family, int pixelSize)
{
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    // findChildren returns descendants only, so the form itself is added to the front.
    widgets.prepend(form);
    for (QWidget* widget : widgets) {
        // The family must match exactly, and setting a pixel size replaces any point size the font
        // had.
        if (widget->font().family() != family)
            continue;
        QFont font = widget->font();
        font.setPixelSize(pixelSize);
        widget->setFont(font);
    }
}

// Writes each stored field into comm's main, data-control, buffer and timeout settings.
void ApplyCommSettings(TXComm& comm, const TStoredCommSettings& settings)
{
    comm.SetDeviceName(std::string(settings.DeviceName));
    comm.SetBaudRate(settings.BaudRate);
    comm.DataControl().SetDataBits(settings.DataBits);
    comm.DataControl().SetParity(settings.Parity);
    comm.DataControl().SetStopBits(settings.StopBits);
    comm.SetFlowControl(settings.FlowControl);
    comm.SetOptions(settings.Options);
    comm.SetRTSSettings(settings.RTSSettings);
    comm.SetDTRSettings(settings.DTRSettings);
    comm.SetXOnXOffSettings(settings.XOnXOffSettings);
    comm.Buffers().SetInputSize(settings.InputSize);
    comm.Buffers().SetOutputSize(settings.OutputSize);
    comm.Buffers().SetInputTimeout(settings.InputTimeout);
    comm.Buffers().SetOutputTimeout(settings.OutputTimeout);
    comm.Timeouts().SetReadInterval(settings.ReadInterval);
    comm.Timeouts().SetReadMultiplier(settings.ReadMultiplier);
    comm.Timeouts().SetReadConstant(settings.ReadConstant);
    comm.Timeouts().SetWriteMultiplier(settings.WriteMultiplier);
    comm.Timeouts().SetWriteConstant(settings.WriteConstant);
    comm.SetMonitorEvents(settings.MonitorEvents);
    comm.SetSynchronize(settings.Synchronize);
}

// Reads the same fields that ApplyCommSettings writes into a new TStoredCommSettings, to be stored
// and restored later.
TStoredCommSettings CurrentCommSettings(TXComm& comm)
{
    TStoredCommSettings s;
    s.DeviceName = comm.DeviceName();
    s.BaudRate = comm.BaudRate();
    s.DataBits = comm.DataControl().DataBits();
    s.Parity = comm.DataControl().Parity();
    s.StopBits = comm.DataControl().StopBits();
    s.FlowControl = comm.FlowControl();
    s.Options = comm.GetOptions();
    s.RTSSettings = comm.GetRTSSettings();
    s.DTRSettings = comm.GetDTRSettings();
    s.XOnXOffSettings = comm.GetXOnXOffSettings();
    s.InputSize = comm.Buffers().InputSize();
    s.OutputSize = comm.Buffers().OutputSize();
    s.InputTimeout = comm.Buffers().InputTimeout();
    s.OutputTimeout = comm.Buffers().OutputTimeout();
    s.ReadInterval = comm.Timeouts().ReadInterval();
    s.ReadMultiplier = comm.Timeouts().ReadMultiplier();
    s.ReadConstant = comm.Timeouts().ReadConstant();
    s.WriteMultiplier = comm.Timeouts().WriteMultiplier();
    s.WriteConstant = comm.Timeouts().WriteConstant();
    s.MonitorEvents = comm.MonitorEvents();
    s.Synchronize = comm.Synchronize();
    return s;
}

} // namespace orvane
