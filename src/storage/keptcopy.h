#pragma once
#include "storage/db.h"

#include <QString>
#include <QStringList>

// Columns of one table copied into a private in-memory database, for searches that would
// otherwise read most pages of a library: in a library file with 1 KB pages a description shares
// its overflow page with the start of the example, so a LIKE over the file reads and deciphers
// nearly all of it. Over the copy the same statement reads no page of the file.
//
// The copy is table `d`: column `r` holds the rowid, the others keep their names, types and
// bytes, in rowid order. It is kept while the file keeps its identity and the program writes
// no database; only the copy asked for last is kept.
namespace keptcopy {

// The in-memory connection holding the copy of `columns` of `table` in the file `source` points
// at, made now when none is kept. Table and column names are the program's own. Null when the
// copy cannot be made or the file changed while it was made: the caller then reads the file.
Connection *of(Connection &source, const QString &table, const QStringList &columns);

// Drops the kept copy.
void forget();

} // namespace keptcopy
