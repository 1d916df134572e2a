#include "storage/db.h"

#include <QDir>
#include <QHash>
#include <QMutex>

#include <QFile>
#include <QFileInfo>
#include <QFile>
#include <atomic>
#include <openssl/evp.h>
#include <sqlite3.h>

QString DbError::explain(int code)
{
    switch (code) {
    case SQLITE_NOTADB:
        return QStringLiteral("无法读取该数据库文件：它不是本软件的函数库文件，或者密码不对，或者文件已损坏。");
    case SQLITE_CORRUPT:
        return QStringLiteral("数据库文件已损坏。");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开数据库文件：文件不存在，或者没有访问权限。");
    case SQLITE_READONLY:
        return QStringLiteral("数据库文件是只读的，无法写入。");
    case SQLITE_PERM:
        return QStringLiteral("没有访问该数据库文件的权限。");
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满，无法写入数据库文件。");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("数据库文件正被占用（已锁定），请稍后再试。");
    case SQLITE_IOERR:
        return QStringLiteral("读写数据库文件时出错。");
    default:
        return QString();
    }
}

QString DbError::userText(const QString &message, int code)
{
    const QString sentence = explain(code);
    return sentence.isEmpty() ? message : sentence + QLatin1Char('\n') + message;
}

namespace {

// The first bytes of a file: an enciphered library's salt, the plain header otherwise.
QByteArray fileHead(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(16) : QByteArray();
}

[[noreturn]] void throwEngine(sqlite3 *db, const QString &suffix = QString())
{
    const int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    throw DbError(msg + suffix, code);
}

constexpr int kBusyTimeoutMs = 3000;

bool execOk(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The page key SQLCipher would derive from a library's password and the file's salt (its first 16
// bytes: PBKDF2-HMAC-SHA1, 64,000 rounds, 32 bytes), as a raw key "x'…'"; empty when the file
// cannot give a salt. Deriving is most of what opening a library costs, and the pages open one
// library after another, so each key is kept for the program's life. A file written anew has a
// new salt and so gets its own key.
QMutex derivedKeysLock;
QHash<QByteArray, QByteArray> derivedKeys;

QByteArray rawKeyFor(const QString &path, const QByteArray &password)
{
    constexpr int saltSize = 16;
    constexpr int keySize = 32;
    constexpr int rounds = 64000;
    const QByteArray salt = fileHead(path);
    if (salt.size() != saltSize)
        return QByteArray();
    const QByteArray id = salt + password;
    QMutexLocker locked(&derivedKeysLock);
    const auto it = derivedKeys.constFind(id);
    if (it != derivedKeys.constEnd())
        return *it;
    unsigned char out[keySize];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), password.size(), reinterpret_cast<const unsigned char *>(salt.constData()),
                               saltSize, rounds, keySize, out) != 1)
        return QByteArray();
    if (derivedKeys.size() >= 256) // files rewritten over and over: no more than a bounded few are kept
        derivedKeys.clear();
    const QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char *>(out), keySize).toHex() + "'";
    derivedKeys.insert(id, raw);
    return raw;
}

} // namespace

void Connection::forgetDerivedKeys()
{
    QMutexLocker locked(&derivedKeysLock);
    derivedKeys.clear();
}

void Connection::pinCipherSettings(sqlite3 *db)
{
    // Library files keep SQLCipher 3's format: 1024-byte pages, PBKDF2-HMAC-SHA1 with 64,000
    // iterations, HMAC-SHA1 per page. SQLCipher 4 defaults to other values and reads the old
    // format only when told so; SQLCipher 3 gets its own defaults spelt out.
    QByteArray version;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        version = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (version.isEmpty())
        throw DbError(QStringLiteral("the database engine is not SQLCipher: library files cannot be read"));
    const int major = version.left(version.indexOf('.')).toInt();
    const bool ok = major >= 4 ? execOk(db, "PRAGMA cipher_compatibility = 3")
                               : execOk(db, "PRAGMA cipher_page_size = 1024") && execOk(db, "PRAGMA kdf_iter = 64000");
    if (!ok)
        throwEngine(db);
}

static std::atomic<quint64> writes{0};

quint64 Connection::writeCount()
{
    return writes.load();
}

static QMutex pathWritesLock;
static QHash<QString, quint64> pathWrites;

quint64 Connection::writeCount(const QString &path)
{
    QMutexLocker lock(&pathWritesLock);
    return pathWrites.value(QDir::cleanPath(path));
}

void Connection::noteWrite(const QString &path)
{
    ++writes;
    if (!path.isEmpty()) {
        QMutexLocker lock(&pathWritesLock);
        ++pathWrites[QDir::cleanPath(path)];
    }
}

ReadStamp ReadStamp::now(const Connection &c, const QString &table)
{
    return {c.file(), c.key(), table, fileIdentity(c.file()), Connection::writeCount()};
}

Connection::~Connection()
{
    disconnect();
}

