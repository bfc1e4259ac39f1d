#pragma once
// A status bar of fixed-width text panels, as the programs' stored layouts
// describe them. Panels are set from a .ui file through properties:
// panelWidths ("80,300,100,100"; the last panel takes the rest of the bar),
// panelTexts, and lastPanelFixed (the last panel keeps its width too and the
// rest of the bar stays empty). The panels sit side by side from the bar's
// left edge, each at the sum of the widths before it, with no gap between
// them: the bar lays them out itself rather than through QStatusBar's layout,
// which puts spacing between and around its widgets.

#include <QLabel>
#include <QList>
#include <QStatusBar>
#include <QStringList>

class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString panelWidths READ panelWidths WRITE setPanelWidths)
    Q_PROPERTY(QStringList panelTexts READ panelTexts WRITE setPanelTexts)
    Q_PROPERTY(bool lastPanelFixed READ lastPanelFixed WRITE setLastPanelFixed)
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    int panelCount() const { return panels_.size(); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    int panelWidth(int index) const;

    QString panelWidths() const;
    void setPanelWidths(const QString& widths);
    QStringList panelTexts() const;
    void setPanelTexts(const QStringList& texts);
    bool lastPanelFixed() const { return lastPanelFixed_; }
    void setLastPanelFixed(bool fixed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();
    int panelsHeight() const;

    QList<QLabel*> panels_;
    QList<int> widths_;
    bool lastPanelFixed_ = false;
};
