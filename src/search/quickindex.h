#pragma once
#include "search/hit.h"
#include "search/quickmatch.h"
#include "storage/db.h"
#include "storage/fileidentity.h"
#include "storage/keptnames.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <map>
#include <memory>

// What quick find searches: the function names of every library in mytklib.ini, of every user
// library, and the titles of the code library's articles, each source one segment. A segment is
// never changed once made, so a search may run on another thread while the UI thread makes the
// next set; a segment is made again when its ReadStamp no longer equals one taken now.
namespace quick {

struct Segment {
    search::Hit::Kind kind = search::Hit::Library;
    QString label;          // shown beside every name: "Delphi函数库", "用户函数库：…", "代码库"
    QString library;        // Library: the base name of the file
    int userLibrary = 0;    // User: counted from 1
    QStringList scopeWords; // folded words a scope prefix may name it by
    ReadStamp stamp;

    struct Row {
        int from;      // the name is names.mid(from, size)
        int size;
        int category;  // index into categories, -1 for none
        quint32 mask;  // pinyinMask of the name
        qint64 id;     // Article: the id in mydoc
        quint64 keys;  // nameKeys of the name
    };
    QString names;  // shared with the kept names of the library
    QString folded; // names folded (quick::fold), same positions
    QVector<Row> rows;
    QStringList categories;

    // Rows by key, each list in row order: rows[start[k]] up to rows[start[k + 1]].
    struct Postings {
        QVector<int> start;
        QVector<int> rows;
        int size(int key) const { return start.isEmpty() ? 0 : start.at(key + 1) - start.at(key); }
        const int *of(int key) const { return rows.constData() + start.at(key); }
    };
    Postings holding; // the rows whose nameKeys hold the key
    Postings leading; // the rows whose leadKeys hold the key
    // Made once the rows are complete.
    void index();

    QStringView name(const Row &r) const { return QStringView(names).mid(r.from, r.size); }
    QStringView foldedName(const Row &r) const { return QStringView(folded).mid(r.from, r.size); }
    // The bytes held beside the shared names.
    qint64 heldBytes() const;
};
using SegmentPtr = std::shared_ptr<const Segment>;
using Segments = QVector<SegmentPtr>;

// The sources of the program folder (Tmylib::getpath()), read on the thread that owns this
// object. refresh() is cheap while nothing changed: a file status per source.
class Sources
{
public:
    Sources();
    ~Sources();
    Sources(const Sources &) = delete;
    Sources &operator=(const Sources &) = delete;

    // Every segment as the files are now, in order: the libraries as mytklib.ini lists them, the
    // user libraries, the articles. A source that cannot be read is left out.
    Segments refresh();
    // The same segments without their names (no row is read): what a scope prefix can name,
    // in the same order. A library that refresh() could not read is still among them.
    Segments heads();

    // Filling the caches off this thread: plan() takes here what refresh() would read (null when
    // all is current), prepare() reads it on any thread, adopt() keeps here what is still
    // current; the next refresh() finds it. A plan is a list of jobs, one a file's table (or the
    // articles): prepare() runs them several at once; work() takes jobs not yet taken until none
    // is left, so that threads started later (a query that cannot wait for a lowered-priority
    // fill) share what is left. adopt() only once finished().
    struct Prepared;
    std::shared_ptr<Prepared> plan();
    static void prepare(Prepared &p);
    static void work(Prepared &p);
    static bool finished(const Prepared &p);
    static int jobsLeft(const Prepared &p); // not yet taken
    static void stop(Prepared &p);          // no job is taken after this
    void adopt(Prepared &p);

private:
    void readLists(); // the catalogue and the user libraries' titles, when changed
    QVector<keptnames::TableSource> planTables();
    struct State;
    std::unique_ptr<State> d;
};

// One row of a result: the hit, what is shown of it, and the matched units of the name.
struct ResultRow {
    search::Hit hit;
    QString label;
    QString detail; // the unit or category, shown grey
    QVector<int> positions;
    Band band = NoMatch;
};

// What a search found: `total` names, the best `rows` (at most the limit asked) in order. The
// matched names are kept so that a longer query typed next looks at those only.
struct Result {
    QString query;
    int total = 0;
    QVector<ResultRow> rows;

    Segments segments;
    QString text;          // the query without its scope prefix, folded
    QVector<bool> inScope; // per segment
    QVector<quint64> matched; // segment << 32 | row of every match
    bool matchedKept = true;  // false when a query of one key left `matched` empty: its matches are
                              // the rows holding the key, and the shown rows came from the
                              // rows leading with it
};

// The scopes named in front of the query ("java:sb", "c,php:str") and the text after them. A
// prefix counts only when every name before the single ':' is a known scope; otherwise the whole
// query is the text (std::vector, TForm1::Create). inScope is empty when no prefix counted.
void parseQuery(const QString &query, const Segments &segments, QString &text, QVector<bool> &inScope);

// The words of ASCII letters and digits in a library's name, folded: "VC/C标准函数库" gives vc and
// c. A scope prefix may name a library by any of them.
QStringList asciiWords(const QString &name);

// What each kind of source is called in the result lists and by a scope prefix, the same in
// every search over them: a library by its file name, its display name and that name's ASCII
// words; a user library as "user", by its title and by its label; the code library as "code"
// and by its label.
QStringList libraryScopeWords(const QString &mdb, const QString &label);
QString userLibraryLabel(const QString &title);
QStringList userLibraryScopeWords(const QString &title);
extern const QString articlesLabel;
QStringList articlesScopeWords();

// Ranks every name of the segments for `query` and keeps the best `limit`. `previous`, when
// given, may narrow the names looked at (a result of the same segments for a shorter query).
Result search(const Segments &segments, const QString &query, int limit, const Result *previous = nullptr);

// About how many names search() ranks for the query (a name it only counts weighing a quarter):
// of those `previous` found when the query narrows it, otherwise of the names in scope.
int namesToLook(const Segments &segments, const QString &query, const Result *previous);

// From how many names on a search is shared between two threads (tests lower it).
extern int splitAt;

// The cap of rows a list shows.
constexpr int shownRows = 200;

} // namespace quick
