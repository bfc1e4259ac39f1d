/*
 * Keeps a list of label panels on a status bar. setPanelWidths rebuilds the panels from a
 * comma-separated width list and carries the existing texts over by position. The index accessors
 * throw std::out_of_range outside 0 to panelCount()-1.
 */
#include "TStatusBar.h"

#include <stdexcept>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
}

QString TStatusBar::panelText(int index) const
{
    if (index < 0 || index >= panels_.size())
        throw std::out_of_range("status bar panel index out of range");
    return panels_[index]->text();
}

void TStatusBar::setPanelText(int index, const QString& text)
{
    if (index < 0 || index >= panels_.size())
        throw std::out_of_range("status bar panel index out of range");
    panels_[index]->setText(text);
}

int TStatusBar::panelWidth(int index) const
{
    if (index < 0 || index >= panels_.size())
        throw std::out_of_range("status bar panel index out of range");
    // The reported width is the minimum width that setPanelWidths set.
    return panels_[index]->minimumWidth();
}

QString TStatusBar::panelWidths() const
{
    QStringList parts;
    for (QLabel* panel : panels_)
        parts << QString::number(panel->minimumWidth());
    return parts.join(',');
}

void TStatusBar::setPanelWidths(const QString& widths)
{
    // The texts are saved before the panels are deleted and are reapplied by index. Old panels
    // {"a","b","c"} with widths "80,300" give two panels, "a" and "b".
    const QStringList texts = panelTexts();
    for (QLabel* panel : panels_) {
        removeWidget(panel);
        delete panel;
    }
    panels_.clear();
    // Empty parts are skipped, so "80,,300" gives two panels and "" gives none. A part that is not
    // a number becomes width 0.
    const QStringList parts = widths.split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("%1Panel%2").arg(objectName()).arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        const int width = parts[i].trimmed().toInt();
        panel->setMinimumWidth(width);
        // Every panel but the last is fixed at its width. The last one has no maximum and stretch
        // factor 1, so it takes the rest of the bar.
        if (i + 1 < parts.size())
            panel->setMaximumWidth(width);
        if (i < texts.size())
            panel->setText(texts[i]);
        addWidget(panel, i + 1 < parts.size() ? 0 : 1);
        panels_.append(panel);
    }
}

QStringList TStatusBar::panelTexts() const
{
    QStringList texts;
    for (QLabel* panel : panels_)
        texts << panel->text();
    return texts;
}

void TStatusBar::setPanelTexts(const QStringList& texts)
{
    // Panels past the end of texts are cleared, and extra texts are ignored.
    for (int i = 0; i < panels_.size(); ++i)
        panels_[i]->setText(i < texts.size() ? texts[i] : QString());
}