void Connection::setFile(const QString &path, const QString &key, bool keyed, bool create)
{
    if (!memory_ && path == path_ && key == key_ && keyed == keyed_ && create == create_)
        return;
    disconnect();
    path_ = path;
    key_ = key;
    keyed_ = keyed;
    create_ = create;
    memory_ = false;
}

void Connection::setMemory()
{
    if (memory_)
        return;
    disconnect();
    path_.clear();
    key_.clear();
    keyed_ = false;
    create_ = true;
    memory_ = true;
}

void Connection::disconnect()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    identity_ = FileIdentity();
}

void Connection::noteOwnChange()
{
    if (!db_ || memory_)
        return;
    // Our own writes change size and time; a different inode is somebody else's file and keeps
    // the old identity, so the next statement opens the new file.
    const FileIdentity now = fileIdentity(path_);
    if (!identity_.exists || (now.device == identity_.device && now.inode == identity_.inode))
        identity_ = now;
}

sqlite3 *Connection::handle()
{
    if (db_) {
        // The engine falls back to reading when the file was read-only at open time; once the
        // file can be written again, a fresh handle lets the next save through.
        const bool stuckReadOnly = !memory_ && sqlite3_db_readonly(db_, "main") == 1
                                   && QFileInfo(path_).isWritable();
        if (!stuckReadOnly && memory_)
            return db_;
        const FileIdentity now = fileIdentity(path_);
        if (!stuckReadOnly && now == identity_)
            return db_;
        if (!stuckReadOnly && keepAcrossWrites_ && now.exists && now.device == identity_.device
            && now.inode == identity_.inode && fileHead(path_) == head_) {
            identity_ = now;
            return db_;
        }
        disconnect();
    }
    if (memory_) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            struct Closer {
                sqlite3 *db;
                ~Closer() { sqlite3_close_v2(db); }
            } closer{db};
            throwEngine(db);
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        db_ = db;
        return db_;
    }
    if (path_.isEmpty())
        throw DbError(QStringLiteral("no database file"));
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (create_)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    const QByteArray file = QFileInfo(path_).absoluteFilePath().toUtf8();
    struct Closer {
        sqlite3 *db;
        ~Closer() { if (db) sqlite3_close_v2(db); }
    } closer{nullptr};
    // A handle on the file, afresh; the one before (if any) is closed.
    const auto open = [&] {
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
        const int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
        closer.db = db;
        if (rc != SQLITE_OK)
            throwEngine(db, QStringLiteral(": ") + path_);
        sqlite3_extended_result_codes(db, 0);
        // A second running program holding the file waits a little rather than failing at once.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
    };
    open();
    const QByteArray password = key_.toUtf8();
    const QByteArray raw = keyed_ && !create_ ? rawKeyFor(path_, password) : QByteArray();
    const auto prepare = [&](const QByteArray &key) {
        if (keyed_) {
            sqlite3_key(db, key.constData(), key.size());
            pinCipherSettings(db);
        }
        // Every click re-reads the library; a page cache that holds a whole library keeps the
        // repeated scans of the trees and searches from deciphering the same pages again.
        sqlite3_exec(db, "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
        // Touch the schema so a wrong key or a damaged file is reported here, with the engine's text.
        return execOk(db, "SELECT count(*) FROM sqlite_master");
    };
    if (!raw.isEmpty() && !prepare(raw)) {
        // The file changed under the salt read: open it again with the password itself.
        open();
        if (!prepare(password))
            throwEngine(db);
    } else if (raw.isEmpty() && !prepare(password)) {
        throwEngine(db);
    }
    closer.db = nullptr;
    db_ = db;
    identity_ = fileIdentity(path_);
    head_ = fileHead(path_);
    return db_;
}

void Query::close()
{
    columns_.clear();
    rows_.clear();
    row_ = 0;
    open_ = false;
}

void Query::open(const QString &sql, const QVariantList &params)
{
    close();
    run(sql, params, true);
    open_ = true;
}

void Query::scan(const QString &sql, const QVariantList &params,
                 const std::function<void(const QVector<QVariant> &)> &row)
{
    close();
    run(sql, params, true, &row);
    close();
}

void Query::exec(const QString &sql, const QVariantList &params)
{
    close();
    run(sql, params, false);
}

