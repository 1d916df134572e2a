#include "widgets/resultlist.h"

#include <QKeyEvent>

ResultList::ResultList(QWidget *parent) : QListWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void ResultList::keyPressEvent(QKeyEvent *e)
{
    QListWidgetItem *before = currentItem();
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    QListWidget::keyPressEvent(e);
    if (currentItem() && (enter || currentItem() != before))
        emit keyboardCurrent();
}
