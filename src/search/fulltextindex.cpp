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
#include <QSaveFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <sqlite3.h>
#include <zlib.h>

namespace fulltext {

using search::Hit;

namespace {

const QString kUserPrefix = QStringLiteral("用户函数库：");
const QString kArticles = QStringLiteral("代码库");
constexpr int kColumns = 5; // name, unit, category, description, body
const double kWeights[kColumns] = {10.0, 2.0, 2.0, 4.0, 1.0};
constexpr int kBatch = 2000; // rows a transaction
constexpr int kStep = 100;   // rows between progress reports
// The signature table's row -1 names the tokens the index was made with.
constexpr qint64 kVersionRow = -1;
constexpr qint64 kTokenVersion = 2;

// The stored token text is packed: four bytes of length, then zlib.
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

sqlite3 *handleOf(Connection &c)
{
    sqlite3 *db = c.handle();
    registerFunctions(c);
    // A search reads the same doclists several times (the match, the run, the pairs near each
    // other): keep their deciphered pages rather than decipher them again.
    sqlite3_exec(db, "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
    return db;
}

bool isPlainName(const QString &mdb)
{
    return !mdb.isEmpty() && !mdb.startsWith(QLatin1Char('.')) && !mdb.contains(QLatin1Char('/'))
           && !mdb.contains(QLatin1Char('\\'));
}

QString ftsTable(const QString &table) { return QStringLiteral("ftx_") + table; }
QString sigTable(const QString &table) { return QStringLiteral("ftxsig_") + table; }

// The statements of one kind of source: the row signatures and one row's fields.
QString signatureSql(Hit::Kind kind, const QString &table)
{
    switch (kind) {
    case Hit::Library:
        return QStringLiteral("select Id,dt,funname,length(useunit),length(lb),length(fundem),length(example) from ")
               + table;
    case Hit::User:
        return QStringLiteral("select id,dt,length(funname),funname,length(lb),length(fundem),length(example) from ") + table;
    case Hit::Article:
        return QStringLiteral("select id,indate,length(title),title,0,0,length(tm) from ") + table;
    }
    return {};
}

QString rowSql(Hit::Kind kind, const QString &table)
{
    switch (kind) {
    case Hit::Library:
        return QStringLiteral("select funname,useunit,lb,fundem,example from ") + table + QStringLiteral(" where Id=?");
    case Hit::User:
        return QStringLiteral("select funname,'',lb,fundem,example from ") + table + QStringLiteral(" where id=?");
    case Hit::Article:
        return QStringLiteral("select title,'','','',tm from ") + table + QStringLiteral(" where id=?");
    }
    return {};
}

struct Fields {
    QString text[kColumns];
};

Fields readFields(Stmt &st, Hit::Kind kind)
{
    Fields f;
    f.text[0] = kind == Hit::Library ? Tmylib::myDecrypt(st.text(0), 0) : st.text(0);
    f.text[1] = st.text(1);
    f.text[2] = st.text(2);
    f.text[3] = st.text(3);
    f.text[4] = lexorin::unpackBody(st.blob(4));
    return f;
}

qint64 signatureOf(const Stmt &st)
{
    quint64 h = 1469598103934665603ull;
    for (int c = 1; c < 7; ++c) {
        const QByteArray b = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), c)),
                                        sqlite3_column_bytes(st.get(), c));
        for (const char ch : b)
            h = (h ^ uchar(ch)) * 1099511628211ull;
        h = (h ^ 0xff) * 1099511628211ull;
    }
    return qint64(h >> 1);
}

bool tableExists(sqlite3 *db, const QString &name)
{
    Stmt st(db, QStringLiteral("select 1 from sqlite_master where name=?"));
    st.bind(1, name);
    return st.step();
}

void createTables(sqlite3 *db, const QString &table)
{
    exec(db, QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts4(name,unit,category,description,body,"
                            "compress=ftxpack,uncompress=ftxunpack);"
                            "CREATE TABLE IF NOT EXISTS %2(id INTEGER PRIMARY KEY, sig INTEGER);")
                 .arg(ftsTable(table), sigTable(table)));
}

void dropTables(sqlite3 *db, const QString &table)
{
    exec(db, QStringLiteral("DROP TABLE IF EXISTS %1; DROP TABLE IF EXISTS %2;").arg(ftsTable(table), sigTable(table)));
}

