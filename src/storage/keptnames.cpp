#include "storage/keptnames.h"
#include "storage/fileidentity.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace keptnames {

namespace {

struct Kept {
    QList<NameTable> tables; // the latest read first
    QVector<TableKey> pinned;
};

Kept &kept()
{
    static Kept k;
    return k;
}

// Tables kept for the pages besides the pinned ones.
constexpr int unpinnedTables = 2;

bool isPinned(const NameTable &t)
{
    return kept().pinned.contains(TableKey{t.stamp.path, t.stamp.table});
}

void trim()
{
    QList<NameTable> &tables = kept().tables;
    int unpinned = 0;
    for (int i = 0; i < tables.size();) {
        if (!isPinned(tables.at(i)) && ++unpinned > unpinnedTables) {
            tables.removeAt(i);
            continue;
        }
        ++i;
    }
}

// Reads rowid, funname and lb of every row. The engine may answer from an index on funname, in
// the order of the enciphered names: the rows are put back in rowid order, the order of a plain
// scan of the table. False when the table cannot be read that way (no lb column, no rowid ...).
struct Read {
    qint64 rowid;
    QString name; // as stored, then deciphered
    int lb;
};

// Deciphers every name; a large table is shared out between the processor's cores, each name
// deciphered on its own as always.
void decipherAll(QVector<Read> &read)
{
    Read *rows = read.data(); // detached here, before any thread starts
    const auto run = [rows](int from, int to) {
        for (int i = from; i < to; ++i)
            rows[i].name = Tmylib::myDecrypt(rows[i].name, 0);
    };
    const int n = read.size();
    const int cores = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    if (n < 20000 || cores < 2) {
        run(0, n);
        return;
    }
    std::vector<std::thread> threads;
    for (int c = 1; c < cores; ++c)
        threads.emplace_back(run, n * c / cores, n * (c + 1) / cores);
    run(0, n / cores);
    for (std::thread &t : threads)
        t.join();
}

bool fill(Connection &conn, const QString &table, Names how, NameTable &t)
{
    QVector<Read> read;
    QHash<QString, int> lbIndex;
    try {
        Query q(&conn);
        q.scan(QStringLiteral("select rowid,funname,lb from ") + table, {}, [&](const QVector<QVariant> &row) {
            int lb = -1;
            if (!row.at(2).isNull()) {
                const QString v = row.at(2).toString();
                auto it = lbIndex.constFind(v);
                if (it == lbIndex.constEnd()) {
                    it = lbIndex.insert(v, t.categories.size());
                    t.categories << v;
                }
                lb = it.value();
            }
            read.append({row.at(0).toLongLong(), row.at(1).toString(), lb});
        });
    } catch (const DbError &) {
        return false;
    }
    if (how == Names::Enciphered)
        decipherAll(read);
    if (!std::is_sorted(read.cbegin(), read.cend(), [](const Read &a, const Read &b) { return a.rowid < b.rowid; }))
        std::sort(read.begin(), read.end(), [](const Read &a, const Read &b) { return a.rowid < b.rowid; });
    qsizetype total = 0;
    for (const Read &r : qAsConst(read))
        total += r.name.size();
    if (total > std::numeric_limits<int>::max() / 2)
        return false;
    t.names.reserve(int(total));
    t.rows.reserve(read.size());
    for (const Read &r : qAsConst(read)) {
        NameTable::Row row;
        row.from = t.names.size();
        row.size = r.name.size();
        int b = 0, e = r.name.size();
        while (b < e && r.name.at(b).unicode() <= 0x20)
            ++b;
        while (e > b && r.name.at(e - 1).unicode() <= 0x20)
            --e;
        row.trimFrom = row.from + b;
        row.trimSize = e - b;
        row.lb = r.lb;
        t.names += r.name;
        t.rows.append(row);
    }
    t.upperNames = lexorin::asciiUpper(t.names);
    return true;
}

} // namespace

const NameTable *of(Connection &conn, const QString &table, Names names)
{
    const QString tab = lexorin::trimText(table);
    const ReadStamp now = ReadStamp::now(conn, tab);
    QList<NameTable> &tables = kept().tables;
    for (int i = 0; i < tables.size(); ++i) {
        const NameTable &t = tables.at(i);
        if (!t.stamp.sameTable(now))
            continue;
        if (t.stamp == now) {
            if (i > 0)
                tables.move(i, 0);
            return &tables.first();
        }
        tables.removeAt(i);
        break;
    }
    NameTable t;
    t.stamp = now;
    if (!fill(conn, tab, names, t))
        return nullptr;
    // A write while reading (another connection of ours) leaves a reading that may be stale.
    if (Connection::writeCount() != now.writes)
        t.stamp.writes = ~quint64(0);
    tables.prepend(std::move(t));
    trim();
    return &tables.first();
}

QVector<TableSource> stale(const QVector<TableSource> &list)
{
    QVector<TableSource> out;
    for (const TableSource &s : list) {
        Connection probe;
        probe.setFile(s.path, s.key, !s.key.isEmpty());
        const ReadStamp now = ReadStamp::now(probe, lexorin::trimText(s.table));
        if (!now.identity.exists)
            continue;
        bool fresh = false;
        for (const NameTable &t : qAsConst(kept().tables))
            fresh = fresh || t.stamp == now;
        if (!fresh)
            out.append(s);
    }
    return out;
}

std::vector<NameTable> read(const QVector<TableSource> &list)
{
    struct Job {
        TableSource source;
        NameTable read;
        bool ok = false;
    };
    std::vector<Job> jobs;
    for (const TableSource &s : list)
        jobs.push_back({s, {}, false});
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            Job &j = jobs[i];
            try {
                Connection conn;
                conn.setFile(j.source.path, j.source.key, !j.source.key.isEmpty());
                const ReadStamp now = ReadStamp::now(conn, lexorin::trimText(j.source.table));
                j.read.stamp = now;
                j.ok = now.identity.exists && fill(conn, now.table, j.source.names, j.read);
                if (Connection::writeCount() != now.writes)
                    j.read.stamp.writes = ~quint64(0);
            } catch (...) {
                j.ok = false; // of() reads it again and meets the error where it is handled
            }
        }
    };
    const size_t cores = std::min<size_t>(jobs.size(), std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::thread> threads;
    for (size_t c = 1; c < cores; ++c)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    std::vector<NameTable> out;
    for (Job &j : jobs)
        if (j.ok)
            out.push_back(std::move(j.read));
    return out;
}

void adopt(std::vector<NameTable> &&read)
{
    QList<NameTable> &tables = kept().tables;
    for (NameTable &t : read) {
        ReadStamp now = t.stamp;
        now.identity = fileIdentity(now.path);
        now.writes = Connection::writeCount();
        if (t.stamp != now)
            continue; // the file changed, or the program wrote, since it was read
        bool keptAlready = false;
        for (int i = 0; i < tables.size(); ++i) {
            if (!tables.at(i).stamp.sameTable(now))
                continue;
            keptAlready = tables.at(i).stamp == now;
            if (!keptAlready)
                tables.removeAt(i);
            break;
        }
        if (!keptAlready)
            tables.prepend(std::move(t));
    }
    trim();
}

void keep(const QVector<TableKey> &list)
{
    kept().pinned = list;
    trim();
}

void forget()
{
    kept().tables.clear();
}

} // namespace keptnames
