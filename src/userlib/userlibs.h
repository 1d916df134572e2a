#pragma once
#include <QString>
#include <QVector>

// The user libraries: the rows of myfun in the user database. Library N (counted from 1 in row
// order) keeps its categories in userlb<N> and its functions in userfun<N>.
namespace userlibs {

struct Library {
    qint64 rowid = -1;
    QString title;
};

// Every row of myfun, in row order. Engine errors are thrown as DbError.
QVector<Library> read();
// The tables of library n (1-based).
QString categoryTable(int n);
QString functionTable(int n);
// Gives the library of that row its new title; false when the row is gone.
bool rename(qint64 rowid, const QString &title);

} // namespace userlibs