// Brings the index of `table` (in `idx`) level with the rows of `src`. False when cancelled.
bool syncTable(Connection &src, Connection &idx, Hit::Kind kind, const QString &table, const QString &label,
               const Progress &progress, const std::atomic<bool> *cancel)
{
    sqlite3 *in = handleOf(src);
    QHash<qint64, qint64> now;
    {
        Stmt st(in, signatureSql(kind, table));
        while (st.step())
            now.insert(st.integer(0), signatureOf(st));
    }
    sqlite3 *out = handleOf(idx);
    QHash<qint64, qint64> kept;
    bool fresh = !tableExists(out, ftsTable(table)) || !tableExists(out, sigTable(table));
    if (!fresh) {
        try {
            Stmt st(out, QStringLiteral("select id,sig from ") + sigTable(table));
            while (st.step())
                kept.insert(st.integer(0), st.integer(1));
            // Made by other tokens, or the index and its signatures disagree: not trusted.
            const bool sameTokens = kept.take(kVersionRow) == kTokenVersion;
            Stmt docs(out, QStringLiteral("select count(*) from ") + ftsTable(table) + QStringLiteral("_docsize"));
            docs.step();
            fresh = !sameTokens || docs.integer(0) != kept.size();
        } catch (const DbError &) {
            fresh = true;
        }
    }
    if (fresh) {
        kept.clear();
        dropTables(out, table);
        createTables(out, table);
        Stmt version(out, QStringLiteral("insert into ") + sigTable(table) + QStringLiteral("(id,sig) values(?,?)"));
        version.bind(1, kVersionRow).bind(2, kTokenVersion).run();
        idx.noteOwnChange();
    }
    QVector<qint64> removed, changed;
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        if (!now.contains(it.key()))
            removed << it.key();
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (kept.value(it.key(), -1) != it.value())
            changed << it.key();
    if (removed.isEmpty() && changed.isEmpty())
        return true;
    std::sort(changed.begin(), changed.end());

    Stmt read(in, rowSql(kind, table));
    Stmt del(out, QStringLiteral("delete from ") + ftsTable(table) + QStringLiteral(" where docid=?"));
    Stmt delSig(out, QStringLiteral("delete from ") + sigTable(table) + QStringLiteral(" where id=?"));
    Stmt ins(out, QStringLiteral("insert into ") + ftsTable(table)
                      + QStringLiteral("(docid,name,unit,category,description,body) values(?,?,?,?,?,?)"));
    Stmt sig(out, QStringLiteral("insert or replace into ") + sigTable(table) + QStringLiteral("(id,sig) values(?,?)"));
    const int total = removed.size() + changed.size();
    int done = 0;
    const auto commit = [&] {
        exec(out, QStringLiteral("COMMIT"));
        idx.noteOwnChange();
    };
    exec(out, QStringLiteral("BEGIN"));
    try {
        for (const qint64 id : qAsConst(removed)) {
            del.bind(1, id).run();
            delSig.bind(1, id).run();
            ++done;
        }
        for (const qint64 id : qAsConst(changed)) {
            read.bind(1, id);
            if (read.step()) {
                const Fields f = readFields(read, kind);
                del.bind(1, id).run();
                ins.bind(1, id);
                for (int c = 0; c < kColumns; ++c)
                    ins.bind(c + 2, indexText(f.text[c]));
                ins.run();
                sig.bind(1, id).bind(2, now.value(id)).run();
            }
            read.reset();
            if (++done % kStep == 0) {
                if (progress)
                    progress(label, done, total);
                if (cancel && cancel->load()) {
                    commit(); // what is done stands: each row went in with its signature
                    return false;
                }
                if (done % kBatch == 0) {
                    commit();
                    exec(out, QStringLiteral("BEGIN"));
                }
            }
        }
        commit();
    } catch (...) {
        sqlite3_exec(out, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (progress)
        progress(label, total, total);
    return true;
}

double bm25(const quint32 *m, int phrases, int cols)
{
    // matchinfo 'pcnalx': p, c, n, a[c], l[c], x[3*p*c]
    const double n = m[2];
    const quint32 *avg = m + 3;
    const quint32 *len = avg + cols;
    const quint32 *x = len + cols;
    const double k1 = 1.2, b = 0.75;
    double score = 0;
    for (int i = 0; i < phrases; ++i) {
        for (int j = 0; j < cols && j < kColumns; ++j) {
            const quint32 *e = x + 3 * (i * cols + j);
            const double tf = e[0];
            if (tf <= 0)
                continue;
            const double df = e[2];
            const double idf = std::max(0.01, std::log((n - df + 0.5) / (df + 0.5) + 1.0));
            const double a = avg[j] > 0 ? avg[j] : 1;
            score += kWeights[j] * idf * tf * (k1 + 1) / (tf + k1 * (1 - b + b * len[j] / a));
        }
    }
    return score;
}

} // namespace

void registerFunctions(Connection &conn)
{
    sqlite3 *db = conn.handle();
    sqlite3_create_function(db, "ftxpack", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, packFunction, nullptr, nullptr);
    sqlite3_create_function(db, "ftxunpack", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, unpackFunction, nullptr, nullptr);
}

void buildInFile(Connection &conn, const QString &table)
{
    syncTable(conn, conn, Hit::Library, table, QString(), {}, nullptr);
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
            s.scopeWords << quick::fold(mdb) << quick::fold(s.label) << quick::asciiWords(s.label);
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
                s.label = kUserPrefix + titles.at(i);
                s.userLibrary = i + 1;
                s.path = user;
                s.keyed = false;
                s.table = QStringLiteral("userfun") + QString::number(i + 1);
                s.scopeWords << QStringLiteral("user") << quick::fold(titles.at(i)) << quick::fold(s.label);
                out << s;
            }
            Source a;
            a.kind = Hit::Article;
            a.label = kArticles;
            a.path = user;
            a.keyed = false;
            a.table = QStringLiteral("mydoc");
            a.scopeWords << QStringLiteral("code") << kArticles;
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
        // The file as it was when the index last matched it: its identity, and the program's
        // writes to it (a write within the file system's timestamp tick keeps the identity).
        struct Stamp {
            FileIdentity identity;
            quint64 writes = 0;
            bool operator==(const Stamp &o) const { return identity == o.identity && writes == o.writes; }
        } synced;
        static Stamp now(const QString &path) { return {fileIdentity(path), Connection::writeCount(path)}; }
        Connection &index() { return memory ? *memory : *file; }
    };
    std::map<QString, Kept> kept; // by path + table
    QString home;

    // The files whose index matched them when last compared, by path + table, with their
    // identity then, kept beside the program (numbers only, no text of any library): a program
    // started later trusts an index only while its file still has that identity.
    std::map<QString, FileIdentity> matched;
    bool matchedRead = false;
    QString matchedPath() const { return home + QStringLiteral("fulltext.stamps"); }
    void readMatched()
    {
        matchedRead = true;
        matched.clear();
        QFile f(matchedPath());
        if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20))
            return;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> p = line.split('\t');
            if (p.size() != 6)
                continue;
            FileIdentity id;
            id.exists = true;
            id.device = p.at(2).toULongLong();
            id.inode = p.at(3).toULongLong();
            id.size = p.at(4).toLongLong();
            id.mtimeNs = p.at(5).toLongLong();
            matched[QString::fromUtf8(p.at(0)) + QLatin1Char('\n') + QString::fromUtf8(p.at(1))] = id;
        }
    }
    void noteMatched(const QString &key, const FileIdentity &id)
    {
        const auto old = matched.find(key);
        if (old != matched.end() && old->second == id)
            return;
        matched[key] = id;
        QSaveFile f(matchedPath());
        if (!f.open(QIODevice::WriteOnly))
            return; // a folder that cannot be written: the next start compares again
        for (const auto &m : matched) {
            const int cut = m.first.indexOf(QLatin1Char('\n'));
            f.write(m.first.left(cut).toUtf8() + '\t' + m.first.mid(cut + 1).toUtf8() + '\t'
                    + QByteArray::number(m.second.device) + '\t' + QByteArray::number(m.second.inode) + '\t'
                    + QByteArray::number(m.second.size) + '\t' + QByteArray::number(m.second.mtimeNs) + '\n');
        }
        f.commit();
    }

    Kept &of(const Source &s)
    {
        const QString home = Tmylib::getpath();
        if (home != this->home) {
            kept.clear();
            this->home = home;
            matchedRead = false;
        }
        Kept &k = kept[s.path + QLatin1Char('\n') + s.table];
        if (!k.file) {
            k.file = std::make_unique<Connection>();
            k.file->setFile(s.path, s.keyed ? Settings::libraryPassword() : QString(), s.keyed);
        }
        const QFileInfo info(s.path);
        const bool writable = info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
        if (!writable && !k.memory) {
            k.memory = std::make_unique<Connection>();
            k.memory->setMemory();
        } else if (writable && k.memory) {
            k.memory.reset();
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
        if (before == k.synced)
            continue;
        const QString key = s.path + QLatin1Char('\n') + s.table;
        if (!d->matchedRead)
            d->readMatched();
        if (!k.synced.identity.exists && !k.memory && before.writes == 0 && before.identity.exists) {
            const auto m = d->matched.find(key);
            if (m != d->matched.end() && m->second == before.identity) {
                k.synced = before; // unchanged since its index last matched it
                continue;
            }
        }
        bool done = false;
        try {
            done = syncTable(*k.file, k.index(), s.kind, s.table, s.label, progress, cancel);
        } catch (const DbError &e) {
            if (e.code() != SQLITE_CORRUPT)
                throw;
            // A damaged index is dropped and built afresh, never trusted.
            dropTables(handleOf(k.index()), s.table);
            done = syncTable(*k.file, k.index(), s.kind, s.table, s.label, progress, cancel);
        }
        if (!done)
            return false;
        // Our own index writes moved the file's identity; a write by anyone else since the
        // signatures were read leaves the stamp old, so the next search compares again.
        const State::Kept::Stamp after = State::Kept::now(s.path);
        k.synced = after.writes == before.writes ? after : State::Kept::Stamp();
        if (k.synced.identity.exists && !k.memory)
            d->noteMatched(key, after.identity);
    }
    return true;
}

