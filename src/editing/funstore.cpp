#include "editing/funstore.h"

#include "storage/datamodules.h"
#include "storage/editrecord.h"
#include "storage/keptcopy.h"
#include "storage/libfile.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <algorithm>

using lexorin::trimText;

FunTables FunTables::make(int type, const QString &pubconn, const QString &lbname, const QString &libname)
{
    FunTables t;
    t.kind = type == User ? User : Installed;
    t.pubconn = pubconn;
    t.lbname = lbname;
    t.libname = libname;
    return t;
}

QString FunTables::storedName(const QString &name) const
{
    const QString t = trimText(name);
    return encipheredNames() ? Tmylib::myDecrypt(t, 1) : t;
}

QString FunTables::missingMessage() const
{
    return Tsqdm::missingMessage(pubconn);
}

Query *FunTables::open() const
{
    if (kind == Installed) {
        if (!sqdm()->openconnxe(pubconn))
            return nullptr;
        return &sqdm()->FDQuery1;
    }
    dm()->openconnuser();
    return &dm()->ADOQuery1;
}

namespace funstore {

namespace {

// Table names are the program's own ("xefun", "userlb3" ...); anything else never reaches the
// engine.
QString table(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString t = trimText(name);
    if (!plain.match(t).hasMatch())
        throw DbError(QStringLiteral("表名无效：") + t);
    return t;
}

// One write transaction on the module's connection. BEGIN IMMEDIATE takes the write lock
// before the checks read, so nothing can slip in between a check and the write it guards.
// Unless committed, it is rolled back when it goes out of scope.
class Transaction
{
public:
    explicit Transaction(Query &q) : q_(q)
    {
        q_.exec(QStringLiteral("BEGIN IMMEDIATE"));
        active_ = true;
    }
    ~Transaction()
    {
        if (!active_)
            return;
        try {
            q_.exec(QStringLiteral("ROLLBACK"));
        } catch (const DbError &) {
            // Either the engine has ended the transaction already, or it cannot: closing the
            // handle rolls back whatever is left, so no later change runs inside this one.
            if (q_.connection())
                q_.connection()->disconnect();
        }
        q_.close();
    }
    void commit()
    {
        q_.exec(QStringLiteral("COMMIT"));
        active_ = false;
        // An installed library written by the editors is the user's own work from now on.
        const Connection *c = q_.connection();
        if (c && c->isKeyed() && !c->isMemory())
            editrecord::noteEdited(c->file());
    }

private:
    Query &q_;
    bool active_ = false;
};

// The first column of the first row of a COUNT statement.
qint64 countOf(Query &q, const QString &sql, const QVariantList &params)
{
    q.open(sql, params);
    const qint64 n = q.eof() ? 0 : q.at(0).toLongLong();
    q.close();
    return n;
}

QByteArray packedExample(const QString &text)
{
    const QByteArray b = lexorin::packBody(text);
    if (b.isEmpty()) // even the empty text packs to a few bytes
        throw DbError(QStringLiteral("例子无法压缩"));
    return b;
}

// rowid of the first row stored under the name, -1 when there is none.
qint64 firstRowOf(Query &q, const FunTables &t, const QString &stored)
{
    q.open(QStringLiteral("select rowid from ") + table(t.libname) + QStringLiteral(" where funname=?"), {stored});
    const qint64 id = q.eof() ? -1 : q.at(0).toLongLong();
    q.close();
    return id;
}

// The values written, in the column order of the statements below.
QVariantList rowValues(const FunTables &t, const FunRecordEdit &rec)
{
    QVariantList v{t.storedName(rec.name)};
    if (t.hasUnit())
        v << trimText(rec.unit);
    v << trimText(rec.category) << LibFile::nowText() << trimText(rec.description) << packedExample(rec.example);
    return v;
}

} // namespace

bool readTitles(const FunTables &t, QStringList &titles)
{
    Query *q = t.open();
    if (!q)
        return false;
    q->open(QStringLiteral("select * from ") + table(t.lbname));
    const int col = q->columnIndex(QStringLiteral("title"));
    for (q->first(); !q->eof(); q->next())
        titles << (col < 0 ? q->field(QStringLiteral("title")) : q->at(col).toString());
    q->close();
    return true;
}

bool readCategoryMembers(const FunTables &t, const QStringList &titles, QVector<QStringList> &members)
{
    members = QVector<QStringList>(titles.size());
    Query *q = t.open();
    if (!q)
        return false;
    const QString tab = table(t.libname);
    // One pass over the table instead of one statement per category. Which category a stored
    // lb joins is still the engine's answer to "lb=?" (the column's own collation: user tables
    // compare without case), asked on one row holding each distinct stored value. Only titles
    // that can be equal under some collation of the engine (BINARY, NOCASE, RTRIM) are asked:
    // those equal to the value once trailing spaces are cut and A..Z folded.
    const auto folded = [](const QString &v) {
        int e = v.size();
        while (e > 0 && v.at(e - 1) == QLatin1Char(' '))
            --e;
        return lexorin::asciiLower(v.left(e));
    };
    QHash<QString, QVector<int>> candidates;
    for (int i = 0; i < titles.size(); ++i)
        candidates[folded(trimText(titles.at(i)))] << i;
    struct Row {
        qint64 rowid;
        QString stored;
        int value; // index into values
    };
    QVector<Row> rows;
    QHash<QPair<int, QString>, int> valueIndex; // (type, text) of each distinct stored lb
    QVector<qint64> holder;                     // a row holding each value
    q->scan(QStringLiteral("select rowid, funname, lb from ") + tab, {}, [&](const QVector<QVariant> &row) {
        if (row.at(2).isNull()) // lb = ? is never true for NULL
            return;
        const QPair<int, QString> v(row.at(2).userType(), row.at(2).toString());
        auto it = valueIndex.constFind(v);
        if (it == valueIndex.constEnd()) {
            it = valueIndex.insert(v, holder.size());
            holder << row.at(0).toLongLong();
        }
        rows.append({row.at(0).toLongLong(), row.at(1).toString(), it.value()});
    });
    QVector<QVector<int>> joins(holder.size());
    for (auto it = valueIndex.constBegin(); it != valueIndex.constEnd(); ++it)
        for (int i : candidates.value(folded(it.key().second))) {
            q->open(QStringLiteral("select 1 from ") + tab + QStringLiteral(" where rowid=? and lb=?"),
                    {holder.at(it.value()), trimText(titles.at(i))});
            if (!q->eof())
                joins[it.value()] << i;
        }
    q->close();
    for (QVector<int> &j : joins)
        std::sort(j.begin(), j.end());
    // Each category lists its rows as a scan of the table does, in rowid order.
    if (!std::is_sorted(rows.cbegin(), rows.cend(), [](const Row &a, const Row &b) { return a.rowid < b.rowid; }))
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.rowid < b.rowid; });
    for (const Row &r : qAsConst(rows)) {
        if (joins.at(r.value).isEmpty())
            continue;
        const QString name = trimText(t.encipheredNames() ? Tmylib::myDecrypt(r.stored, 0) : r.stored);
        if (name.isEmpty())
            continue;
        for (int i : joins.at(r.value))
            members[i] << name;
    }
    return true;
}

