/*
 * Holds one process-wide in-memory copy of chosen columns of a table, and of() rebuilds it
 * whenever the source's ReadStamp or the column list differs from the kept one. A build fills
 * table d in a single transaction through copyRows, then takes the stamp again and discards the
 * copy if it moved. forget() empties the slot, so the next of() builds anew.
 */
#include "storage/keptcopy.h"

#include <memory>

namespace keptcopy {

namespace {

struct Kept {
    ReadStamp stamp;
    QStringList columns;
    std::unique_ptr<Connection> copy;
};

Kept &kept()
{
    static Kept k;
    return k;
}

QString quoted(const QString &name)
{
    // Embedded quotes are doubled: a"b becomes "a""b".
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

void forget()
{
    kept() = Kept();
}

Connection *of(Connection &source, const QString &table, const QStringList &columns)
{
    Kept &k = kept();
    const ReadStamp now = ReadStamp::now(source, table);
    if (k.copy && k.stamp == now && k.columns == columns)
        return k.copy.get();
    // The old copy is dropped before the build, so a failure below leaves nothing kept.
    forget();
    if (!now.identity.exists)
        return nullptr;

    // Column r is declared INTEGER PRIMARY KEY, so each source rowid becomes the copy's own rowid
    // and the rows keep rowid order.
    QStringList names{QStringLiteral("r INTEGER PRIMARY KEY")};
    QStringList read{QStringLiteral("rowid")};
    QStringList marks{QStringLiteral("?")};
    for (const QString &c : columns) {
        names << quoted(c); // no declared type: values are stored as they come
        read << quoted(c);
        marks << QStringLiteral("?");
    }
    auto copy = std::make_unique<Connection>();
    copy->setMemory();
    try {
        execScript(*copy, QStringLiteral("PRAGMA page_size=4096; CREATE TABLE d(") + names.join(QLatin1Char(','))
                              + QStringLiteral("); BEGIN;"));
        copyRows(source, QStringLiteral("select ") + read.join(QLatin1Char(',')) + QStringLiteral(" from ") + quoted(table),
                 *copy, QStringLiteral("insert into d values(") + marks.join(QLatin1Char(',')) + QStringLiteral(")"));
        execScript(*copy, QStringLiteral("COMMIT;"));
    } catch (const DbError &) {
        return nullptr;
    }
    // A file replaced or written while it was read leaves a copy of no one file.
    if (ReadStamp::now(source, table) != now)
        return nullptr;
    k.stamp = now;
    k.columns = columns;
    k.copy = std::move(copy);
    return k.copy.get();
}

} // namespace keptcopy
