#pragma once
#include "storage/db.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>
#include <vector>

// The function names of library tables read once and kept: deciphered names and categories in
// row order. A kept table stands for its file while a ReadStamp taken now equals its own (same
// file identity, key, table, and no write by the program since). The pages keep the last two
// tables they read; tables named by keep() (quick find's every library) are kept besides.
namespace keptnames {

struct NameTable {
    ReadStamp stamp;

    struct Row {
        int from;     // the name is names.mid(from, size)
        int size;
        int trimFrom; // the trimmed name
        int trimSize;
        int lb;       // index into categories, -1 when NULL
    };
    QString names;      // every name, one after another
    QString upperNames; // the same with a..z as A..Z
    QVector<Row> rows;
    QStringList categories;

    QStringView name(const Row &r) const { return QStringView(names).mid(r.from, r.size); }
    QString trimmed(const Row &r) const { return names.mid(r.trimFrom, r.trimSize); }
};

enum class Names { Enciphered, Plain };

// The kept names of `table` in the file `conn` points at, read afresh when the file changed or
// the program wrote to a database since; null when the table cannot be read through rowid,
// funname and lb (the caller then reads as it always did). The pointer stands until the next
// call. Table names are the program's own.
const NameTable *of(Connection &conn, const QString &table, Names names = Names::Enciphered);

// A table to read: several are read at once, each through a connection of its own (opening a
// library file derives its key: the files are opened side by side).
struct TableSource {
    QString path;
    QString key; // empty for a file without a key
    QString table;
    Names names = Names::Enciphered;
};
// Reading in steps, so that the reading may run on other threads: the tables of the list not
// kept or no longer standing for their files (this thread); reading them, several at once, what
// cannot be read left out (any thread, touching nothing kept); keeping those that still stand
// for their files and are not kept already (this thread).
QVector<TableSource> stale(const QVector<TableSource> &tables);
std::vector<NameTable> read(const QVector<TableSource> &tables);
void adopt(std::vector<NameTable> &&tables);

// Tables (file path and table name) kept whatever else is read; the list replaces the last one.
struct TableKey {
    QString path;
    QString table;
    bool operator==(const TableKey &o) const { return path == o.path && table == o.table; }
};
void keep(const QVector<TableKey> &tables);

// Drops everything kept.
void forget();

} // namespace keptnames
