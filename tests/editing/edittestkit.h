#pragma once
#include "editing/funstore.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <functional>

class Connection;

// What the editing tests share.
namespace edittest {

// Every row of the library's category and function tables, as text in row order (names
// deciphered, examples unpacked, dt left out): equal snapshots mean an unchanged library.
QStringList snapshot(const FunTables &t);
// A connection of its own to the library's file (another program, as far as the windows know).
void connectTo(Connection &conn, const FunTables &t);
// The number of functions filed under the category.
int countIn(const FunTables &t, const QString &category);

// Runs the script on the modal window of class W that opens next, then closes it if the script
// left it open. `opened` (when given) tells whether it came.
template <class W>
void onModal(std::function<void(W *)> script, bool *opened = nullptr)
{
    if (opened)
        *opened = false;
    QTimer::singleShot(0, [script, opened] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w)
            return;
        if (opened)
            *opened = true;
        script(w);
        if (w->isVisible())
            w->close();
    });
}

} // namespace edittest
