#pragma once
#include "storage/fileidentity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <stdexcept>

struct sqlite3;

// An engine error, carrying the engine's own message and result code. what() puts a Chinese
// sentence before the engine's text for the codes a user meets (wrong key or not a database,
// missing file, read-only, disk full, locked).
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message, int code = 0)
        : std::runtime_error(userText(message, code).toStdString()), message_(message), code_(code)
    {
    }
    const QString &message() const { return message_; }
    int code() const { return code_; } // the engine's primary result code, 0 when not the engine's
    // The Chinese sentence for an engine result code; empty for codes without one.
    static QString explain(int code);
    static QString userText(const QString &message, int code);

private:
    QString message_;
    int code_;
};

// One database file. The handle is opened when the first statement needs it and kept until the
// file changes or disconnect() is called. Before the handle is used again the file is checked
// (fileIdentity): a file replaced or rewritten by someone else since is opened afresh, so no
// read or write goes to a deleted file. An encrypted library file is opened with its key and
// the pinned cipher settings; the user database without one. A missing file is an engine error,
// never silently created.
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Points at a file; keeps the open handle only when nothing changed.
    void setFile(const QString &path, const QString &key, bool keyed, bool create = false);
    // A private database in memory, gone with the handle: copies kept for speed. Its writes
    // change no file and are not counted by writeCount().
    void setMemory();
    bool isMemory() const { return memory_; }
    bool isKeyed() const { return keyed_; }
    const QString &file() const { return path_; }
    const QString &key() const { return key_; }
    bool isConnected() const { return db_ != nullptr; }
    void disconnect();
    sqlite3 *handle(); // throws DbError
    // After a statement of our own has run: the file as it is now is the one this handle has.
    void noteOwnChange();
    // Keeps the handle (and its deciphered pages) when another writer changed the file in place:
    // the engine drops what the write made stale itself. A file replaced (another inode) or
    // copied over (another cipher salt at its head) is still opened afresh.
    void keepOpenAcrossWrites() { keepAcrossWrites_ = true; }

    // The page-cipher settings every library file is written and read with (SQLCipher 3's
    // defaults). Issued on a keyed handle after the key; throws DbError when the engine is not
    // SQLCipher.
    static void pinCipherSettings(sqlite3 *db);
    // Drops the library keys derived so far, so that the next opening of each library derives its
    // key again as the first one after start does (benchmarks of a first query).
    static void forgetDerivedKeys();

    // How many statements that can change a database file have run in this program, through
    // any connection. Whatever was read from a file and kept is stale once this has moved.
    static quint64 writeCount();
    // The same count for the statements that ran on the file at `path` alone.
    static quint64 writeCount(const QString &path);
    static void noteWrite(const QString &path = QString());

private:
    QString path_;
    FileIdentity identity_;
    bool keepAcrossWrites_ = false;
    QByteArray head_; // the file's first bytes (the cipher salt) when opened
    QString key_;
    bool keyed_ = false;
    bool create_ = false;
    bool memory_ = false;
    sqlite3 *db_ = nullptr;
};

// What a reading kept in memory was read from: the file, its key and table, and at the time
// the file's identity and the program's write count. The reading still stands for the file
// while a stamp taken now is equal to it.
struct ReadStamp {
    QString path;
    QString key;
    QString table;
    FileIdentity identity;
    quint64 writes = 0;

    static ReadStamp now(const Connection &c, const QString &table);
    bool sameTable(const ReadStamp &o) const { return path == o.path && key == o.key && table == o.table; }
    bool operator==(const ReadStamp &o) const { return sameTable(o) && identity == o.identity && writes == o.writes; }
    bool operator!=(const ReadStamp &o) const { return !(*this == o); }
};

// The shared query of a data module: one statement at a time, values always bound.
// A read step gathers the whole result, so the engine's statement ends as soon as it has run.
class Query
{
public:
    explicit Query(Connection *conn = nullptr) : conn_(conn) {}
    void setConnection(Connection *conn) { close(); conn_ = conn; }
    Connection *connection() const { return conn_; }

    // Read step: runs a statement that returns rows and moves to the first one.
    void open(const QString &sql, const QVariantList &params = {});
    // Read step for large results: hands every row to `row` as it is read, keeping none (the
    // query is left closed). Values are those open() would give.
    void scan(const QString &sql, const QVariantList &params, const std::function<void(const QVector<QVariant> &)> &row);
    // Write step: runs a statement that returns no rows.
    void exec(const QString &sql, const QVariantList &params = {});
    void close();
    bool isOpen() const { return open_; }

    void first() { row_ = 0; }
    void next() { if (row_ < rows_.size()) ++row_; }
    bool eof() const { return row_ >= rows_.size(); }
    int recordCount() const { return rows_.size(); }

    // Fields of the current row by column name (case-insensitive); a missing column or a read
    // past the last row is an engine error.
    QVariant value(const QString &column) const;
    QString field(const QString &column) const;
    QByteArray blob(const QString &column) const;
    int columnIndex(const QString &column) const; // -1 when absent
    const QStringList &columns() const { return columns_; }
    // Fast access by index for loops over large results.
    const QVariant &at(int column) const { return rows_.at(row_).at(column); }

    qint64 lastInsertId() const { return lastInsertId_; }
    int changes() const { return changes_; }

private:
    void run(const QString &sql, const QVariantList &params, bool keepRows,
             const std::function<void(const QVector<QVariant> &)> *sink = nullptr);

    Connection *conn_;
    QStringList columns_;
    QVector<QVector<QVariant>> rows_;
    int row_ = 0;
    bool open_ = false;
    qint64 lastInsertId_ = 0;
    int changes_ = 0;
};

// Runs a script of several statements (no values) on a connection; throws DbError.
void execScript(Connection &conn, const QString &sql);

// Runs `select` on `from` and, for every row, `insert` on `to` with the row's values bound as
// the engine holds them: same types, same bytes (text that is not valid UTF-8 included), so a
// statement over the copy answers as it would over the original. Returns the rows copied;
// throws DbError.
qint64 copyRows(Connection &from, const QString &select, Connection &to, const QString &insert);
