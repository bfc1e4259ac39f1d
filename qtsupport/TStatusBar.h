#pragma once
// A status bar of fixed-width text panels, as the programs' stored layouts
// describe them. Panels are set from a .ui file through two properties:
// panelWidths ("80,300,100,100"; the last panel takes the rest) and panelTexts.

#include <QLabel>
#include <QList>
#include <QStatusBar>
#include <QStringList>

class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString panelWidths READ panelWidths WRITE setPanelWidths)
    Q_PROPERTY(QStringList panelTexts READ panelTexts WRITE setPanelTexts)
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

private:
    QList<QLabel*> panels_;
};
