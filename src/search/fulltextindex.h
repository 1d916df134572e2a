#pragma once
#include "search/fulltextquery.h"
#include "search/hit.h"
#include "storage/db.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

// Full-text search over every library of mytklib.ini, every user library and the code library's
// articles. Each source keeps its index (SQLite FTS4 over our own tokens, see fulltexttokens.h)
// inside its own file, so an encrypted library's index is enciphered with it; a file that cannot
// be written gets its index in memory. Triggers in the file log every row any writer changes, so
// catching up costs what was written. An index made by other tokens, missing a part, counting
// other rows than its table or found damaged by the engine is dropped and built afresh.
namespace fulltext {

struct Source {
    search::Hit::Kind kind = search::Hit::Library;
    QString label; // shown beside every hit
    QString library;
    int userLibrary = 0;
    QString path;
    bool keyed = true;
    QString table;
    QStringList scopeWords; // folded names a scope prefix may use
};

// The sources of the program folder as the files are now.
QVector<Source> currentSources();

struct Found {
    int source = 0;
    qint64 id = 0;
    double score = 0;
};

struct Row {
    search::Hit hit;
    qint64 id = 0; // the row: Id in xefun/userfunN, id in mydoc
    QString label;
    QString snippet;             // plain text
    QVector<QPair<int, int>> marks; // highlighted ranges of the snippet (from, size)
};

struct Result {
    QString query;
    QVector<Source> sources;
    ParsedQuery parsed;
    QVector<Found> found; // best first
};

// Progress of an index being built: the source's label, rows done and in all.
using Progress = std::function<void(const QString &label, int done, int total)>;

// Owned and used by one thread at a time; it opens its own connections.
class Index
{
public:
    Index();
    ~Index();
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    // Brings the index of every source up to date; false when cancelled (what was indexed stays,
    // each batch committed with its signatures). Throws DbError.
    bool refresh(const Progress &progress = {}, const std::atomic<bool> *cancel = nullptr);
    // Whether some source has no index yet (a build that shows progress is due).
    bool needsBuild();
    // Ranks the hits of `query` (scope prefix included), at most `limit`; refreshes first unless
    // told the caller just did.
    Result search(const QString &query, int limit = 2000, bool refreshFirst = true);
    // The shown rows of found[from, from+count).
    QVector<Row> rows(const Result &r, int from, int count);

private:
    struct State;
    std::unique_ptr<State> d;
};

// Registers the compress/uncompress functions the index tables name on a handle.
void registerFunctions(Connection &conn);
// Builds the index of `table` in the file `conn` points at (the library tool ships it).
void buildInFile(Connection &conn, const QString &table);

} // namespace fulltext
