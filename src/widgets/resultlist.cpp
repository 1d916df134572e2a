/*
 * Makes the keyword result list read-only and emits keyboardCurrent() after a key press only when
 * keyBrowsed finds the key moved the current entry or was Enter on one.
 */
#include "widgets/resultlist.h"

#include <QKeyEvent>

ResultList::ResultList(QWidget *parent) : QListWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

bool keyBrowsed(QAbstractItemView *view, const QKeyEvent *e, const std::function<void()> &press)
{
    // This is persistent and taken before press(), so the comparison afterwards still tracks the
    // row that was current.
    const QPersistentModelIndex before = view->currentIndex();
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    press();
    const QModelIndex now = view->currentIndex();
    return now.isValid() && (enter || now != before);
}

void ResultList::keyPressEvent(QKeyEvent *e)
{
    if (keyBrowsed(this, e, [&] { QListWidget::keyPressEvent(e); }))
        emit keyboardCurrent();
}
