#include "widgets/browsetree.h"

#include <QHeaderView>
#include <QKeyEvent>

BrowseTree::BrowseTree(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setIndentation(20);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The column is as wide as its longest visible label; a wider one than the view scrolls.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
}

void BrowseTree::keyPressEvent(QKeyEvent *e)
{
    QTreeWidgetItem *before = currentItem();
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    QTreeWidget::keyPressEvent(e);
    if (currentItem() && (enter || currentItem() != before))
        emit keyboardCurrent();
}