static void bindAll(sqlite3 *db, sqlite3_stmt *st, const QVariantList &params)
{
    const int n = sqlite3_bind_parameter_count(st);
    if (n != params.size())
        throw DbError(QStringLiteral("statement expects %1 values, %2 given").arg(n).arg(params.size()));
    for (int i = 0; i < n; ++i) {
        const QVariant &v = params.at(i);
        int rc;
        if (v.isNull()) {
            rc = sqlite3_bind_null(st, i + 1);
        } else if (v.userType() == QMetaType::QByteArray) {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob(st, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
        } else if (v.userType() == QMetaType::Int || v.userType() == QMetaType::LongLong
                   || v.userType() == QMetaType::UInt || v.userType() == QMetaType::Bool) {
            rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
        } else if (v.userType() == QMetaType::Double) {
            rc = sqlite3_bind_double(st, i + 1, v.toDouble());
        } else {
            const QString s = v.toString();
            rc = sqlite3_bind_text16(st, i + 1, s.utf16(), s.size() * 2, SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throwEngine(db);
    }
}

void Query::run(const QString &sql, const QVariantList &params, bool keepRows,
                const std::function<void(const QVector<QVariant> &)> *sink)
{
    if (!conn_)
        throw DbError(QStringLiteral("no database file"));
    sqlite3 *db = conn_->handle();
    struct OwnChange {
        Connection *conn;
        ~OwnChange() { conn->noteOwnChange(); }
    } ownChange{conn_};
    sqlite3_stmt *st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), text.size(), &st, nullptr) != SQLITE_OK)
        throwEngine(db);
    if (!st) // nothing but blanks or a comment
        return;
    struct Finalizer {
        sqlite3_stmt *st;
        ~Finalizer() { sqlite3_finalize(st); }
    } fin{st};
    // Counted before it runs: a write that fails half-way may still have changed the file.
    if (!conn_->isMemory() && !sqlite3_stmt_readonly(st))
        Connection::noteWrite(conn_->file());
    bindAll(db, st, params);

    const int ncol = sqlite3_column_count(st);
    if (keepRows) {
        for (int c = 0; c < ncol; ++c)
            columns_ << QString::fromUtf8(sqlite3_column_name(st, c));
    }
    int rc;
    QVector<QVariant> row(ncol);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!keepRows)
            continue;
        if (!sink)
            row = QVector<QVariant>(ncol);
        for (int c = 0; c < ncol; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                row[c] = QVariant(qlonglong(sqlite3_column_int64(st, c)));
                break;
            case SQLITE_FLOAT:
                row[c] = QVariant(sqlite3_column_double(st, c));
                break;
            case SQLITE_TEXT:
                row[c] = QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                                    sqlite3_column_bytes(st, c)));
                break;
            case SQLITE_BLOB: {
                const void *p = sqlite3_column_blob(st, c);
                row[c] = QVariant(QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(st, c)));
                break;
            }
            default:
                row[c] = QVariant();
            }
        }
        if (sink)
            (*sink)(row);
        else
            rows_.append(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throwEngine(db);
    lastInsertId_ = sqlite3_last_insert_rowid(db);
    changes_ = sqlite3_changes(db);
}

int Query::columnIndex(const QString &column) const
{
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant Query::value(const QString &column) const
{
    const int i = columnIndex(column);
    if (i < 0)
        throw DbError(QStringLiteral("no such column: ") + column);
    if (eof())
        throw DbError(QStringLiteral("no current row"));
    return rows_.at(row_).at(i);
}

QString Query::field(const QString &column) const
{
    const QVariant v = value(column);
    if (v.userType() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

QByteArray Query::blob(const QString &column) const
{
    const QVariant v = value(column);
    if (v.userType() == QMetaType::QString)
        return v.toString().toUtf8();
    return v.toByteArray();
}

void execScript(Connection &conn, const QString &sql)
{
    sqlite3 *db = conn.handle();
    if (!conn.isMemory())
        Connection::noteWrite(conn.file());
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    conn.noteOwnChange();
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        throw DbError(msg, rc & 0xff);
    }
}

qint64 copyRows(Connection &from, const QString &select, Connection &to, const QString &insert)
{
    sqlite3 *src = from.handle();
    sqlite3 *dst = to.handle();
    struct Statements {
        sqlite3_stmt *read = nullptr;
        sqlite3_stmt *write = nullptr;
        ~Statements()
        {
            sqlite3_finalize(read);
            sqlite3_finalize(write);
        }
    } st;
    const QByteArray readText = select.toUtf8();
    const QByteArray writeText = insert.toUtf8();
    if (sqlite3_prepare_v2(src, readText.constData(), readText.size(), &st.read, nullptr) != SQLITE_OK || !st.read)
        throwEngine(src);
    if (sqlite3_prepare_v2(dst, writeText.constData(), writeText.size(), &st.write, nullptr) != SQLITE_OK || !st.write)
        throwEngine(dst);
    const int ncol = sqlite3_column_count(st.read);
    if (sqlite3_bind_parameter_count(st.write) != ncol)
        throw DbError(QStringLiteral("statement expects %1 values, %2 given")
                          .arg(sqlite3_bind_parameter_count(st.write)).arg(ncol));
    if (!sqlite3_stmt_readonly(st.write) && !to.isMemory())
        Connection::noteWrite(to.file());
    qint64 rows = 0;
    int rc;
    while ((rc = sqlite3_step(st.read)) == SQLITE_ROW) {
        for (int c = 0; c < ncol; ++c)
            if (sqlite3_bind_value(st.write, c + 1, sqlite3_column_value(st.read, c)) != SQLITE_OK)
                throwEngine(dst);
        if (sqlite3_step(st.write) != SQLITE_DONE)
            throwEngine(dst);
        sqlite3_reset(st.write);
        ++rows;
    }
    if (rc != SQLITE_DONE)
        throwEngine(src);
    from.noteOwnChange();
    to.noteOwnChange();
    return rows;
}
