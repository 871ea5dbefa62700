#pragma once

// A static text followed by an etched horizontal line to its right edge: the
// heading of a group of controls in a dialog.

#include <QLabel>

class CTextLine : public QLabel {
    Q_OBJECT
public:
    explicit CTextLine(const QString& text = QString(), QWidget* parent = nullptr);
    ~CTextLine() override;

    // On a tab page the control leaves its background to the page.
    void SetTabPage(bool onTabPage) { tabPage_ = onTabPage; }
    bool IsTabPage() const { return tabPage_; }
    // Where the line starts: 7 pixels after the visible text, or at 1 without text.
    int LineStart() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool tabPage_ = false;
};
