#include "search/fulltextindex.h"
#include "search/fulltexttokens.h"
#include "search/quickindex.h"
#include "search/quickmatch.h"
#include "storage/catalogue.h"
#include "storage/datamodules.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <vector>
#include <cmath>
#include <sqlite3.h>
#include <zlib.h>

namespace fulltext {

using search::Hit;

namespace {

constexpr int kColumns = 5; // name, unit, category, description, body
const double kWeights[kColumns] = {10.0, 2.0, 2.0, 4.0, 1.0};
constexpr int kBatch = 20000; // rows a transaction
constexpr int kStep = 100;   // rows between progress reports
constexpr size_t kManyRows = 2000; // a query ranking more rows reads all lengths at once
// Names the tokens and the layout an index was made with; another one is built afresh.
constexpr qint64 kTokenVersion = 4;

// An index of the earlier layout kept its token text packed (four bytes of length, then zlib)
// through these; they stay registered so that such an index can still be read and dropped.
void packFunction(sqlite3_context *ctx, int, sqlite3_value **v)
{
    const int n = sqlite3_value_bytes(v[0]);
    const auto *p = static_cast<const Bytef *>(sqlite3_value_blob(v[0]));
    uLongf size = compressBound(uLong(n));
    QByteArray out(int(size) + 4, Qt::Uninitialized);
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    if (compress2(reinterpret_cast<Bytef *>(out.data() + 4), &size, p, uLong(n), Z_DEFAULT_COMPRESSION) != Z_OK) {
        sqlite3_result_error(ctx, "compress", -1);
        return;
    }
    sqlite3_result_blob(ctx, out.constData(), int(size) + 4, SQLITE_TRANSIENT);
}

void unpackFunction(sqlite3_context *ctx, int, sqlite3_value **v)
{
    const int n = sqlite3_value_bytes(v[0]);
    const auto *p = static_cast<const uchar *>(sqlite3_value_blob(v[0]));
    if (n < 4) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    uLongf size = (uLongf(p[0]) << 24) | (uLongf(p[1]) << 16) | (uLongf(p[2]) << 8) | uLongf(p[3]);
    if (size > 64u * 1024 * 1024) { // a damaged length: never allocate what it says
        sqlite3_result_error_code(ctx, SQLITE_CORRUPT);
        return;
    }
    QByteArray out(int(size), Qt::Uninitialized);
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, p + 4, uLong(n - 4)) != Z_OK) {
        sqlite3_result_error_code(ctx, SQLITE_CORRUPT);
        return;
    }
    sqlite3_result_text(ctx, out.constData(), int(size), SQLITE_TRANSIENT);
}

// Index writes go straight to the handle: they change no table anyone keeps a reading of, so
// they are not counted as the program's writes.
class Stmt
{
public:
    Stmt(sqlite3 *db, const QString &sql) : db_(db)
    {
        const QByteArray s = sql.toUtf8();
        if (sqlite3_prepare_v2(db, s.constData(), s.size(), &st_, nullptr) != SQLITE_OK)
            fail();
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt &bind(int i, qint64 v)
    {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt &bind(int i, const QString &v)
    {
        const QByteArray b = v.toUtf8();
        sqlite3_bind_text(st_, i, b.constData(), b.size(), SQLITE_TRANSIENT);
        return *this;
    }
    bool step()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    void run()
    {
        while (step()) {
        }
        sqlite3_reset(st_);
    }
    void reset() { sqlite3_reset(st_); }
    qint64 integer(int c) const { return sqlite3_column_int64(st_, c); }
    QString text(int c) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_, c)), sqlite3_column_bytes(st_, c));
    }
    QByteArray blob(int c) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(st_, c)), sqlite3_column_bytes(st_, c));
    }
    sqlite3_stmt *get() const { return st_; }

private:
    [[noreturn]] void fail()
    {
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_errcode(db_) & 0xff);
    }
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

void exec(sqlite3 *db, const QString &sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString m = QString::fromUtf8(err);
        sqlite3_free(err);
        throw DbError(m, sqlite3_errcode(db) & 0xff);
    }
}

