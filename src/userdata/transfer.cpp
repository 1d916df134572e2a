/*
 * Moves user function libraries and the code library between the user database and JSON files.
 * Exports read rows in rowid or id order, build a QJsonDocument and write it through
 * writeAtomically. Imports first parse and check the whole input, then open the user database and
 * do every read and write inside inTransaction, so a thrown Failure or DbError leaves the database
 * unchanged. Names are compared through folded(), which means clash counting, the single
 * ConflictQuestion call and suffix renaming all treat titles alike. Each import counts clashes,
 * asks once, then applies the chosen OnConflict row by row while tallying an ImportResult.
 */
#include "userdata/transfer.h"
#include "userdata/backup.h"

#include "storage/db.h"
#include "storage/libfile.h"
#include "tools/libsource.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSaveFile>
#include <QSet>

namespace userdata {

using lexorin::trimText;

namespace {

// Written into every code-library export and required on import; a file whose "format" differs is
// refused as not an export of this program.
const QString kCodeFormat = QStringLiteral("lexorin-codelib");
// A JSON file to import is read whole; beyond this it is refused rather than held.
const qint64 kImportMax = qint64(256) << 20;
// Nesting limit for category trees. When exporting, deeper levels become empty arrays; when
// importing, a deeper level makes the file fail. This bounds the recursion even when the table
// holds a parent loop or the file nests very deeply.
const int kDepthMax = 32;

// Every error path in this file ends here. Inside inTransaction, the Failure unwinds through the
// catch block, which rolls back before rethrowing.
[[noreturn]] void fail(const QString &message)
{
    throw Failure(message);
}

// Names compare as the user database's columns do (COLLATE NOCASE: ASCII letters only).
QString folded(const QString &s)
{
    // Trimming before folding makes " Abc " and "abc" the same key, "abc".
    return lexorin::asciiLower(trimText(s));
}

// Text containing newlines becomes an array of lines, so an exported body diffs line by line:
// "a\nb" gives ["a","b"], while text without a newline stays a plain string. "a\n" gives ["a",""],
// which fromTextOrLines joins back to "a\n".
QJsonValue textOrLines(const QString &text)
{
    if (!text.contains(QLatin1Char('\n')))
        return text;
    QJsonArray lines;
    for (const QString &l : text.split(QLatin1Char('\n')))
        lines.append(l);
    return lines;
}

// Reverses textOrLines: a missing value gives an empty string, a string is returned as is, and an
// array is joined with newlines. `ok` is only ever cleared, never set, so the caller starts it
// true and can fold earlier checks into it. Any other value type, or any non-string element,
// clears it.
QString fromTextOrLines(const QJsonValue &v, bool &ok)
{
    if (v.isUndefined() || v.isString())
        return v.toString();
    if (!v.isArray()) {
        ok = false;
        return QString();
    }
    QStringList lines;
    for (const QJsonValue &l : v.toArray()) {
        ok = ok && l.isString();
        lines << l.toString();
    }
    return lines.join(QLatin1Char('\n'));
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    // QSaveFile replaces `path` only on commit, so a failed open, a short write or a failed commit
    // leaves an existing file at `path` as it was, and raises a Failure with Qt's error string.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        fail(QStringLiteral("无法写入文件：") + QDir::toNativeSeparators(path) + QLatin1Char('\n') + f.errorString());
}

QByteArray readCapped(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取文件：") + QDir::toNativeSeparators(path) + QLatin1Char('\n') + f.errorString());
    // The size is checked before readAll, so a file over kImportMax (256 MiB) is refused without
    // being loaded.
    if (f.size() > kImportMax)
        fail(QStringLiteral("文件太大，无法导入：") + QDir::toNativeSeparators(path));
    return f.readAll();
}

void openUserDb(Connection &c, const QString &userDb)
{
    // A path that is not an existing regular file is refused with a Failure before the Connection
    // sees it; the database is opened with an empty password.
    if (!QFileInfo(userDb).isFile())
        fail(QStringLiteral("找不到用户数据库：") + QDir::toNativeSeparators(userDb));
    c.setFile(userDb, QString(), false);
}

bool hasTable(Query &q, const QString &name)
{
    // The table name is bound as a parameter and matched with collate nocase. Closing the Query
    // before returning lets callers reuse the same Query for their next statement.
    q.open(QStringLiteral("select 1 from sqlite_master where type='table' and name=? collate nocase"), {name});
    const bool found = !q.eof();
    q.close();
    return found;
}

// The tables of user library n, checked to exist.
QPair<QString, QString> userTables(Query &q, int n)
{
    // Library n is valid only when 1 <= n <= the number of myfun rows and both userlb<n> and
    // userfun<n> exist. For example, with 3 rows in myfun, n = 4 fails even if userlb4 exists. The
    // table names are built only from the integer n before being placed into SQL text.
    q.open(QStringLiteral("select count(*) from myfun"));
    const qint64 count = q.eof() ? 0 : q.at(0).toLongLong();
    q.close();
    const QString lb = QStringLiteral("userlb") + QString::number(n);
    const QString fun = QStringLiteral("userfun") + QString::number(n);
    if (n < 1 || n > count || !hasTable(q, lb) || !hasTable(q, fun))
        fail(QStringLiteral("没有第 %1 个用户函数库。").arg(n));
    return {lb, fun};
}

// Runs `body` inside one write transaction; anything it throws rolls everything back.
template <typename F>
auto inTransaction(Query &q, F body) -> decltype(body())
{
    // BEGIN IMMEDIATE takes the write lock at the start. The reads that decide clashes and the
    // writes that follow therefore happen under the same lock.
    q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        auto result = body();
        q.exec(QStringLiteral("COMMIT"));
        return result;
    } catch (...) {
        // What is rethrown is always the original exception from `body`; a failing ROLLBACK only
        // leads to the connection being disconnected.
        try {
            q.exec(QStringLiteral("ROLLBACK"));
        } catch (const DbError &) {
            // The engine has ended it already; closing the handle drops whatever is left.
            if (q.connection())
                q.connection()->disconnect();
        }
        throw;
    }
}

QString withSuffix(const QString &name, const QSet<QString> &taken)
{
    // Appends the suffix until the folded result is free. If "f" and "f" + suffix are both taken,
    // the result is "f" + suffix + suffix. The caller must insert the result into `taken`, so that
    // a later name does not receive the same result.
    QString n = trimText(name) + importedSuffix();
    while (taken.contains(folded(n)))
        n += importedSuffix();
    return n;
}

void checkBody(const QString &name, const QString &text)
{
    // Imports call this for every body before any write, so a single oversized body rejects the
    // whole import.
    if (!lexorin::bodyFits(text))
        fail(name + QStringLiteral("：") + lexorin::bodyTooLongMessage());
}

// A library file's categories and functions, names deciphered, examples unpacked.
LibContent readLibraryFile(const QString &path, const QString &password)
{
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("找不到文件：") + QDir::toNativeSeparators(path));
    LibContent content;
    Connection c;
    // The library file is opened with the caller's password; DbError from the engine propagates,
    // and importUserLibrary turns it into a Failure naming the file.
    c.setFile(path, password, true);
    Query q(&c);
    q.scan(QStringLiteral("select title from xelb order by rowid"), {}, [&](const QVector<QVariant> &row) {
        const QString t = trimText(row.at(0).toString());
        // Blank titles are dropped, and a repeated title keeps only its first position (exact
        // text, not folded).
        if (!t.isEmpty() && !content.categories.contains(t))
            content.categories << t;
    });
    q.scan(QStringLiteral("select funname, lb, dt, fundem, example from xefun order by rowid"), {},
           [&](const QVector<QVariant> &row) {
               FunRecord r;
               // Names are passed through Tmylib::myDecrypt before trimming. A row whose name
               // comes out empty is skipped entirely, as are its category and example.
               r.name = trimText(Tmylib::myDecrypt(row.at(0).toString(), 0));
               if (r.name.isEmpty())
                   return;
               r.category = trimText(row.at(1).toString());
               r.dt = row.at(2).toString();
               r.description = row.at(3).toString();
               // Examples are stored packed; unpackBody gives the text that checkBody and packBody
               // work with on import.
               r.example = lexorin::unpackBody(row.at(4).toByteArray());
               content.functions << r;
           });
    return content;
}

} // namespace

