/*
 * Builds and checks library files. The create* functions return the SQL of each table layout;
 * create() writes a new keyed file from a LibContent in one transaction; isLibrary() opens a file
 * with the library password and probes its integrity and its columns.
 */
#include "storage/libfile.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QDateTime>
#include <QFile>

namespace LibFile {

QString createXefun()
{
    // The narrow and wide layouts differ only in declared lengths; the table and column names
    // match, so readers use the same queries on both.
    return QStringLiteral("CREATE TABLE xefun(Id integer PRIMARY KEY AUTOINCREMENT,"
                          "funname text(50),useunit text(70),lb text(30),"
                          "dt text,fundem text(250),dem text(30),"
                          "example blob);");
}

QString createXefunWide()
{
    return QStringLiteral("CREATE TABLE xefun(Id integer PRIMARY KEY AUTOINCREMENT,"
                          "funname text(80),useunit text(100),lb text(60),"
                          "dt text,fundem text,dem text(250),"
                          "example blob);");
}

QString createXelb()
{
    return QStringLiteral("CREATE TABLE xelb(Id integer PRIMARY KEY AUTOINCREMENT,"
                          "title text(50));");
}

QString createDdfield()
{
    return QStringLiteral("CREATE TABLE ddfield(Id integer PRIMARY KEY AUTOINCREMENT,"
                          "fiel_name text(30),fiel_cname text(30),fiel_type text(30),"
                          "fiel_len integer,fiel_dec integer,fiel_mlen integer,"
                          "ismust integer);");
}

QString createIndexes()
{
    // funname is indexed together with lb, so a lookup by name can take the category from the
    // index too.
    return QStringLiteral("CREATE INDEX xefun_funname ON xefun(funname,lb);"
                          "CREATE INDEX xefun_lb ON xefun(lb);");
}

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void create(const QString &path, const LibContent &content, bool wide, bool indexed)
{
    QFile::remove(path);
    Connection conn;
    conn.setFile(path, Settings::libraryPassword(), true, true);
    Query q(&conn);
    q.exec(wide ? createXefunWide() : createXefun());
    q.exec(createDdfield());
    q.exec(createXelb());
    // All rows go in one transaction; without BEGIN each insert would commit on its own.
    q.exec(QStringLiteral("BEGIN"));
    for (const QString &c : content.categories)
        q.exec(QStringLiteral("insert into xelb(title) values(?)"), {lexorin::trimText(c)});
    for (const FunRecord &f : content.functions) {
        // The trimmed name is passed through myDecrypt with mode 1, and the result is what gets
        // stored.
        const QString cipher = Tmylib::myDecrypt(lexorin::trimText(f.name), 1);
        // dem is left NULL, an empty dt takes nowText(), and the example is stored as packBody
        // returns it.
        q.exec(QStringLiteral("insert into xefun(funname,useunit,lb,dt,fundem,example) values(?,?,?,?,?,?)"),
               {cipher, lexorin::trimText(f.unit), f.category,
                f.dt.isEmpty() ? nowText() : f.dt, lexorin::trimText(f.description),
                lexorin::packBody(f.example)});
    }
    q.exec(QStringLiteral("COMMIT"));
    if (indexed)
        execScript(conn, createIndexes());
    conn.disconnect();
}

bool isLibrary(const QString &path, QString *why)
{
    try {
        Connection conn;
        conn.setFile(path, Settings::libraryPassword(), true);
        Query q(&conn);
        q.open(QStringLiteral("PRAGMA quick_check"));
        // quick_check returns the single row "ok" when it finds nothing; any other first row, or
        // no row at all, counts as damage.
        if (q.eof() || q.at(0).toString() != QLatin1String("ok")) {
            if (why)
                *why = QStringLiteral("数据库文件已损坏。");
            return false;
        }
        // The columns every reader of a library asks for.
        q.open(QStringLiteral("select Id,funname,useunit,lb,dt,fundem,dem,example from xefun limit 0"));
        // As with the xefun probe, limit 0 reads no rows; a missing table or column ends in the
        // DbError handler, which reports its message through why.
        q.open(QStringLiteral("select Id,title from xelb limit 0"));
        q.close();
        conn.disconnect();
        return true;
    } catch (const DbError &e) {
        if (why)
            *why = QString::fromStdString(e.what());
        return false;
    }
}

} // namespace LibFile
