/*
 * Helpers that read a function library straight from its database file, apart from the windows
 * under test. connectTo picks the file and password by the table set's kind. snapshot and countIn
 * each open their own connection through it before querying the table set's category and function
 * tables.
 */
#include "edittestkit.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"

namespace edittest {

void connectTo(Connection &conn, const FunTables &t)
{
    // Installed libraries open by connection name with the library password and a true flag; any
    // other kind opens the user's file with an empty password and false.
    if (t.kind == FunTables::Installed)
        conn.setFile(Tsqdm::libraryPath(t.pubconn), Settings::libraryPassword(), true);
    else
        conn.setFile(Tdm::userPath(), QString(), false);
}

QStringList snapshot(const FunTables &t)
{
    Connection conn;
    connectTo(conn, t);
    Query q(&conn);
    QStringList rows;
    q.open(QStringLiteral("select rowid,title from ") + t.lbname);
    for (q.first(); !q.eof(); q.next())
        rows << QStringLiteral("lb %1|%2").arg(q.at(0).toString(), q.at(1).toString());
    q.open(QStringLiteral("select rowid,* from ") + t.libname);
    for (q.first(); !q.eof(); q.next()) {
        const QString name = q.field(QStringLiteral("funname"));
        // Columns are read by name, so the row text does not depend on column order.
        rows << QStringLiteral("fun %1|%2|%3|%4|%5|%6")
                    .arg(q.at(0).toString(), t.encipheredNames() ? Tmylib::myDecrypt(name, 0) : name,
                         t.hasUnit() ? q.field(QStringLiteral("useunit")) : QString(), q.field(QStringLiteral("lb")),
                         q.field(QStringLiteral("fundem")), lexorin::unpackBody(q.blob(QStringLiteral("example"))));
    }
    return rows;
}

int countIn(const FunTables &t, const QString &category)
{
    Connection conn;
    connectTo(conn, t);
    Query q(&conn);
    q.open(QStringLiteral("select count(*) from ") + t.libname + QStringLiteral(" where lb=?"), {category});
    return q.at(0).toInt();
}

} // namespace edittest