QString importedSuffix()
{
    return QStringLiteral("（导入）");
}

// Rows come in rowid order, so the entry at index i is the library that userTables and the import
// and export functions accept as n = i + 1.
QStringList userLibraryTitles(const QString &userDb)
{
    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    QStringList titles;
    q.scan(QStringLiteral("select title from myfun order by rowid"), {},
           [&](const QVector<QVariant> &row) { titles << row.at(0).toString(); });
    return titles;
}

QByteArray userLibraryJson(const QString &userDb, int n)
{
    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    const auto tables = userTables(q, n);
    QStringList categories;
    QSet<QString> listed;
    // Categories are collected in rowid order with exact-text deduplication. `listed` is shared
    // with the function scan below, so a category named only by a function is appended after all
    // category rows.
    q.scan(QStringLiteral("select title from ") + tables.first + QStringLiteral(" order by rowid"), {},
           [&](const QVector<QVariant> &row) {
               const QString t = trimText(row.at(0).toString());
               if (!t.isEmpty() && !listed.contains(t)) {
                   listed.insert(t);
                   categories << t;
               }
           });
    QJsonArray functions;
    q.scan(QStringLiteral("select funname, lb, dt, fundem, example from ") + tables.second + QStringLiteral(" order by rowid"),
           {}, [&](const QVector<QVariant> &row) {
               const QString name = trimText(row.at(0).toString());
               if (name.isEmpty()) // the page never shows such a row either
                   return;
               QJsonObject f{{QStringLiteral("name"), name}};
               const QString category = trimText(row.at(1).toString());
               if (!category.isEmpty()) {
                   // A function filed under a title that has no category row still keeps it.
                   if (!listed.contains(category)) {
                       listed.insert(category);
                       categories << category;
                   }
                   f.insert(QStringLiteral("category"), category);
               }
               f.insert(QStringLiteral("description"), row.at(3).toString());
               // "dt" is written only when non-empty; on import a missing dt becomes the current
               // time.
               if (!row.at(2).toString().isEmpty())
                   f.insert(QStringLiteral("dt"), row.at(2).toString());
               // Examples are unpacked before export and stored as a string or as lines, so the
               // JSON holds readable text rather than the packed bytes.
               f.insert(QStringLiteral("example"), textOrLines(lexorin::unpackBody(row.at(4).toByteArray())));
               functions.append(f);
           });
    const QJsonObject root{{QStringLiteral("categories"), QJsonArray::fromStringList(categories)},
                           {QStringLiteral("functions"), functions}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void exportUserLibrary(const QString &userDb, int n, const QString &out)
{
    writeAtomically(out, userLibraryJson(userDb, n));
}

ImportResult importUserLibrary(const QString &userDb, int n, const QString &in, const QString &password,
                               const ConflictQuestion &ask)
{
    LibContent content;
    // The ".lib" extension, in any case, selects reading a library file with `password`; anything
    // else is parsed as library source JSON. DbError from the library file becomes a Failure that
    // names the file.
    if (in.endsWith(QLatin1String(".lib"), Qt::CaseInsensitive)) {
        try {
            content = readLibraryFile(in, password);
        } catch (const DbError &e) {
            fail(QStringLiteral("无法读取函数库文件 %1。\n").arg(QDir::toNativeSeparators(in)) + QString::fromUtf8(e.what()));
        }
    } else {
        QString error;
        // The size limit is checked only for an existing file; a missing path is left to
        // loadLibrarySource to report through `error`.
        if (QFileInfo(in).isFile() && QFileInfo(in).size() > kImportMax)
            fail(QStringLiteral("文件太大，无法导入：") + QDir::toNativeSeparators(in));
        if (!loadLibrarySource(in, content, error))
            fail(QStringLiteral("不是可以导入的函数库源文件：") + error);
    }
    // Every body is checked before the user database is even opened.
    for (const FunRecord &f : content.functions)
        checkBody(f.name, f.example);

    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    const auto tables = userTables(q, n);
    return inTransaction(q, [&] {
        ImportResult r;
        QSet<QString> titles;
        // Existing category titles, folded, decide which imported categories are new.
        q.scan(QStringLiteral("select title from ") + tables.first, {},
               [&](const QVector<QVariant> &row) { titles.insert(folded(row.at(0).toString())); });
        // The first row of each name, as the editors find it; one pass, then lookups in memory.
        QHash<QString, qint64> rows;
        // Only the lowest rowid per folded name is kept, so Replace updates that row, and later
        // rows with the same name stay untouched.
        q.scan(QStringLiteral("select rowid, funname from ") + tables.second + QStringLiteral(" order by rowid"), {},
               [&](const QVector<QVariant> &row) {
                   const QString k = folded(row.at(1).toString());
                   if (!rows.contains(k))
                       rows.insert(k, row.at(0).toLongLong());
               });
        int clashes = 0;
        for (const FunRecord &f : qAsConst(content.functions))
            clashes += rows.contains(folded(f.name)) ? 1 : 0;
        OnConflict choice = OnConflict::Both;
        // With no clash, `choice` stays Both and `ask` is never called. With clashes and no
        // callback, Cancel is assumed. Cancel throws inside the transaction, so even the category
        // inserts below never happen.
        if (clashes > 0 && (choice = ask ? ask(clashes) : OnConflict::Cancel) == OnConflict::Cancel)
            fail(QStringLiteral("导入已取消：有 %1 个同名的函数。").arg(clashes));

        for (const QString &t : qAsConst(content.categories))
            if (!titles.contains(folded(t))) {
                // The trimmed title is inserted; the folded form is added to `titles` so a second
                // imported category differing only in case is not inserted again.
                q.exec(QStringLiteral("insert into ") + tables.first + QStringLiteral("(title) values(?)"), {trimText(t)});
                titles.insert(folded(t));
                ++r.categories;
            }
        QSet<QString> taken;
        // `taken` starts with every existing folded name; each inserted name is added below, so
        // suffix renames never collide with one another.
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            taken.insert(it.key());
        const QString now = LibFile::nowText();
        for (const FunRecord &f : qAsConst(content.functions)) {
            QString name = trimText(f.name);
            const auto old = rows.constFind(folded(name));
            // Bound values shared by update and insert: trimmed category, dt or the current time
            // when empty, trimmed description, packed example.
            const QVariantList rest{trimText(f.category), f.dt.isEmpty() ? now : f.dt, trimText(f.description),
                                    lexorin::packBody(f.example)};
            if (old != rows.constEnd()) {
                if (choice == OnConflict::Skip) {
                    ++r.skipped;
                    continue;
                }
                if (choice == OnConflict::Replace) {
                    q.exec(QStringLiteral("update ") + tables.second
                               + QStringLiteral(" set funname=?,lb=?,dt=?,fundem=?,example=? where rowid=?"),
                           QVariantList{name} + rest + QVariantList{old.value()});
                    ++r.replaced;
                    continue;
                }
                // Under Both, a clashing function is renamed with the suffix and then falls
                // through to the same insert as a new one, so it counts in both `renamed` and
                // `added`.
                name = withSuffix(name, taken);
                ++r.renamed;
            }
            q.exec(QStringLiteral("insert into ") + tables.second
                       + QStringLiteral("(funname,lb,dt,fundem,example) values(?,?,?,?,?)"),
                   QVariantList{name} + rest);
            taken.insert(folded(name));
            ++r.added;
        }
        return r;
    });
}

namespace {

// One mytree row: its id, title and parent id. A pid of -1 marks a main category and 0 marks the
// top node.
struct Category {
    qint64 id;
    QString title;
    qint64 pid;
};

// One mydoc row as exported: title, date text and the packed body bytes.
struct Doc {
    QString title;
    QString date;
    QByteArray body;
};

} // namespace

QByteArray codeLibraryJson(const QString &userDb)
{
    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    QHash<qint64, QVector<Category>> children;
    // Without a mytree table, `children` stays empty and only the top node's articles are
    // exported.
    if (hasTable(q, QStringLiteral("mytree")))
        q.scan(QStringLiteral("select id, mtitle, pid from mytree order by id"), {}, [&](const QVector<QVariant> &row) {
            const Category cat{row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toLongLong()};
            children[cat.pid].append(cat);
        });
    QHash<QString, QVector<Doc>> docs; // by lb: the category's id in decimal
    q.scan(QStringLiteral("select title, lb, indate, tm from mydoc order by id"), {}, [&](const QVector<QVariant> &row) {
        docs[trimText(row.at(1).toString())].append({row.at(0).toString(), row.at(2).toString(), row.at(3).toByteArray()});
    });
    // Articles are looked up by the category id in decimal, matching how mydoc.lb holds it; 0
    // gives the top node's own articles.
    auto articles = [&](qint64 id) {
        QJsonArray a;
        for (const Doc &d : docs.value(QString::number(id)))
            a.append(QJsonObject{{QStringLiteral("title"), d.title},
                                 {QStringLiteral("date"), d.date},
                                 {QStringLiteral("body"), textOrLines(lexorin::unpackBody(d.body))}});
        return a;
    };
    QSet<qint64> done; // a parent loop in the table is written once
    std::function<QJsonArray(qint64, int)> tree = [&](qint64 pid, int depth) {
        QJsonArray a;
        if (depth > kDepthMax)
            return a;
        // `done` stops a category from being written twice. With a parent loop, the second visit
        // is skipped, and at most kDepthMax + 1 levels are emitted.
        for (const Category &cat : children.value(pid)) {
            if (done.contains(cat.id))
                continue;
            done.insert(cat.id);
            a.append(QJsonObject{{QStringLiteral("title"), cat.title},
                                 {QStringLiteral("categories"), tree(cat.id, depth + 1)},
                                 {QStringLiteral("articles"), articles(cat.id)}});
        }
        return a;
    };
    // Id 0 is the top node, so a mytree row whose id is 0 is never written as a category.
    done.insert(0);
    // Clauses of a braced initializer are evaluated in order, so tree(-1, 0) runs before tree(0,
    // 0). A category reachable from both roots therefore appears only among the main categories.
    const QJsonObject root{{QStringLiteral("format"), kCodeFormat},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("categories"), tree(-1, 0)},
                           {QStringLiteral("top"), QJsonObject{{QStringLiteral("categories"), tree(0, 0)},
                                                               {QStringLiteral("articles"), articles(0)}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Lists categories as a flat tree for a chooser: main categories start at depth 0 and those under
// the top node at depth 1, each followed by its descendants. Visits use the same `done` and depth
// rules as the export, and the result is empty when mytree does not exist.
QVector<CodeCategory> codeCategories(const QString &userDb)
{
    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    QVector<CodeCategory> out;
    if (!hasTable(q, QStringLiteral("mytree")))
        return out;
    QHash<qint64, QVector<Category>> children;
    q.scan(QStringLiteral("select id, mtitle, pid from mytree order by id"), {}, [&](const QVector<QVariant> &row) {
        const Category cat{row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toLongLong()};
        children[cat.pid].append(cat);
    });
    QSet<qint64> done{0};
    std::function<void(qint64, int)> walk = [&](qint64 pid, int depth) {
        if (depth > kDepthMax)
            return;
        for (const Category &cat : children.value(pid)) {
            if (done.contains(cat.id))
                continue;
            done.insert(cat.id);
            out.append({int(cat.id), depth, cat.title});
            walk(cat.id, depth + 1);
        }
    };
    walk(-1, 0);
    walk(0, 1);
    return out;
}

void exportCodeLibrary(const QString &userDb, const QString &out)
{
    writeAtomically(out, codeLibraryJson(userDb));
}

namespace {

// A category of an import file, checked.
struct InCategory {
    QString title;
    QVector<InCategory> categories;
    QVector<Doc> articles; // body holds the text as UTF-8
};

QString badCodeFile()
{
    return QStringLiteral("不是本软件导出的代码库文件。");
}

// An absent value means no articles. Each article needs a string title that is not blank after
// trimming, an optional string date, and a body as a string or as lines. Any violation fails the
// whole file, and the body length is checked with checkBody.
QVector<Doc> readArticles(const QJsonValue &v)
{
    QVector<Doc> out;
    if (v.isUndefined())
        return out;
    if (!v.isArray())
        fail(badCodeFile());
    for (const QJsonValue &a : v.toArray()) {
        const QJsonObject o = a.toObject();
        bool ok = a.isObject() && o.value(QStringLiteral("title")).isString()
                  && (o.value(QStringLiteral("date")).isUndefined() || o.value(QStringLiteral("date")).isString());
        const QString body = fromTextOrLines(o.value(QStringLiteral("body")), ok);
        const QString title = trimText(o.value(QStringLiteral("title")).toString());
        if (!ok || title.isEmpty())
            fail(badCodeFile());
        checkBody(title, body);
        // The body is kept as UTF-8 bytes in Doc and turned back into a QString only when written.
        out.append({title, o.value(QStringLiteral("date")).toString(), body.toUtf8()});
    }
    return out;
}

// Recursion depth is counted from 0; a "categories" array nested below kDepthMax fails the file
// instead of being cut off.
QVector<InCategory> readCategories(const QJsonValue &v, int depth)
{
    QVector<InCategory> out;
    if (v.isUndefined())
        return out;
    if (!v.isArray() || depth > kDepthMax)
        fail(badCodeFile());
    for (const QJsonValue &c : v.toArray()) {
        const QJsonObject o = c.toObject();
        const QString title = trimText(o.value(QStringLiteral("title")).toString());
        // `o` is empty when `c` is not an object, so the title read above is empty; the explicit
        // checks still reject non-objects and non-string titles.
        if (!c.isObject() || !o.value(QStringLiteral("title")).isString() || title.isEmpty())
            fail(badCodeFile());
        out.append({title, readCategories(o.value(QStringLiteral("categories")), depth + 1),
                    readArticles(o.value(QStringLiteral("articles")))});
    }
    return out;
}

} // namespace

ImportResult importCodeLibrary(const QString &userDb, const QString &in, int category, const ConflictQuestion &ask)
{
    QJsonParseError pe;
    // A file read through readCapped is parsed whole. A parse error, a root that is not an object,
    // or a wrong "format" all give the same failure.
    const QJsonDocument doc = QJsonDocument::fromJson(readCapped(in), &pe);
    const QJsonObject root = doc.object();
    if (pe.error != QJsonParseError::NoError || !doc.isObject()
        || root.value(QStringLiteral("format")).toString() != kCodeFormat)
        fail(badCodeFile());
    // A missing or non-numeric "version" reads as 0 and is accepted; only versions above 1 are
    // refused.
    if (root.value(QStringLiteral("version")).toInt() > 1)
        fail(QStringLiteral("这个代码库文件由更新版本的本软件制作，无法导入。"));
    // All categories and articles are read and checked before the database is opened, so a bad
    // file never starts a transaction.
    const QVector<InCategory> mains = readCategories(root.value(QStringLiteral("categories")), 0);
    const QJsonObject top = root.value(QStringLiteral("top")).toObject();
    const QVector<InCategory> topCategories = readCategories(top.value(QStringLiteral("categories")), 0);
    const QVector<Doc> topArticles = readArticles(top.value(QStringLiteral("articles")));

    Connection c;
    openUserDb(c, userDb);
    Query q(&c);
    if (!hasTable(q, QStringLiteral("mytree")))
        fail(QStringLiteral("用户数据库中没有代码库的类目表。"));
    return inTransaction(q, [&] {
        ImportResult r;
        // Maps a parent and a folded title to the first category id with that pair, so an import
        // merges into an existing category of the same title in the same place.
        QHash<QPair<qint64, QString>, qint64> categoryOf; // (pid, folded title) -> id
        // Seeded with 0 at level 0, so the top node passes the check below and what is filed under
        // it gets level 1.
        QHash<qint64, int> levelOf{{0, 0}};
        q.scan(QStringLiteral("select id, mtitle, pid, lev from mytree order by id"), {}, [&](const QVector<QVariant> &row) {
            const QPair<qint64, QString> k(row.at(2).toLongLong(), folded(row.at(1).toString()));
            if (!categoryOf.contains(k))
                categoryOf.insert(k, row.at(0).toLongLong());
            levelOf.insert(row.at(0).toLongLong(), row.at(3).toInt());
        });
        // 0 and any negative value pass without a lookup; a positive id must exist in mytree.
        if (category > 0 && !levelOf.contains(category))
            fail(QStringLiteral("没有编号为 %1 的代码库分类。").arg(category));
        // Keys use the trimmed lb text, matching the decimal id built in fileArticles.
        QHash<QPair<QString, QString>, qint64> docOf; // (lb, folded title) -> first id
        QHash<QString, QSet<QString>> titlesIn;        // lb -> folded titles
        q.scan(QStringLiteral("select id, title, lb from mydoc order by id"), {}, [&](const QVector<QVariant> &row) {
            const QPair<QString, QString> k(trimText(row.at(2).toString()), folded(row.at(1).toString()));
            if (!docOf.contains(k))
                docOf.insert(k, row.at(0).toLongLong());
            titlesIn[k.first].insert(k.second);
        });

        // Where each part goes: (parent id, level of what is filed there).
        const qint64 mainPid = category < 0 ? -1 : category;
        // Any negative `category` behaves like -1. For example, with category 7 at level 2, main
        // categories and top-node content both go under pid 7 at level 3. With -1, main categories
        // go under -1 at level 0 and the top node's under 0 at level 1.
        const int mainLev = category < 0 ? 0 : levelOf.value(category) + 1;
        const qint64 topPid = category < 0 ? 0 : category;
        const int topLev = category < 0 ? 1 : levelOf.value(category) + 1;

        // First a walk that counts clashes (a category of the same title in the same place is
        // the same category), then the same walk writing.
        int clashes = 0;
        OnConflict choice = OnConflict::Both;
        bool writing = false;
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // `parent` -2: a category made by this import, where nothing can clash.
        auto fileArticles = [&](qint64 parent, const QVector<Doc> &list) {
            const QString lb = QString::number(parent);
            for (const Doc &d : list) {
                // In the counting pass, a category that will be created has id -2, so its articles
                // are never counted as clashes.
                const auto old = parent >= 0 ? docOf.constFind({lb, folded(d.title)}) : docOf.constEnd();
                const bool clash = old != docOf.constEnd();
                if (!writing) {
                    clashes += clash ? 1 : 0;
                    continue;
                }
                const QString body = QString::fromUtf8(d.body);
                const QString date = trimText(d.date).isEmpty() ? now : d.date;
                QString title = d.title;
                if (clash) {
                    if (choice == OnConflict::Skip) {
                        ++r.skipped;
                        continue;
                    }
                    if (choice == OnConflict::Replace) {
                        // Replace rewrites only the date and body of the first matching article;
                        // its title and lb stay as they were.
                        q.exec(QStringLiteral("update mydoc set indate=?,tm=? where id=?"),
                               {date, lexorin::packBody(body), old.value()});
                        ++r.replaced;
                        continue;
                    }
                    // The suffix is checked against all folded titles under the same lb, including
                    // ones inserted earlier in this pass.
                    title = withSuffix(title, titlesIn[lb]);
                    ++r.renamed;
                }
                q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
                       {title, lb, date, lexorin::packBody(body)});
                if (writing && parent >= 0)
                    titlesIn[lb].insert(folded(title));
                ++r.added;
            }
        };
        std::function<void(qint64, int, const QVector<InCategory> &)> fileCategories =
            [&](qint64 pid, int lev, const QVector<InCategory> &list) {
                for (const InCategory &cat : list) {
                    // An existing category with the same folded title under `pid` is reused.
                    // Otherwise the id is -2, and everything below it is also -2 in the counting
                    // pass.
                    qint64 id = pid == -2 ? -2 : categoryOf.value({pid, folded(cat.title)}, -2);
                    if (id == -2 && writing) {
                        q.exec(QStringLiteral("insert into mytree(mtitle,subtitle,dahao,pid,lev) values(?,'nil','nil',?,?)"),
                               {cat.title, pid, lev});
                        id = q.lastInsertId();
                        // Recording the new id makes a second imported category with the same
                        // folded title under the same parent reuse this one instead of creating
                        // another.
                        categoryOf.insert({pid, folded(cat.title)}, id);
                        ++r.categories;
                    }
                    fileArticles(id, cat.articles);
                    fileCategories(id, lev + 1, cat.categories);
                }
            };
        // Both passes run this same order, so the counting pass sees exactly the articles the
        // writing pass handles.
        auto walk = [&] {
            fileCategories(mainPid, mainLev, mains);
            fileCategories(topPid, topLev, topCategories);
            fileArticles(topPid, topArticles);
        };
        walk();
        // As in importUserLibrary: no clash keeps Both, a missing callback means Cancel, and
        // Cancel throws inside the transaction before anything is written.
        if (clashes > 0 && (choice = ask ? ask(clashes) : OnConflict::Cancel) == OnConflict::Cancel)
            fail(QStringLiteral("导入已取消：有 %1 篇同名的文章。").arg(clashes));
        writing = true;
        walk();
        return r;
    });
}

} // namespace userdata
