// The status bar: pane 0 for prompts and messages, then fixed panes sized from their indicator
// strings. Menu and toolbar prompts show over pane 0 while an item is highlighted.
#pragma once

#include <vector>
#include <QStatusBar>

class QLabel;

class CStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBar(QWidget* parent = nullptr);

    // Pane 0 stretches; one further pane per string, as wide as the string in the bar's font.
    void SetIndicators(const std::vector<QString>& indicators);
    int GetCount() const { return int(m_panes.size()); }
    // Sets a pane's text; with update the pane repaints at once.
    void SetPaneText(int pane, const QString& text, bool update = true);
    QString GetPaneText(int pane) const;

private:
    std::vector<QLabel*> m_panes;
};
