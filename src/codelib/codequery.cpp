/*
 * Holds the SQL helpers of the code library on a caller-supplied Query. Articles live in mydoc
 * (id, title, category lb, indate, packed body tm), and categories in a tree table named by the
 * caller (id, mtitle, pid, lev). Each read opens the query, copies the rows into values and closes
 * it, so the next helper can reuse the same query. List reads fetch only id, title and indate,
 * with the date normalised by dateText. Values are bound as parameters, but the category table
 * name is joined into the SQL text.
 */
#include "codelib/codequery.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/text.h"

#include <QDateTime>

namespace codequery {

using lexorin::trimText;

QString dateText(const QVariant &indate)
{
    // Empty or all-blank input gives an empty string.
    const QString s = trimText(indate.toString());
    if (s.isEmpty())
        return QString();
    // The formats are tried in order and the first valid parse wins. Whatever the form, for
    // example a slash-separated one with one-digit month and hour, the result is rewritten as
    // yyyy-MM-dd HH:mm:ss.
    static const char *const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                          "yyyy-MM-dd H:mm:ss",  "yyyy-MM-dd HH:mm",    "yyyy/M/d H:mm:ss"};
    for (const char *f : formats) {
        const QDateTime t = QDateTime::fromString(s, QString::fromLatin1(f));
        if (t.isValid())
            return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // A bare date gets midnight as its time.
    const QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A value that cannot be parsed shows as an empty date.
    return QString();
}

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The list reads only what the grid shows: the bodies stay on disk.
static const QString kListColumns = QStringLiteral("select id,title,indate from mydoc");

static QVector<DocRow> rows(Query &q)
{
    QVector<DocRow> r;
    // recordCount serves only to reserve space.
    r.reserve(q.recordCount());
    const int id = q.columnIndex(QStringLiteral("id"));
    const int title = q.columnIndex(QStringLiteral("title"));
    const int indate = q.columnIndex(QStringLiteral("indate"));
    // Columns are found by name, so their order in the select does not matter. A DocRow is built
    // as title, date, id.
    for (q.first(); !q.eof(); q.next())
        r.append({q.at(title).toString(), dateText(q.at(indate)), q.at(id).toString()});
    // Closing here frees the shared query for the next helper.
    q.close();
    return r;
}

int countDocs(Query &q, const QString &lb)
{
    q.open(QStringLiteral("select count(*) as n from mydoc where lb=?"), {trimText(lb)});
    // No row gives 0.
    const int n = q.eof() ? 0 : q.at(0).toInt();
    q.close();
    return n;
}

QVector<DocRow> pageDocs(Query &q, const QString &lb, int pageSize, int total, int pageCount, int page)
{
    // Rows s*(p-1)+1 .. s*p by ascending id; on a short last page only the k that remain.
    const qint64 s = qMax(1, pageSize);
    const qint64 p = qMax(1, page);
    // With total 51, s 25 and pageCount 3: on page 3, s*p = 75 > 51, so k = 51 - 50 = 1 and take
    // is 1. On page 2, k is 0 and take is 25.
    const qint64 k = (p == pageCount && s * p > total) ? total - s * (p - 1) : 0;
    const qint64 take = k > 0 ? k : s;
    // The ids are picked from the index on lb alone, counting from the nearer end of the
    // category; only the page's rows are then read.
    const qint64 front = s * (p - 1);
    const qint64 back = total - front - take;
    // Page 3 of 51: front 50 > 25 and back = 51 - 50 - 1 = 0, so it reads desc with limit 1 offset
    // 0, which is the highest id. Page 2: front 25 is not > 25, so it reads asc with offset 25. A
    // negative back falls back to the front offset.
    const bool fromEnd = front > total / 2 && back >= 0;
    q.open(kListColumns + QStringLiteral(" where id in (select id from mydoc where lb=? order by id ")
               + (fromEnd ? QStringLiteral("desc") : QStringLiteral("asc"))
               + QStringLiteral(" limit ? offset ?) order by id asc"),
           {trimText(lb), take, fromEnd ? back : front});
    return rows(q);
}

QVector<DocRow> categoryDocs(Query &q, const QString &lb)
{
    q.open(kListColumns + QStringLiteral(" where lb=?"), {trimText(lb)});
    return rows(q);
}

QVector<DocRow> allDocs(Query &q)
{
    q.open(kListColumns);
    return rows(q);
}

QVector<DocRow> searchTitles(Query &q, const QString &keyword)
{
    // The keyword is not trimmed here, and any % or _ in it acts as a LIKE wildcard.
    q.open(kListColumns + QStringLiteral(" where title like ? "),
           {QStringLiteral("%") + keyword + QStringLiteral("%")});
    return rows(q);
}

bool readDoc(Query &q, const QString &id, QString &title, QString &body)
{
    q.open(QStringLiteral("select * from mydoc where id=?"), {trimText(id)});
    const bool found = !q.eof();
    if (found) {
        title = q.field(QStringLiteral("title"));
        const int tm = q.columnIndex(QStringLiteral("tm"));
        // The body comes from the tm column; without that column it is empty.
        body = tm < 0 ? QString() : lexorin::unpackBody(q.at(tm).toByteArray());
    }
    q.close();
    return found;
}

qint64 addDoc(Query &q, const QString &title, const QString &lb, const QString &body)
{
    q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
           {trimText(title), lb, nowText(), lexorin::packBody(body)});
    // Returns the id of the new row.
    return q.lastInsertId();
}

