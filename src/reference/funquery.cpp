#include "reference/funquery.h"
#include "storage/datamodules.h"
#include "storage/keptcopy.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QHash>
#include <algorithm>
#include <limits>

namespace funquery {

QStringList letterRootTexts()
{
    QStringList r;
    for (char c = 'A'; c <= 'Z'; ++c)
        r << QString(QLatin1Char(c)) + QStringLiteral("开头");
    r << QStringLiteral("其它开头");
    return r;
}

static int letterGroupOf(ushort c)
{
    if (c >= 'a' && c <= 'z')
        c -= 32;
    return (c >= 'A' && c <= 'Z') ? c - 'A' : 26;
}

int letterGroup(const QString &name)
{
    return name.isEmpty() ? 26 : letterGroupOf(name.at(0).unicode());
}

QString countedRoot(const QString &root, int count)
{
    return root + QStringLiteral("(共") + QString::number(count) + QStringLiteral("个)");
}

// Table names never come from the user: they are the program's own ("xefun", "userlb3" ...).
static QString selectFrom(const QString &columns, const QString &table)
{
    return QStringLiteral("select ") + columns + QStringLiteral(" from ") + lexorin::trimText(table);
}

namespace {

// The functions of one table of one library file as the reads above see them: deciphered names,
// categories, in row order. Kept between reads while the file is the one they came from and the
// program has written no database since.
struct NameTable {
    ReadStamp stamp;

    struct Row {
        int from;     // the name is names.mid(from, size)
        int size;
        int trimFrom; // the trimmed name
        int trimSize;
        int lb;       // index into categories, -1 when NULL
    };
    QString names;      // every deciphered name, one after another
    QString upperNames; // the same with a..z as A..Z
    QVector<Row> rows;
    QStringList categories;

    QStringView name(const Row &r) const { return QStringView(names).mid(r.from, r.size); }
    QString trimmed(const Row &r) const { return names.mid(r.trimFrom, r.trimSize); }
};

// The last few libraries read, the latest first.
QList<NameTable> &nameTables()
{
    static QList<NameTable> tables;
    return tables;
}
constexpr int keptTables = 2;

// Reads rowid, funname and lb of every row. The engine may answer from an index on funname, in
// the order of the enciphered names: the rows are put back in rowid order, the order of a plain
// scan of the table. False when the table cannot be read that way (no lb column, no rowid ...);
// the caller then reads as it always did.
bool fillNameTable(Tsqdm &m, const QString &table, NameTable &t)
{
    struct Read {
        qint64 rowid;
        QString name;
        int lb;
    };
    QVector<Read> read;
    QHash<QString, int> lbIndex;
    try {
        m.FDQuery1.scan(selectFrom(QStringLiteral("rowid,funname,lb"), table), {},
                        [&](const QVector<QVariant> &row) {
                            int lb = -1;
                            if (!row.at(2).isNull()) {
                                const QString v = row.at(2).toString();
                                auto it = lbIndex.constFind(v);
                                if (it == lbIndex.constEnd()) {
                                    it = lbIndex.insert(v, t.categories.size());
                                    t.categories << v;
                                }
                                lb = it.value();
                            }
                            read.append({row.at(0).toLongLong(), Tmylib::myDecrypt(row.at(1).toString(), 0), lb});
                        });
    } catch (const DbError &) {
        return false;
    }
    if (!std::is_sorted(read.cbegin(), read.cend(), [](const Read &a, const Read &b) { return a.rowid < b.rowid; }))
        std::sort(read.begin(), read.end(), [](const Read &a, const Read &b) { return a.rowid < b.rowid; });
    qsizetype total = 0;
    for (const Read &r : qAsConst(read))
        total += r.name.size();
    if (total > std::numeric_limits<int>::max() / 2)
        return false;
    t.names.reserve(int(total));
    t.rows.reserve(read.size());
    for (const Read &r : qAsConst(read)) {
        NameTable::Row row;
        row.from = t.names.size();
        row.size = r.name.size();
        int b = 0, e = r.name.size();
        while (b < e && r.name.at(b).unicode() <= 0x20)
            ++b;
        while (e > b && r.name.at(e - 1).unicode() <= 0x20)
            --e;
        row.trimFrom = row.from + b;
        row.trimSize = e - b;
        row.lb = r.lb;
        t.names += r.name;
        t.rows.append(row);
    }
    t.upperNames = lexorin::asciiUpper(t.names);
    return true;
}

// The kept names of `table` in the library the module's connection points at, read afresh when
// the file changed or the program wrote to a database since; null when the table cannot be read
// through rowid, funname and lb.
const NameTable *namesOf(Tsqdm &m, const QString &table)
{
    const QString tab = lexorin::trimText(table);
    const ReadStamp now = ReadStamp::now(m.FDConnection1, tab);
    QList<NameTable> &kept = nameTables();
    for (int i = 0; i < kept.size(); ++i) {
        const NameTable &t = kept.at(i);
        if (!t.stamp.sameTable(now))
            continue;
        if (t.stamp == now) {
            if (i > 0)
                kept.move(i, 0);
            return &kept.first();
        }
        kept.removeAt(i);
        break;
    }
    NameTable t;
    t.stamp = now;
    if (!fillNameTable(m, tab, t))
        return nullptr;
    // A write while reading (another connection of ours) leaves a reading that may be stale.
    if (Connection::writeCount() != now.writes)
        t.stamp.writes = ~quint64(0);
    kept.prepend(std::move(t));
    while (kept.size() > keptTables)
        kept.removeLast();
    return &kept.first();
}

} // namespace

void forgetKeptNames()
{
    nameTables().clear();
    keptcopy::forget();
}

bool readLetterGroups(Tsqdm &m, const QString &pubconn, const QString &tabname, QVector<QStringList> &groups)
{
    groups = QVector<QStringList>(letterGroupCount);
    if (!m.openconnxe(pubconn))
        return false;
    if (const NameTable *t = namesOf(m, tabname)) {
        for (const NameTable::Row &r : t->rows) {
            if (r.trimSize == 0)
                continue;
            groups[letterGroupOf(t->names.at(r.from).unicode())] << t->trimmed(r);
        }
        return true;
    }
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("funname"), tabname));
    for (q.first(); !q.eof(); q.next()) {
        const QString name = Tmylib::myDecrypt(q.at(0).toString(), 0);
        const QString t = lexorin::trimText(name);
        if (t.isEmpty())
            continue;
        groups[letterGroup(name)] << t;
    }
    q.close();
    return true;
}

