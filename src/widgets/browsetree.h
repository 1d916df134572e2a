#pragma once
#include <QTreeWidget>

// The browse tree of a function page: two levels (groups, then names), labels never edited in
// place, a horizontal scroll bar when a name is wider than the tree instead of a cut label, and
// keyboard browsing reported apart from mouse clicks (a click copies the name to the clipboard,
// moving with the keys does not).
class BrowseTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit BrowseTree(QWidget *parent = nullptr);
    ~BrowseTree() override;

    // Removes every node at once, as QTreeWidget::clear() does, but frees them from the event
    // loop: freeing a tree of 100,000 names takes a noticeable while, and the tree build that
    // follows a clear spends its first second waiting anyway.
    void clearNodes();

    // The exact-name search: the first node in tree order (groups and names alike) whose trimmed
    // label equals the trimmed text, ASCII letters compared without case; it is made current,
    // expanded with its parent and scrolled into view. nullptr when no label matches or the
    // text is blank.
    QTreeWidgetItem *revealCaption(const QString &text);

signals:
    // The current item changed through the keys (arrows, Page Up/Down, Home/End, a letter), or
    // Enter/Return was pressed on it.
    void keyboardCurrent();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    QList<QTreeWidgetItem *> removed_; // taken out by clearNodes(), not yet freed
};