// One read transaction over a search's statements: the file is locked, checked for a journal
// left behind and its header read once, not at every statement.
class Reading
{
public:
    explicit Reading(sqlite3 *db) : db_(sqlite3_get_autocommit(db) ? db : nullptr)
    {
        if (db_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            db_ = nullptr;
    }
    ~Reading()
    {
        if (db_)
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

private:
    sqlite3 *db_;
};

sqlite3 *handleOf(Connection &c)
{
    sqlite3 *db = c.handle();
    registerFunctions(c);
    // A search reads the same doclists several times (the match, the run, the pairs near each
    // other): keep their deciphered pages rather than decipher them again.
    sqlite3_exec(db, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
    return db;
}

bool isPlainName(const QString &mdb)
{
    return !mdb.isEmpty() && !mdb.startsWith(QLatin1Char('.')) && !mdb.contains(QLatin1Char('/'))
           && !mdb.contains(QLatin1Char('\\'));
}

QString ftsTable(const QString &table) { return QStringLiteral("ftx_") + table; }
QString logTable(const QString &table) { return QStringLiteral("ftxlog_") + table; }
QString viewName(const QString &table) { return QStringLiteral("ftxsrc_") + table; }
const QString kVersionTable = QStringLiteral("ftxversion");

// How a kind of source keeps its five indexed fields: the row's key, each field's column (NULL
// where the kind has none) and how it is stored.
enum Stored { Plain = 0, Obfuscated = 1, Packed = 2 };
struct Layout {
    QString id;
    QString columns[kColumns];
    Stored stored[kColumns];
};

Layout layoutOf(Hit::Kind kind)
{
    switch (kind) {
    case Hit::Library:
        return {QStringLiteral("Id"),
                {QStringLiteral("funname"), QStringLiteral("useunit"), QStringLiteral("lb"), QStringLiteral("fundem"),
                 QStringLiteral("example")},
                {Obfuscated, Plain, Plain, Plain, Packed}};
    case Hit::User:
        return {QStringLiteral("id"),
                {QStringLiteral("funname"), QStringLiteral("NULL"), QStringLiteral("lb"), QStringLiteral("fundem"),
                 QStringLiteral("example")},
                {Plain, Plain, Plain, Plain, Packed}};
    case Hit::Article:
        break;
    }
    return {QStringLiteral("id"),
            {QStringLiteral("title"), QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"),
             QStringLiteral("tm")},
            {Plain, Plain, Plain, Plain, Packed}};
}

QString decode(sqlite3_value *v, Stored stored)
{
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return {};
    if (stored == Packed) {
        const auto *p = static_cast<const char *>(sqlite3_value_blob(v));
        return lexorin::unpackBody(QByteArray(p, sqlite3_value_bytes(v)));
    }
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
    const QString s = QString::fromUtf8(p, sqlite3_value_bytes(v));
    return stored == Obfuscated ? Tmylib::myDecrypt(s, 0) : s;
}

// ftxtok(stored, value): the token text the index holds for a stored field. The index reads its
// rows through a view made of it, so what it removes for a row is what it was given.
void tokensFunction(sqlite3_context *ctx, int, sqlite3_value **v)
{
    const int stored = sqlite3_value_int(v[0]);
    const QByteArray out = indexText(decode(v[1], Stored(qBound(0, stored, 2)))).toUtf8();
    sqlite3_result_text(ctx, out.constData(), out.size(), SQLITE_TRANSIENT);
}

// The five fields' columns, as a select list.
QString columnList(const Layout &l)
{
    QStringList cols;
    for (const QString &c : l.columns)
        cols << c;
    return cols.join(QLatin1Char(','));
}

QString rowSql(Hit::Kind kind, const QString &table)
{
    const Layout l = layoutOf(kind);
    return QStringLiteral("select ") + columnList(l) + QStringLiteral(" from ") + table + QStringLiteral(" where ") + l.id
           + QStringLiteral("=?");
}

struct Fields {
    QString text[kColumns];
};

Fields readFields(Stmt &st, Hit::Kind kind)
{
    const Layout l = layoutOf(kind);
    Fields f;
    for (int c = 0; c < kColumns; ++c)
        f.text[c] = decode(sqlite3_column_value(st.get(), c), l.stored[c]);
    return f;
}

bool tableExists(sqlite3 *db, const QString &name)
{
    Stmt st(db, QStringLiteral("select 1 from sqlite_master where name=?"));
    st.bind(1, name);
    return st.step();
}

QStringList triggerNames(const QString &table)
{
    return {QStringLiteral("ftxi_") + table, QStringLiteral("ftxu_") + table, QStringLiteral("ftxn_") + table,
            QStringLiteral("ftxd_") + table};
}

void dropTables(sqlite3 *db, const QString &table)
{
    QString sql;
    for (const QString &t : triggerNames(table))
        sql += QStringLiteral("DROP TRIGGER IF EXISTS %1;").arg(t);
    sql += QStringLiteral("DROP VIEW IF EXISTS %1; DROP TABLE IF EXISTS %2; DROP TABLE IF EXISTS %3;"
                          "DROP TABLE IF EXISTS ftxsig_%4;")
               .arg(viewName(table), ftsTable(table), logTable(table), table);
    exec(db, sql);
    if (tableExists(db, kVersionTable)) {
        Stmt st(db, QStringLiteral("delete from ") + kVersionTable + QStringLiteral(" where tab=?"));
        st.bind(1, table).run();
    }
}

// The index of a file's table: the engine's index over the token text, its rows read through a
// view, and triggers that log every row written since the index last caught up (with the row as
// it was, so its old tokens can be taken out). Every writer of the file is logged, whatever
// program it is, and catching up costs what was written.
void createTables(sqlite3 *db, const QString &table, Hit::Kind kind)
{
    const Layout l = layoutOf(kind);
    QStringList logged, fromLog, fromTable, cols, olds;
    for (int c = 0; c < kColumns; ++c) {
        const int stored = int(l.stored[c]);
        fromLog << QStringLiteral("ftxtok(%1,c%2)").arg(stored).arg(c);
        const bool none = l.columns[c] == QLatin1String("NULL");
        fromTable << (none ? QStringLiteral("NULL") : QStringLiteral("ftxtok(%1,%2)").arg(stored).arg(l.columns[c]));
        cols << QStringLiteral("c%1").arg(c);
        olds << (none ? QStringLiteral("NULL") : QStringLiteral("old.") + l.columns[c]);
        if (!none)
            logged << l.columns[c];
    }
    const QStringList trig = triggerNames(table);
    const QString log = logTable(table);
    const QString oldRow = QStringLiteral("INSERT OR IGNORE INTO %1(id,old,%2) VALUES(old.%3,1,%4);")
                               .arg(log, cols.join(QLatin1Char(',')), l.id, olds.join(QLatin1Char(',')));
    QString sql;
    sql += QStringLiteral("CREATE TABLE IF NOT EXISTS %1(tab TEXT PRIMARY KEY, version INTEGER);").arg(kVersionTable);
    sql += QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts4(name,unit,category,description,body,content=\"%2\");")
               .arg(ftsTable(table), viewName(table));
    sql += QStringLiteral("CREATE TABLE %1(id INTEGER PRIMARY KEY, old INTEGER, %2);").arg(log, cols.join(QLatin1Char(',')));
    sql += QStringLiteral("CREATE VIEW %1(rowid,name,unit,category,description,body) AS SELECT id,%2 FROM %3 "
                          "UNION ALL SELECT %4,%5 FROM %6 WHERE %4 NOT IN (SELECT id FROM %3);")
               .arg(viewName(table), fromLog.join(QLatin1Char(',')), log, l.id, fromTable.join(QLatin1Char(',')), table);
    sql += QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN INSERT OR IGNORE INTO %3(id) VALUES(new.%4); END;")
               .arg(trig[0], table, log, l.id);
    sql += QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE OF %2,%3 ON %4 BEGIN %5 END;")
               .arg(trig[1], l.id, logged.join(QLatin1Char(',')), table, oldRow);
    sql += QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON %3 BEGIN INSERT OR IGNORE INTO %4(id) VALUES(new.%2); END;")
               .arg(trig[2], l.id, table, log);
    sql += QStringLiteral("CREATE TRIGGER %1 BEFORE DELETE ON %2 BEGIN %3 END;").arg(trig[3], table, oldRow);
    // Every row is to be indexed: the build is a catch-up over all of them.
    sql += QStringLiteral("INSERT INTO %1(id) SELECT %2 FROM %3;").arg(log, l.id, table);
    sql += QStringLiteral("INSERT OR REPLACE INTO %1(tab,version) VALUES('%2',%3);").arg(kVersionTable, table).arg(kTokenVersion);
    exec(db, sql);
}

// Whether the file holds an index of `table` made by these tokens, with all its parts.
bool trusted(sqlite3 *db, const QString &table)
{
    try {
        QStringList names = triggerNames(table);
        names << ftsTable(table) << logTable(table) << viewName(table);
        Stmt parts(db, QStringLiteral("select count(*) from sqlite_master where name in ('") + names.join(QStringLiteral("','"))
                           + QStringLiteral("')"));
        parts.step();
        if (parts.integer(0) != names.size() || !tableExists(db, kVersionTable))
            return false;
        Stmt version(db, QStringLiteral("select version from ") + kVersionTable + QStringLiteral(" where tab=?"));
        version.bind(1, table);
        return version.step() && version.integer(0) == kTokenVersion;
    } catch (const DbError &) {
        return false;
    }
}

// Whether rows were written since the index of `table` last caught up (or it cannot tell).
bool hasLogged(sqlite3 *db, const QString &table)
{
    try {
        Stmt st(db, QStringLiteral("select exists(select 1 from ") + logTable(table) + QStringLiteral(")"));
        return !st.step() || st.integer(0) != 0;
    } catch (const DbError &) {
        return true;
    }
}

struct Untrusted {};

// Brings the index of `table` in the file level with its rows: the logged rows are indexed
// again, then the index must count as many rows as the table. False when cancelled.
bool catchUp(Connection &conn, Hit::Kind kind, const QString &table, const QString &label, const Progress &progress,
             const std::atomic<bool> *cancel, bool countRows = true)
{
    sqlite3 *db = handleOf(conn);
    const QString fts = ftsTable(table), log = logTable(table);
    for (int attempt = 0;; ++attempt) {
        bool fresh = attempt > 0 || !trusted(db, table);
        exec(db, QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if (fresh) {
                dropTables(db, table);
                createTables(db, table, kind);
            }
            QVector<QPair<qint64, bool>> logged;
            {
                Stmt st(db, QStringLiteral("select id,old is not null from ") + log + QStringLiteral(" order by id"));
                while (st.step())
                    logged.append({st.integer(0), st.integer(1) != 0});
            }
            Stmt has(db, QStringLiteral("select 1 from ") + fts + QStringLiteral("_docsize where docid=?"));
            Stmt del(db, QStringLiteral("delete from ") + fts + QStringLiteral(" where docid=?"));
            Stmt ins(db, QStringLiteral("insert into ") + fts
                             + QStringLiteral("(docid,name,unit,category,description,body) values(?,?,?,?,?,?)"));
            Stmt read(db, rowSql(kind, table));
            Stmt done(db, QStringLiteral("delete from ") + log + QStringLiteral(" where id=?"));
            const int total = logged.size();
            for (int i = 0; i < total; ++i) {
                const qint64 id = logged.at(i).first;
                if (!fresh) {
                    has.bind(1, id);
                    const bool indexed = has.step();
                    has.reset();
                    if (indexed && !logged.at(i).second)
                        throw Untrusted(); // written without its old row: its old tokens are unknown
                    if (indexed)
                        del.bind(1, id).run();
                }
                read.bind(1, id);
                if (read.step()) {
                    const Fields f = readFields(read, kind);
                    ins.bind(1, id);
                    for (int c = 0; c < kColumns; ++c)
                        ins.bind(c + 2, indexText(f.text[c]));
                    ins.run();
                }
                read.reset();
                done.bind(1, id).run();
                if ((i + 1) % kStep == 0) {
                    if (progress)
                        progress(label, i + 1, total);
                    if (cancel && cancel->load()) {
                        // What is done stands: every indexed row left the log with it.
                        exec(db, QStringLiteral("COMMIT"));
                        conn.noteOwnChange();
                        return false;
                    }
                    if ((i + 1) % kBatch == 0) {
                        exec(db, QStringLiteral("COMMIT"));
                        conn.noteOwnChange();
                        exec(db, QStringLiteral("BEGIN IMMEDIATE"));
                    }
                }
            }
            if (total > 0 && progress)
                progress(label, total, total);
            if (countRows || fresh) {
                Stmt rows(db, QStringLiteral("select (select count(*) from ") + table
                                  + QStringLiteral("),(select count(*) from ") + fts + QStringLiteral("_docsize)"));
                rows.step();
                if (rows.integer(0) != rows.integer(1))
                    throw Untrusted(); // rows written past the log: not trusted
            }
            exec(db, QStringLiteral("COMMIT"));
            if (fresh || total > 0)
                conn.noteOwnChange();
            return true;
        } catch (const Untrusted &) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (attempt > 0)
                throw DbError(QStringLiteral("全文索引与数据不一致"), SQLITE_CORRUPT);
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// The index of a file that cannot be written, held in memory: built whole from the file.
bool buildInMemory(Connection &src, Connection &mem, Hit::Kind kind, const QString &table, const QString &label,
                   const Progress &progress, const std::atomic<bool> *cancel)
{
    sqlite3 *in = handleOf(src);
    sqlite3 *out = handleOf(mem);
    const QString fts = ftsTable(table);
    exec(out, QStringLiteral("DROP TABLE IF EXISTS %1; CREATE VIRTUAL TABLE %1 USING fts4(name,unit,category,description,body);")
                  .arg(fts));
    const Layout l = layoutOf(kind);
    int total = 0;
    {
        Stmt count(in, QStringLiteral("select count(*) from ") + table);
        count.step();
        total = int(count.integer(0));
    }
    Stmt read(in, QStringLiteral("select ") + l.id + QLatin1Char(',') + columnList(l) + QStringLiteral(" from ") + table
                      + QStringLiteral(" order by ") + l.id);
    Stmt ins(out, QStringLiteral("insert into ") + fts
                      + QStringLiteral("(docid,name,unit,category,description,body) values(?,?,?,?,?,?)"));
    exec(out, QStringLiteral("BEGIN"));
    int done = 0;
    while (read.step()) {
        ins.bind(1, read.integer(0));
        for (int c = 0; c < kColumns; ++c)
            ins.bind(c + 2, indexText(decode(sqlite3_column_value(read.get(), c + 1), l.stored[c])));
        ins.run();
        if (++done % kStep == 0) {
            if (progress)
                progress(label, done, total);
            if (cancel && cancel->load()) {
                exec(out, QStringLiteral("ROLLBACK; DROP TABLE IF EXISTS ") + fts);
                return false;
            }
        }
    }
    exec(out, QStringLiteral("COMMIT"));
    return true;
}

// What a query ranks: the rows of `only` when given, never those of `excluded` (both sorted).
struct Keep {
    const std::vector<qint64> *only;
    const std::vector<qint64> *excluded;
};

void keepFunction(sqlite3_context *ctx, int, sqlite3_value **v)
{
    const auto *keep = static_cast<const Keep *>(sqlite3_user_data(ctx));
    const qint64 id = sqlite3_value_int64(v[0]);
    const bool yes = (!keep->only || std::binary_search(keep->only->begin(), keep->only->end(), id))
                     && !std::binary_search(keep->excluded->begin(), keep->excluded->end(), id);
    sqlite3_result_int(ctx, yes ? 1 : 0);
}

// A tier (the run, its pairs near each other, far apart) outranks every score below it.
constexpr double kTier = 1e6;

// BM25 from matchinfo 'pcnax' (p, c, n, a[c], x[3*p*c]), each phrase's weight in each column
// (idf, the same in every row) and the row's lengths.
std::vector<double> idfOf(const quint32 *m, int phrases, int cols)
{
    const double n = m[2];
    const quint32 *x = m + 3 + cols;
    std::vector<double> out(size_t(phrases * cols));
    for (int i = 0; i < phrases * cols; ++i) {
        const double df = x[3 * i + 2];
        out[size_t(i)] = std::max(0.01, std::log((n - df + 0.5) / (df + 0.5) + 1.0));
    }
    return out;
}

double bm25(const quint32 *m, int phrases, int cols, const double *idf, const quint32 *len)
{
    const quint32 *avg = m + 3;
    const quint32 *x = avg + cols;
    const double k1 = 1.2, b = 0.75;
    double score = 0;
    for (int i = 0; i < phrases; ++i) {
        for (int j = 0; j < cols && j < kColumns; ++j) {
            const quint32 *e = x + 3 * (i * cols + j);
            const double tf = e[0];
            if (tf <= 0)
                continue;
            const double a = avg[j] > 0 ? avg[j] : 1;
            score += kWeights[j] * idf[i * cols + j] * tf * (k1 + 1) / (tf + k1 * (1 - b + b * len[j] / a));
        }
    }
    return score;
}

// The tokens of each column of a row, as the index keeps them (one varint a column).
using Lengths = std::array<quint32, kColumns>;
Lengths decodeLengths(const uchar *p, int n)
{
    Lengths out{};
    int at = 0;
    for (int c = 0; c < kColumns && at < n; ++c) {
        quint64 v = 0;
        for (int shift = 0; at < n && shift < 64; shift += 7) {
            const uchar byte = p[at++];
            v |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        out[size_t(c)] = quint32(qMin<quint64>(v, 0xffffffffu));
    }
    return out;
}

} // namespace

void registerFunctions(Connection &conn)
{
    sqlite3 *db = conn.handle();
    sqlite3_create_function(db, "ftxpack", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, packFunction, nullptr, nullptr);
    sqlite3_create_function(db, "ftxunpack", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, unpackFunction, nullptr, nullptr);
    sqlite3_create_function(db, "ftxtok", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, tokensFunction, nullptr, nullptr);
}

void buildInFile(Connection &conn, const QString &table)
{
    catchUp(conn, Hit::Library, table, QString(), {}, nullptr);
}

QVector<Source> currentSources()
{
    QVector<Source> out;
    QSet<QString> seen;
    if (Catalogue::exists()) {
        for (const CatalogueEntry &e : Catalogue::read()) {
            const QString mdb = lexorin::trimText(e.mdbname);
            if (!isPlainName(mdb))
                continue;
            const QString path = Tsqdm::libraryPath(mdb);
            if (seen.contains(path) || !QFileInfo::exists(path))
                continue;
            seen.insert(path);
            Source s;
            s.kind = Hit::Library;
            s.label = lexorin::trimText(e.kmname);
            s.library = mdb;
            s.path = path;
            s.keyed = true;
            s.table = QStringLiteral("xefun");
            s.scopeWords = quick::libraryScopeWords(mdb, s.label);
            out << s;
        }
    }
    const QString user = Tdm::userPath();
    if (QFileInfo::exists(user)) {
        try {
            Connection c;
            c.setFile(user, QString(), false);
            Query q(&c);
            QStringList titles;
            q.scan(QStringLiteral("select title from myfun order by rowid"), {},
                   [&](const QVector<QVariant> &row) { titles << lexorin::trimText(row.at(0).toString()); });
            for (int i = 0; i < titles.size(); ++i) {
                Source s;
                s.kind = Hit::User;
                s.label = quick::userLibraryLabel(titles.at(i));
                s.userLibrary = i + 1;
                s.path = user;
                s.keyed = false;
                s.table = QStringLiteral("userfun") + QString::number(i + 1);
                s.scopeWords = quick::userLibraryScopeWords(titles.at(i));
                out << s;
            }
            Source a;
            a.kind = Hit::Article;
            a.label = quick::articlesLabel;
            a.path = user;
            a.keyed = false;
            a.table = QStringLiteral("mydoc");
            a.scopeWords = quick::articlesScopeWords();
            out << a;
        } catch (const DbError &) {
            // no user database to search
        }
    }
    return out;
}

struct Index::State {
    struct Kept {
        std::unique_ptr<Connection> file;
        std::unique_ptr<Connection> memory; // the index of a file that cannot be written
        sqlite3 *prepared = nullptr;        // the handle the functions were registered on
        // The file as it was when the index last matched it: its identity, and the program's
        // writes to it (a write within the file system's timestamp tick keeps the identity).
        struct Stamp {
            FileIdentity identity;
            quint64 writes = 0;
            bool operator==(const Stamp &o) const { return identity == o.identity && writes == o.writes; }
        } synced;
        static Stamp now(const QString &path) { return {fileIdentity(path), Connection::writeCount(path)}; }
        Connection &index() { return memory ? *memory : *file; }
        // Every row's lengths, read at once for a query that ranks many rows; they stand while
        // the index is as it was when they were read.
        struct {
            Stamp stamp;
            std::vector<qint64> ids; // ascending
            std::vector<Lengths> lengths;
        } lengths;
        const Lengths *cachedLengths(sqlite3 *db, const QString &fts)
        {
            if (!synced.identity.exists)
                return nullptr;
            if (!(lengths.stamp == synced)) {
                lengths.ids.clear();
                lengths.lengths.clear();
                Stmt st(db, QStringLiteral("select docid,size from ") + fts + QStringLiteral("_docsize order by docid"));
                while (st.step()) {
                    lengths.ids.push_back(st.integer(0));
                    lengths.lengths.push_back(decodeLengths(static_cast<const uchar *>(sqlite3_column_blob(st.get(), 1)),
                                                            sqlite3_column_bytes(st.get(), 1)));
                }
                lengths.stamp = synced;
            }
            return lengths.lengths.data();
        }
    };
    std::map<QString, Kept> kept; // by path + table
    QString home;

    Kept &of(const Source &s)
    {
        const QString home = Tmylib::getpath();
        if (home != this->home) {
            kept.clear();
            this->home = home;
        }
        Kept &k = kept[s.path + QLatin1Char('\n') + s.table];
        if (!k.file) {
            k.file = std::make_unique<Connection>();
            k.file->setFile(s.path, s.keyed ? Settings::libraryPassword() : QString(), s.keyed);
            k.file->keepOpenAcrossWrites(); // an edit elsewhere costs no new key derivation
        }
        const QFileInfo info(s.path);
        const bool writable = info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
        if (!writable && !k.memory) {
            k.memory = std::make_unique<Connection>();
            k.memory->setMemory();
            k.synced = Kept::Stamp();
        } else if (writable && k.memory) {
            k.memory.reset();
            k.synced = Kept::Stamp();
        }
        return k;
    }
};

Index::Index() : d(std::make_unique<State>()) {}
Index::~Index() = default;

bool Index::refresh(const Progress &progress, const std::atomic<bool> *cancel)
{
    for (const Source &s : currentSources()) {
        if (cancel && cancel->load())
            return false;
        State::Kept &k = d->of(s);
        const State::Kept::Stamp before = State::Kept::now(s.path);
        // A file that looks unchanged may still have been written within its clock's tick: its
        // log says so.
        if (before == k.synced && (k.memory || !hasLogged(handleOf(*k.file), s.table)))
            continue;
        // The rows are counted against the index the first time a file is seen; later the log
        // says what changed.
        const bool countRows = !k.synced.identity.exists || k.synced.identity.device != before.identity.device
                               || k.synced.identity.inode != before.identity.inode;
        const auto sync = [&] {
            return k.memory ? buildInMemory(*k.file, *k.memory, s.kind, s.table, s.label, progress, cancel)
                            : catchUp(*k.file, s.kind, s.table, s.label, progress, cancel, countRows);
        };
        bool done = false;
        try {
            done = sync();
        } catch (const DbError &e) {
            if (e.code() != SQLITE_CORRUPT)
                throw;
            // A damaged index is dropped and built afresh, never trusted.
            sqlite3 *db = handleOf(k.index());
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            dropTables(db, s.table);
            done = sync();
        }
        if (!done)
            return false;
        // Our own index writes moved the file's identity; a write by anyone else since the
        // log was read leaves the stamp old, so the next search looks again.
        const State::Kept::Stamp after = State::Kept::now(s.path);
        k.synced = after.writes == before.writes ? after : State::Kept::Stamp();
    }
    return true;
}

bool Index::needsBuild()
{
    for (const Source &s : currentSources()) {
        State::Kept &k = d->of(s);
        try {
            sqlite3 *db = handleOf(k.index());
            if (k.memory) {
                if (!tableExists(db, ftsTable(s.table)))
                    return true;
                continue;
            }
            if (!trusted(db, s.table))
                return true;
            if (hasLogged(db, s.table))
                return true;
        } catch (const DbError &) {
        }
    }
    return false;
}

Result Index::search(const QString &query, int limit, bool refreshFirst)
{
    Result r;
    r.query = query;
    if (refreshFirst)
        refresh();
    r.sources = currentSources();
    // The scope prefix is read as quick find reads it, over the same scope words.
    quick::Segments segments;
    for (const Source &s : qAsConst(r.sources)) {
        auto segment = std::make_shared<quick::Segment>();
        segment->scopeWords = s.scopeWords;
        segments << segment;
    }
    QString rest;
    QVector<bool> inScope;
    quick::parseQuery(query, segments, rest, inScope);
    r.parsed = parseQuery(rest);
    if (r.parsed.match.isEmpty())
        return r;
    for (int si = 0; si < r.sources.size(); ++si) {
        const Source &s = r.sources.at(si);
        if (!inScope.isEmpty() && !inScope.at(si))
            continue;
        const auto run = [&]() {
            sqlite3 *db = handleOf(d->of(s).index());
            const Reading reading(db);
            const QString fts = ftsTable(s.table);
            const auto matching = [&](const QString &match, std::vector<qint64> &out) {
                if (match.isEmpty())
                    return;
                Stmt st(db, QStringLiteral("select docid from ") + fts + QStringLiteral(" where ") + fts + QStringLiteral(" match ?"));
                st.bind(1, match);
                while (st.step())
                    out.push_back(st.integer(0));
                std::sort(out.begin(), out.end());
                out.erase(std::unique(out.begin(), out.end()), out.end());
            };
            std::vector<qint64> phrase, near, excluded;
            for (const QString &e : qAsConst(r.parsed.excluded))
                matching(e, excluded);
            const auto fills = [&](const std::vector<qint64> &set) {
                size_t n = 0;
                for (const qint64 id : set)
                    n += std::binary_search(excluded.begin(), excluded.end(), id) ? 0 : 1;
                return n >= size_t(limit);
            };
            matching(r.parsed.phraseMatch, phrase);
            // When the run itself, or its pairs near each other, fill the hits kept, rows
            // without them are never ranked (the run's rows are among the near ones).
            const std::vector<qint64> *only = nullptr;
            if (fills(phrase)) {
                only = &phrase;
            } else {
                matching(r.parsed.nearMatch, near);
                if (fills(near))
                    only = &near;
            }
            const auto in = [](const std::vector<qint64> &set, qint64 id) { return std::binary_search(set.begin(), set.end(), id); };
            Keep keep{only, &excluded};
            sqlite3_create_function(db, "ftxkeep", 1, SQLITE_UTF8, &keep, keepFunction, nullptr, nullptr);
            Stmt st(db, QStringLiteral("select docid,case when ftxkeep(docid) then matchinfo(") + fts
                            + QStringLiteral(",'pcnax') end from ") + fts + QStringLiteral(" where ") + fts
                            + QStringLiteral(" match ?"));
            st.bind(1, r.parsed.match);
            std::vector<qint64> ids;
            std::vector<quint32> infos;
            int p = 0, c = 0, width = 0;
            while (st.step()) {
                const qint64 id = st.integer(0);
                const auto *m = static_cast<const quint32 *>(sqlite3_column_blob(st.get(), 1));
                const int bytes = sqlite3_column_bytes(st.get(), 1);
                if (!m || bytes < 12)
                    continue;
                if (width == 0) {
                    p = int(m[0]);
                    c = int(m[1]);
                    width = 3 + c + 3 * p * c;
                }
                if (int(m[0]) != p || int(m[1]) != c || bytes < int(sizeof(quint32)) * width)
                    continue;
                ids.push_back(id);
                infos.insert(infos.end(), m, m + width);
            }
            st.reset();
            sqlite3_create_function(db, "ftxkeep", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
            // A query ranking many rows reads every row's lengths at once; a few rows look
            // theirs up one by one.
            State::Kept &k = d->of(s);
            const Lengths *all = ids.size() > kManyRows ? k.cachedLengths(db, fts) : nullptr;
            std::unique_ptr<Stmt> one;
            if (!all && !ids.empty()) {
                one = std::make_unique<Stmt>(db, QStringLiteral("select size from ") + fts + QStringLiteral("_docsize where docid=?"));
            }
            QVector<Found> found;
            found.reserve(int(ids.size()));
            const std::vector<double> idf = ids.empty() ? std::vector<double>() : idfOf(infos.data(), p, c);
            // The engine gives the rows in ascending order: the sorted sets are walked beside them.
            const bool ascending = std::is_sorted(ids.begin(), ids.end());
            struct Walk {
                const std::vector<qint64> &set;
                size_t at = 0;
                bool has(qint64 id)
                {
                    while (at < set.size() && set[at] < id)
                        ++at;
                    return at < set.size() && set[at] == id;
                }
            } inPhrase{phrase}, inNear{near}, inLengths{all ? k.lengths.ids : near};
            for (size_t i = 0; i < ids.size(); ++i) {
                const qint64 id = ids[i];
                Lengths len{};
                if (all) {
                    const auto &keys = k.lengths.ids;
                    if (ascending ? inLengths.has(id) : std::binary_search(keys.begin(), keys.end(), id))
                        len = all[ascending ? inLengths.at
                                            : size_t(std::lower_bound(keys.begin(), keys.end(), id) - keys.begin())];
                } else {
                    one->bind(1, id);
                    if (one->step())
                        len = decodeLengths(static_cast<const uchar *>(sqlite3_column_blob(one->get(), 0)),
                                            sqlite3_column_bytes(one->get(), 0));
                    one->reset();
                }
                const bool run = ascending ? inPhrase.has(id) : in(phrase, id);
                const bool close = ascending ? inNear.has(id) : in(near, id);
                const double tier = run ? 2 : close ? 1 : 0;
                found.append({si, id, tier * kTier + bm25(infos.data() + i * size_t(width), p, c, idf.data(), len.data())});
            }
            return found;
        };
        try {
            r.found += run();
        } catch (const DbError &e) {
            if (e.code() != SQLITE_CORRUPT)
                throw;
            d->of(s).synced = State::Kept::Stamp();
            dropTables(handleOf(d->of(s).index()), s.table);
            refresh();
            r.found += run();
        }
    }
    // Best first; equal scores in the order the sources and their rows come.
    const auto better = [](const Found &a, const Found &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.source != b.source ? a.source < b.source : a.id < b.id;
    };
    if (r.found.size() > limit) {
        std::partial_sort(r.found.begin(), r.found.begin() + limit, r.found.end(), better);
        r.found.resize(limit);
    } else {
        std::sort(r.found.begin(), r.found.end(), better);
    }
    return r;
}

namespace {

QVector<QPair<int, int>> marksIn(const QString &text, const QVector<Mark> &marks)
{
    QVector<QPair<int, int>> out;
    for (const Token &t : tokenize(text)) {
        for (const Mark &m : marks) {
            if (m.prefix ? t.term.startsWith(m.term) : t.term == m.term) {
                const int size = m.prefix && t.kind == Token::Word ? qMin(t.size, m.term.size()) : t.size;
                if (!out.isEmpty() && out.last().first + out.last().second >= t.from) {
                    out.last().second = qMax(out.last().second, t.from + size - out.last().first);
                } else {
                    out.append({t.from, size});
                }
                break;
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

QVector<Row> Index::rows(const Result &r, int from, int count)
{
    QVector<Row> out;
    std::vector<std::unique_ptr<Reading>> readings;
    std::map<int, std::unique_ptr<Stmt>> reads; // by source
    for (int i = from; i < r.found.size() && i < from + count; ++i) {
        const Found &f = r.found.at(i);
        const Source &s = r.sources.at(f.source);
        std::unique_ptr<Stmt> &read = reads[f.source];
        if (!read) {
            sqlite3 *db = handleOf(*d->of(s).file);
            readings.push_back(std::make_unique<Reading>(db));
            read = std::make_unique<Stmt>(db, rowSql(s.kind, s.table));
        }
        Stmt &st = *read;
        st.reset();
        st.bind(1, f.id);
        if (!st.step())
            continue;
        const Fields fields = readFields(st, s.kind);
        Row row;
        row.hit.kind = s.kind;
        row.hit.library = s.library;
        row.hit.userLibrary = s.userLibrary;
        row.id = f.id;
        if (s.kind == Hit::Article)
            row.hit.article = f.id;
        row.hit.name = lexorin::trimText(fields.text[0]);
        row.label = s.label;
        static const int order[] = {3, 4, 0, 1, 2};
        for (const int c : order) {
            const QString &text = fields.text[c];
            const QVector<QPair<int, int>> marks = marksIn(text, r.parsed.marks);
            if (marks.isEmpty())
                continue;
            constexpr int before = 30, size = 120;
            const int start = qMax(0, marks.first().first - before);
            QString snippet = text.mid(start, size);
            for (QChar &ch : snippet)
                if (ch.isSpace())
                    ch = QLatin1Char(' ');
            const int shift = start > 0 ? 1 : 0;
            if (start > 0)
                snippet.prepend(QChar(0x2026));
            if (start + size < text.size())
                snippet.append(QChar(0x2026));
            row.snippet = snippet;
            for (const auto &m : marks)
                if (m.first >= start && m.first + m.second <= start + size)
                    row.marks.append({m.first - start + shift, m.second});
            break;
        }
        if (row.snippet.isEmpty())
            row.snippet = fields.text[3].left(120).simplified();
        out << row;
    }
    return out;
}

} // namespace fulltext
