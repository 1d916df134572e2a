/*
 * Builds the lists the function reference page shows: names grouped by initial letter, category
 * titles and their members, name and description searches, and one function's details. Each read
 * first opens the library through the module's connection. When storage/keptnames or
 * storage/keptcopy can supply the table, it works from that kept copy; otherwise it queries the
 * table and deciphers names row by row. Both paths give the same names in the same order.
 * forgetKeptNames drops both kinds of kept data together.
 */
#include "reference/funquery.h"
#include "storage/datamodules.h"
#include "storage/keptcopy.h"
#include "storage/keptnames.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QHash>

namespace funquery {

QStringList letterRootTexts()
{
    // Gives 26 roots for A..Z, then "其它开头" at index 26, which is the group letterGroupOf gives
    // every other initial; together they make letterGroupCount entries.
    QStringList r;
    for (char c = 'A'; c <= 'Z'; ++c)
        r << QString(QLatin1Char(c)) + QStringLiteral("开头");
    r << QStringLiteral("其它开头");
    return r;
}

static int letterGroupOf(ushort c)
{
    // Folds ASCII lowercase by subtracting 32: 'q' (113) becomes 'Q' (81), which is group 16. Any
    // non-ASCII initial, even a full-width letter, lands in group 26.
    if (c >= 'a' && c <= 'z')
        c -= 32;
    return (c >= 'A' && c <= 'Z') ? c - 'A' : 26;
}

int letterGroup(const QString &name)
{
    // An empty name goes to the "other" group instead of reading a character that is not there.
    return name.isEmpty() ? 26 : letterGroupOf(name.at(0).unicode());
}

QString countedRoot(const QString &root, int count)
{
    return root + QStringLiteral("(共") + QString::number(count) + QStringLiteral("个)");
}

// Table names never come from the user: they are the program's own ("xefun", "userlb3" ...).
static QString selectFrom(const QString &columns, const QString &table)
{
    // Only the table name is trimmed; columns are spliced in as given.
    return QStringLiteral("select ") + columns + QStringLiteral(" from ") + lexorin::trimText(table);
}

namespace {

using keptnames::NameTable;

// The kept names of `table` in the library the module's connection points at; null when the
// table cannot be read through rowid, funname and lb.
const NameTable *namesOf(Tsqdm &m, const QString &table)
{
    return keptnames::of(m.FDConnection1, table);
}

} // namespace

void forgetKeptNames()
{
    keptnames::forget();
    keptcopy::forget();
}

bool readLetterGroups(Tsqdm &m, const QString &pubconn, const QString &tabname, QVector<QStringList> &groups)
{
    // The groups are reset to 27 empty lists before the open, so a failed open still leaves the
    // full, empty set.
    groups = QVector<QStringList>(letterGroupCount);
    if (!m.openconnxe(pubconn))
        return false;
    if (const NameTable *t = namesOf(m, tabname)) {
        for (const NameTable::Row &r : t->rows) {
            if (r.trimSize == 0)
                continue;
            // The group comes from the untrimmed first character in both paths, while the listed
            // name is trimmed. For example, " abs" is listed as "abs" under "其它开头".
            groups[letterGroupOf(t->names.at(r.from).unicode())] << t->trimmed(r);
        }
        return true;
    }
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("funname"), tabname));
    for (q.first(); !q.eof(); q.next()) {
        // Mode 0 turns the stored funname into readable text; readFunction uses mode 1 for the
        // reverse.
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
    // When the cursor reports no "title" column index, the value is read by name instead.
    for (q.first(); !q.eof(); q.next())
        titles << (col < 0 ? q.field(QStringLiteral("title")) : q.at(col).toString());
    q.close();
    return true;
}

bool readCategoryMembers(Tsqdm &m, const QString &pubconn, const QString &funtable, const QStringList &titles,
                         QVector<QStringList> &members)
{
    // Every title gets a list, even when the open fails.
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
        // Category index to title indices, worked out once so that the row loop does no hashing.
        for (int k = 0; k < t->categories.size(); ++k)
            into[k] = wanted.value(t->categories.at(k));
        for (const NameTable::Row &r : t->rows) {
            // Skips rows with a negative lb, a category no title asked for, or a blank name.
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
        // Here lb is compared untrimmed against the trimmed titles, so an lb of " Math" matches
        // nothing.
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
    // Only ASCII letters are folded. An empty keyword is contained in every name, so every
    // non-empty name is returned.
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
    // The keyword is not escaped. An empty keyword gives "%%", which matches every non-NULL
    // description.
    const QString pattern = QStringLiteral("%") + keyword + QStringLiteral("%");
    // The same statement over a copy of names and descriptions: the same rows in the same order.
    if (Connection *copy = keptcopy::of(m.FDConnection1, lexorin::trimText(funtable),
                                        {QStringLiteral("funname"), QStringLiteral("fundem")})) {
        Query q(copy);
        // The kept copy is queried as table d with the two copied columns. Its names are
        // deciphered exactly as in the fallback.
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
    // The trimmed name is enciphered before lookup so the WHERE can compare it directly with the
    // stored column.
    const QString cipher = Tmylib::myDecrypt(lexorin::trimText(name), 1);
    if (!m.openconnxe(pubconn))
        return false;
    Query &q = m.FDQuery1;
    q.open(selectFrom(QStringLiteral("*"), funtable) + QStringLiteral(" where funname=?"), {cipher});
    // Only the first matching row is read.
    if (!q.eof()) {
        found = true;
        detail.name = Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0);
        detail.unit = q.field(QStringLiteral("useunit"));
        const int lb = q.columnIndex(QStringLiteral("lb"));
        // The lb and example columns are optional; a table without them yields empty strings.
        detail.category = lb < 0 ? QString() : q.at(lb).toString();
        detail.description = q.field(QStringLiteral("fundem"));
        const int ex = q.columnIndex(QStringLiteral("example"));
        // The example is stored packed and is unpacked to text here.
        detail.example = ex < 0 ? QString() : lexorin::unpackBody(q.at(ex).toByteArray());
    }
    q.close();
    return true;
}

} // namespace funquery
