/*
 * Implements a status bar whose label panels are positioned by hand. setPanelWidths rebuilds the
 * panels from a comma-separated width list and keeps the existing texts by index. placePanels sets
 * each panel's geometry from the stored widths; it runs after a rebuild, on every resize and when
 * lastPanelFixed changes. Both size hints raise the bar's height to fit the tallest panel plus the
 * room above and below.
 */
#include "status_bar.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Room above and below the panels, as a status bar leaves it.
constexpr int kTopRoom = 3;
constexpr int kBottomRoom = 2;

} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
}

QString TStatusBar::panelText(int index) const
{
    // A bad index throws std::out_of_range, which RunGuarded turns into the error box when this is
    // called from a bound handler.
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
    return widths_[index];
}

QString TStatusBar::panelWidths() const
{
    QStringList parts;
    for (const int width : widths_)
        parts << QString::number(width);
    return parts.join(',');
}

void TStatusBar::setPanelWidths(const QString& widths)
{
    // The texts are read before the old panels are deleted, so a new width list keeps them by
    // position: three texts and "80,300" keep the first two.
    const QStringList texts = panelTexts();
    qDeleteAll(panels_);
    panels_.clear();
    widths_.clear();
    // Empty parts are skipped, so "80,,300" gives two panels; an empty string leaves the bar with
    // no panels.
    const QStringList parts = widths.split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        // A child of the bar, placed by placePanels (not in the bar's layout).
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("%1Panel%2").arg(objectName()).arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // " 120 " trims to 120; "-5" and non-numeric text both give 0.
        const int width = std::max(0, parts[i].trimmed().toInt());
        panel->setMinimumWidth(width);
        if (i < texts.size())
            panel->setText(texts[i]);
        // A child added to a widget that is already visible stays hidden until it is shown.
        panel->show();
        panels_.append(panel);
        widths_.append(width);
    }
    // updateGeometry is needed because the size hints depend on the new panels' heights.
    placePanels();
    updateGeometry();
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
    for (int i = 0; i < panels_.size(); ++i)
        panels_[i]->setText(i < texts.size() ? texts[i] : QString());
}

void TStatusBar::setLastPanelFixed(bool fixed)
{
    lastPanelFixed_ = fixed;
    placePanels();
}

int TStatusBar::panelsHeight() const
{
    int height = 0;
    for (const QLabel* panel : panels_)
        height = std::max(height, panel->sizeHint().height());
    return height;
}

QSize TStatusBar::sizeHint() const
{
    QSize hint = QStatusBar::sizeHint();
    // A panel hint of 17 pixels, for example, asks for 17 + 3 + 2 = 22.
    hint.setHeight(std::max(hint.height(), panelsHeight() + kTopRoom + kBottomRoom));
    return hint;
}

QSize TStatusBar::minimumSizeHint() const
{
    QSize hint = QStatusBar::minimumSizeHint();
    hint.setHeight(std::max(hint.height(), panelsHeight() + kTopRoom + kBottomRoom));
    return hint;
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    placePanels();
}

void TStatusBar::placePanels()
{
    const int top = kTopRoom;
    const int height = std::max(0, this->height() - kTopRoom - kBottomRoom);
    int x = 0;
    for (int i = 0; i < panels_.size(); ++i) {
        const bool last = i + 1 == panels_.size();
        const int width =
            last && !lastPanelFixed_ ? std::max(widths_[i], this->width() - x) : widths_[i];
        panels_[i]->setGeometry(x, top, width, height);
        x += width;
    }
}
