#pragma once
#include <QListWidget>
#include <functional>

class QAbstractItemView;

// Runs a view's own handling of a key (`press`) and tells whether the key browsed it: the
// current item changed, or Enter/Return was pressed on one. The browse trees and result lists
// report such keys apart from mouse clicks.
bool keyBrowsed(QAbstractItemView *view, const QKeyEvent *e, const std::function<void()> &press);

// The result list of a keyword search: browsing it with the keys (arrows, Page Up/Down,
// Home/End, a letter) or pressing Enter on an entry is reported apart from mouse clicks, so the
// page shows the function under the cursor as a click does.
class ResultList : public QListWidget
{
    Q_OBJECT
public:
    explicit ResultList(QWidget *parent = nullptr);

signals:
    // The current entry changed through the keys, or Enter/Return was pressed on it.
    void keyboardCurrent();

protected:
    void keyPressEvent(QKeyEvent *e) override;
};