bool Index::needsBuild()
{
    for (const Source &s : currentSources()) {
        State::Kept &k = d->of(s);
        try {
            sqlite3 *db = handleOf(k.index());
            if (!tableExists(db, sigTable(s.table)) || !tableExists(db, ftsTable(s.table)))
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
            const QString fts = ftsTable(s.table);
            const auto ids = [&](const QString &match) {
                QSet<qint64> out;
                if (match.isEmpty())
                    return out;
                Stmt st(db, QStringLiteral("select docid from ") + fts + QStringLiteral(" where ") + fts + QStringLiteral(" match ?"));
                st.bind(1, match);
                while (st.step())
                    out.insert(st.integer(0));
                return out;
            };
            const QSet<qint64> phrase = ids(r.parsed.phraseMatch);
            const QSet<qint64> near = ids(r.parsed.nearMatch);
            QSet<qint64> excluded;
            for (const QString &e : qAsConst(r.parsed.excluded))
                excluded += ids(e);
            Stmt st(db, QStringLiteral("select docid,matchinfo(") + fts + QStringLiteral(",'pcnalx') from ") + fts
                            + QStringLiteral(" where ") + fts + QStringLiteral(" match ?"));
            st.bind(1, r.parsed.match);
            QVector<Found> found;
            while (st.step()) {
                const qint64 id = st.integer(0);
                if (excluded.contains(id))
                    continue;
                const auto *m = static_cast<const quint32 *>(sqlite3_column_blob(st.get(), 1));
                const int bytes = sqlite3_column_bytes(st.get(), 1);
                if (!m || bytes < 12)
                    continue;
                const int p = int(m[0]), c = int(m[1]);
                if (bytes < int(sizeof(quint32)) * (3 + 2 * c + 3 * p * c))
                    continue;
                const double tier = phrase.contains(id) ? 2 : near.contains(id) ? 1 : 0;
                found.append({si, id, tier * 1000.0 + bm25(m, p, c)});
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
    std::stable_sort(r.found.begin(), r.found.end(), [](const Found &a, const Found &b) { return a.score > b.score; });
    if (r.found.size() > limit)
        r.found.resize(limit);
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
    for (int i = from; i < r.found.size() && i < from + count; ++i) {
        const Found &f = r.found.at(i);
        const Source &s = r.sources.at(f.source);
        State::Kept &k = d->of(s);
        Stmt st(handleOf(*k.file), rowSql(s.kind, s.table));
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