bool searchLike(const FunTables &t, const QString &column, const QString &keyword, QStringList &names)
{
    if (column != QLatin1String("funname") && column != QLatin1String("fundem"))
        throw DbError(QStringLiteral("列名无效：") + column);
    Query *q = t.open();
    if (!q)
        return false;
    const QString tab = table(t.libname);
    const QVariantList pattern{QStringLiteral("%") + keyword + QStringLiteral("%")};
    // The same statement over a copy of names and descriptions: the same rows in the same order.
    if (Connection *copy = q->connection() ? keptcopy::of(*q->connection(), tab, {QStringLiteral("funname"), QStringLiteral("fundem")})
                                          : nullptr) {
        Query c(copy);
        c.scan(QStringLiteral("select funname from d where ") + column + QStringLiteral(" like ?"), pattern,
               [&](const QVector<QVariant> &row) { names << row.at(0).toString(); });
        return true;
    }
    q->open(QStringLiteral("select funname from ") + tab + QStringLiteral(" where ") + column + QStringLiteral(" like ? "),
            pattern);
    for (q->first(); !q->eof(); q->next())
        names << q->at(0).toString();
    q->close();
    return true;
}

bool readFunction(const FunTables &t, const QString &name, FunRecordEdit &rec, bool &found)
{
    found = false;
    const QString stored = t.storedName(name);
    Query *q = t.open();
    if (!q)
        return false;
    q->open(QStringLiteral("select * from ") + table(t.libname) + QStringLiteral(" where funname=?"), {stored});
    if (!q->eof()) {
        found = true;
        const QString fn = q->field(QStringLiteral("funname"));
        rec.name = t.encipheredNames() ? Tmylib::myDecrypt(fn, 0) : fn;
        const int unit = q->columnIndex(QStringLiteral("useunit"));
        rec.unit = unit < 0 ? QString() : q->at(unit).toString();
        const int lb = q->columnIndex(QStringLiteral("lb"));
        rec.category = lb < 0 ? QString() : q->at(lb).toString();
        rec.description = q->field(QStringLiteral("fundem"));
        const int ex = q->columnIndex(QStringLiteral("example"));
        rec.example = ex < 0 ? QString() : lexorin::unpackBody(q->at(ex).toByteArray());
    }
    q->close();
    return true;
}

