#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <stdexcept>

struct sqlite3;

// An engine error, carrying the engine's own message.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// One database file. The handle is opened when the first statement needs it and kept until the
// file changes or disconnect() is called. An encrypted library file is opened with its key; the
// user database without one. A missing file is an engine error, never silently created.
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Points at a file; keeps the open handle only when nothing changed.
    void setFile(const QString &path, const QString &key, bool keyed, bool create = false);
    const QString &file() const { return path_; }
    bool isConnected() const { return db_ != nullptr; }
    void disconnect();
    sqlite3 *handle(); // throws DbError

private:
    QString path_;
    QString key_;
    bool keyed_ = false;
    bool create_ = false;
    sqlite3 *db_ = nullptr;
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
    void run(const QString &sql, const QVariantList &params, bool keepRows);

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
