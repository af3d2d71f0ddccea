// TStatusBar: a status bar of text panels of fixed widths; the last panel takes the rest of the
// bar, so a long text there is not cut at its nominal width.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <initializer_list>
#include <vector>

class TStatusBar : public QStatusBar {
    Q_OBJECT

public:
    TStatusBar(std::initializer_list<int> panelWidths, QWidget* parent = nullptr);

    int panelCount() const { return static_cast<int>(panels_.size()); }
    QLabel* panel(int index) const { return panels_.at(index); }
    QString panelText(int index) const { return panels_.at(index)->text(); }
    void setPanelText(int index, const QString& text) { panels_.at(index)->setText(text); }

private:
    std::vector<QLabel*> panels_;
};