Outcome addFunction(const FunTables &t, const FunRecordEdit &rec)
{
    const QVariantList values = rowValues(t, rec);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lib = table(t.libname);
    Transaction tx(*q);
    if (firstRowOf(*q, t, values.first().toString()) >= 0)
        return Outcome::Exists;
    q->exec(QStringLiteral("insert into ") + lib
                + (t.hasUnit() ? QStringLiteral("(funname,useunit,lb,dt,fundem,example) values(?,?,?,?,?,?)")
                               : QStringLiteral("(funname,lb,dt,fundem,example) values(?,?,?,?,?)")),
            values);
    tx.commit();
    return Outcome::Done;
}

Outcome changeFunction(const FunTables &t, const FunRecordEdit &rec)
{
    QVariantList values = rowValues(t, rec);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lib = table(t.libname);
    Transaction tx(*q);
    const qint64 id = firstRowOf(*q, t, values.first().toString());
    if (id < 0)
        return Outcome::NotFound;
    values << id;
    q->exec(QStringLiteral("update ") + lib
                + (t.hasUnit() ? QStringLiteral(" set funname=?,useunit=?,lb=?,dt=?,fundem=?,example=? where rowid=?")
                               : QStringLiteral(" set funname=?,lb=?,dt=?,fundem=?,example=? where rowid=?")),
            values);
    tx.commit();
    return Outcome::Done;
}

Outcome deleteFunction(const FunTables &t, const QString &name)
{
    const QString stored = t.storedName(name);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lib = table(t.libname);
    Transaction tx(*q);
    const qint64 id = firstRowOf(*q, t, stored);
    if (id < 0)
        return Outcome::NotFound;
    q->exec(QStringLiteral("delete from ") + lib + QStringLiteral(" where rowid=?"), {id});
    tx.commit();
    return Outcome::Done;
}

bool readCategoryCounts(const FunTables &t, QVector<CategoryCount> &rows)
{
    QStringList titles;
    if (!readTitles(t, titles))
        return false;
    Query *q = t.open();
    if (!q)
        return false;
    const QString sql = QStringLiteral("select COUNT(*) from ") + table(t.libname) + QStringLiteral("  where lb=?");
    for (const QString &title : qAsConst(titles)) {
        CategoryCount row{title, QString()};
        const QString trimmed = trimText(title);
        if (!trimmed.isEmpty())
            row.count = QString::number(countOf(*q, sql, {trimmed}));
        rows << row;
    }
    q->close();
    return true;
}

Outcome renameCategory(const FunTables &t, const QString &oldTitle, const QString &newTitle)
{
    const QString from = trimText(oldTitle);
    const QString to = trimText(newTitle);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lb = table(t.lbname);
    const QString lib = table(t.libname);
    Transaction tx(*q);
    // Another category that the engine takes for the new title (the user database compares
    // without regard to case) would merge with this one.
    if (countOf(*q, QStringLiteral("select COUNT(*) from ") + lb + QStringLiteral(" where title=? and not (title=?)"),
                {to, from}) > 0)
        return Outcome::Exists;
    q->exec(QStringLiteral("update ") + lb + QStringLiteral(" set title=? where (title=?)"), {to, from});
    if (q->changes() == 0)
        return Outcome::NotFound;
    q->exec(QStringLiteral("update ") + lib + QStringLiteral(" set lb=? where (lb=?)"), {to, from});
    tx.commit();
    return Outcome::Done;
}

Outcome deleteCategory(const FunTables &t, const QString &title)
{
    const QString name = trimText(title);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lb = table(t.lbname);
    const QString lib = table(t.libname);
    Transaction tx(*q);
    if (countOf(*q, QStringLiteral("select COUNT(*) from ") + lib + QStringLiteral(" where lb=?"), {name}) > 0)
        return Outcome::InUse;
    q->exec(QStringLiteral("delete from ") + lb + QStringLiteral(" where title=?"), {name});
    tx.commit();
    return Outcome::Done;
}

Outcome addCategory(const FunTables &t, const QString &title)
{
    const QString name = trimText(title);
    Query *q = t.open();
    if (!q)
        return Outcome::Missing;
    const QString lb = table(t.lbname);
    Transaction tx(*q);
    if (countOf(*q, QStringLiteral("select COUNT(*) from ") + lb + QStringLiteral(" where title=?"), {name}) > 0)
        return Outcome::Exists;
    q->exec(QStringLiteral("insert into ") + lb + QStringLiteral("(title) values(?)"), {name});
    tx.commit();
    return Outcome::Done;
}

} // namespace funstore