bool readTitles(Tsqdm &m, const QString &pubconn, const QString &table, QStringList &titles)
{
    if (!m.openconnxe(pubconn))
        return false;
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("*"), table));
    const int col = q.columnIndex(QStringLiteral("title"));
    for (q.first(); !q.eof(); q.next())
        titles << (col < 0 ? q.field(QStringLiteral("title")) : q.at(col).toString());
    q.close();
    return true;
}

bool readCategoryMembers(Tsqdm &m, const QString &pubconn, const QString &funtable, const QStringList &titles,
                         QVector<QStringList> &members)
{
    members = QVector<QStringList>(titles.size());
    if (!m.openconnxe(pubconn))
        return false;
    // One pass over the table instead of one statement per category: the same rows in the
    // same order for each category, without scanning the library once per category.
    QHash<QString, QVector<int>> wanted;
    for (int i = 0; i < titles.size(); ++i)
        wanted[lexorin::trimText(titles.at(i))] << i;
    if (const NameTable *t = namesOf(m, funtable)) {
        QVector<QVector<int>> into(t->categories.size());
        for (int k = 0; k < t->categories.size(); ++k)
            into[k] = wanted.value(t->categories.at(k));
        for (const NameTable::Row &r : t->rows) {
            if (r.lb < 0 || into.at(r.lb).isEmpty() || r.trimSize == 0)
                continue;
            const QString name = t->trimmed(r);
            for (int i : into.at(r.lb))
                members[i] << name;
        }
        return true;
    }
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("funname,lb"), funtable));
    for (q.first(); !q.eof(); q.next()) {
        // lb = "" never matches NULL in SQL: a function without a category joins no category,
        // not even one with a blank title.
        if (q.at(1).isNull())
            continue;
        const auto it = wanted.constFind(q.at(1).toString());
        if (it == wanted.constEnd())
            continue;
        const QString t = lexorin::trimText(Tmylib::myDecrypt(q.at(0).toString(), 0));
        if (t.isEmpty())
            continue;
        for (int i : it.value())
            members[i] << t;
    }
    q.close();
    return true;
}

bool searchNames(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &keyword,
                 QStringList &names)
{
    if (!m.openconnxe(pubconn))
        return false;
    const QString key = lexorin::asciiUpper(keyword);
    if (const NameTable *t = namesOf(m, funtable)) {
        const QStringView upper(t->upperNames);
        for (const NameTable::Row &r : t->rows)
            if (r.size > 0 && upper.mid(r.from, r.size).contains(key))
                names << t->names.mid(r.from, r.size);
        return true;
    }
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("funname"), funtable));
    for (q.first(); !q.eof(); q.next()) {
        const QString name = Tmylib::myDecrypt(q.at(0).toString(), 0);
        if (!name.isEmpty() && lexorin::asciiUpper(name).contains(key))
            names << name;
    }
    q.close();
    return true;
}

bool searchDescriptions(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &keyword,
                        QStringList &names)
{
    if (!m.openconnxe(pubconn))
        return false;
    const QString pattern = QStringLiteral("%") + keyword + QStringLiteral("%");
    // The same statement over a copy of names and descriptions: the same rows in the same order.
    if (Connection *copy = keptcopy::of(m.FDConnection1, lexorin::trimText(funtable),
                                        {QStringLiteral("funname"), QStringLiteral("fundem")})) {
        Query q(copy);
        q.scan(QStringLiteral("select funname from d where fundem like ?"), {pattern},
               [&](const QVector<QVariant> &row) { names << Tmylib::myDecrypt(row.at(0).toString(), 0); });
        return true;
    }
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("funname"), funtable) + QStringLiteral(" where fundem like ? "), {pattern});
    for (q.first(); !q.eof(); q.next())
        names << Tmylib::myDecrypt(q.at(0).toString(), 0);
    q.close();
    return true;
}

bool readFunction(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &name,
                  FunctionDetail &detail, bool &found)
{
    found = false;
    const QString cipher = Tmylib::myDecrypt(lexorin::trimText(name), 1);
    if (!m.openconnxe(pubconn))
        return false;
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("*"), funtable) + QStringLiteral(" where funname=?"), {cipher});
    if (!q.eof()) {
        found = true;
        detail.name = Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0);
        detail.unit = q.field(QStringLiteral("useunit"));
        const int lb = q.columnIndex(QStringLiteral("lb"));
        detail.category = lb < 0 ? QString() : q.at(lb).toString();
        detail.description = q.field(QStringLiteral("fundem"));
        const int ex = q.columnIndex(QStringLiteral("example"));
        detail.example = ex < 0 ? QString() : lexorin::unpackBody(q.at(ex).toByteArray());
    }
    q.close();
    return true;
}

} // namespace funquery