bool changeDoc(Query &q, qint64 id, const QString &title, const QString &lb, const QString &body)
{
    // An empty lb keeps the article's category; indate is always set to the current time.
    if (lb.isEmpty())
        q.exec(QStringLiteral("update mydoc set title=?,indate=?,tm=? where id=?"),
               {trimText(title), nowText(), lexorin::packBody(body), id});
    else
        q.exec(QStringLiteral("update mydoc set title=?,lb=?,indate=?,tm=? where id=?"),
               {trimText(title), lb, nowText(), lexorin::packBody(body), id});
    // 0 changed rows returns false, for example when no row has that id.
    return q.changes() > 0;
}

void deleteDoc(Query &q, const QString &id)
{
    q.exec(QStringLiteral("delete from mydoc where id=?"), {trimText(id)});
}

QVector<TreeRow> childCategories(Query &q, const QString &table, int pid)
{
    QVector<TreeRow> r;
    // pid is bound, and the table name is part of the SQL text.
    q.open(QStringLiteral("Select id,mtitle from ") + table + QStringLiteral(" where pid=?"), {pid});
    for (q.first(); !q.eof(); q.next())
        r.append({q.at(0).toInt(), q.at(1).toString()});
    q.close();
    return r;
}

void addCategory(Query &q, const QString &table, const QString &title, int pid, int lev)
{
    // subtitle and dahao are always written as 'nil'.
    q.exec(QStringLiteral("insert into ") + table
               + QStringLiteral("(mtitle,subtitle,dahao,pid,lev) values(?,'nil','nil',?,?)"),
           {trimText(title), pid, lev});
}

void renameCategory(Query &q, const QString &table, int id, const QString &title)
{
    q.exec(QStringLiteral("update ") + table + QStringLiteral(" set mtitle=? where id=?"), {trimText(title), id});
}

void deleteCategory(Query &q, const QString &table, int id)
{
    q.exec(QStringLiteral("delete from ") + table + QStringLiteral(" where id=?"), {id});
}

QString createTreeSql(const QString &table)
{
    // pid and lev default to 0.
    return QStringLiteral("Create Table ") + table
           + QStringLiteral(" (id INTEGER PRIMARY KEY AUTOINCREMENT,mtitle varchar(50) COLLATE NOCASE,"
                            "subtitle varchar(50) COLLATE NOCASE,dahao varchar(50) COLLATE NOCASE,"
                            "pid int default 0,lev int default 0)");
}

bool checktable(Tdm &m, const QString &table)
{
    const QString name = trimText(table);
    // Table names match without regard to case. When none matches, the table is created, and the
    // result of createtable is returned.
    for (const QString &t : m.gettable(QString()))
        if (t.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return m.createtable(QString(), createTreeSql(name));
}

} // namespace codequery
