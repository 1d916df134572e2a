/*
 * Reads and renames the rows of myfun in the user database and builds the table names that a
 * library number maps to. Each database call opens the user connection first, runs on the shared
 * ADOQuery1 and closes it before returning.
 */
#include "userlib/userlibs.h"
#include "storage/datamodules.h"
#include "util/text.h"

namespace userlibs {

QVector<Library> read()
{
    QVector<Library> libs;
    dm()->openconnuser();
    Query &q = dm()->ADOQuery1;
    q.open(QStringLiteral("select rowid, * from myfun"));
    // A negative index means no column was found under that name, and the title is then fetched
    // through field() instead.
    const int col = q.columnIndex(QStringLiteral("title"));
    for (q.first(); !q.eof(); q.next())
        libs.append({q.at(0).toLongLong(), col < 0 ? q.field(QStringLiteral("title")) : q.at(col).toString()});
    q.close();
    return libs;
}

QString categoryTable(int n)
{
    return QStringLiteral("userlb") + QString::number(n);
}

QString functionTable(int n)
{
    return QStringLiteral("userfun") + QString::number(n);
}

bool rename(qint64 rowid, const QString &title)
{
    dm()->openconnuser();
    Query &q = dm()->ADOQuery1;
    q.exec(QStringLiteral("update myfun set title=? where rowid=?"), {lexorin::trimText(title), rowid});
    // No changed row means no row has that rowid, and the caller gets false.
    const bool done = q.changes() > 0;
    q.close();
    return done;
}

} // namespace userlibs
