/*
 * Builds and searches an in-memory index of the names in every catalogued library, every user
 * library and the code library's articles. Sources reads the lists of sources. It plans which kept
 * name tables are stale and reads them on several threads through a Prepared job list (plan, then
 * work or prepare, then adopt). refresh() then turns the kept tables into Segments, reusing every
 * segment whose reading stamp and label are unchanged. Each Segment holds its names, their folded
 * text, one Row per name and two posting lists built by index(). search() reads an optional scope
 * prefix and ranks rows that lead with the first key before the rest, reusing the previous
 * Result's matches when the new pattern only narrows it.
 */
#include "search/quickindex.h"
#include "storage/catalogue.h"
#include "storage/datamodules.h"
#include "storage/keptnames.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace quick {

// Rows to look at from which search() shares its full scan between two threads.
int splitAt = 40000;

// An estimate of the memory a segment holds: UTF-16 text at 2 bytes per QChar of capacity, plus
// the rows, both posting lists and the category names; `names` is not counted.
qint64 Segment::heldBytes() const
{
    qint64 b = qint64(folded.capacity()) * 2 + qint64(rows.capacity()) * qint64(sizeof(Row));
    for (const Postings *p : {&holding, &leading})
        b += qint64(p->start.capacity() + p->rows.capacity()) * qint64(sizeof(int));
    for (const QString &c : categories)
        b += c.capacity() * 2;
    return b;
}

// Builds `holding` (from each row's keys) and `leading` (from leadKeys) with a counting sort, so
// the rows listed under each key stay in ascending order; rows and their names must be final
// before this runs.
void Segment::index()
{
    std::vector<quint64> lead(size_t(rows.size()));
    for (int i = 0; i < rows.size(); ++i)
        lead[size_t(i)] = leadKeys(name(rows.at(i)), foldedName(rows.at(i)));
    const auto fill = [&](Postings &p, const auto &keysOf) {
        // start[k+1] first counts the rows having key k; the running sum below turns start[k] into
        // the offset of key k's rows. Example: key 0 in 2 rows and key 1 in 3 gives counts
        // {0,2,3}, then {0,2,5}, and key 1's rows sit at 2..4.
        p.start.fill(0, keyCount + 1);
        for (int i = 0; i < rows.size(); ++i)
            for (quint64 k = keysOf(i); k; k &= k - 1)
                ++p.start[qCountTrailingZeroBits(k) + 1];
        for (int k = 0; k < keyCount; ++k)
            p.start[k + 1] += p.start[k];
        p.rows.resize(p.start.at(keyCount));
        // Write cursors, one per key, starting at each key's offset.
        QVector<int> at(p.start.mid(0, keyCount));
        int *out = p.rows.data();
        for (int i = 0; i < rows.size(); ++i)
            for (quint64 k = keysOf(i); k; k &= k - 1)
                out[at[qCountTrailingZeroBits(k)]++] = i;
    };
    fill(holding, [&](int i) { return rows.at(i).keys; });
    fill(leading, [&](int i) { return lead[size_t(i)]; });
}

// Runs of ASCII letters and digits, each folded; every other character ends a word and is dropped.
// Example: "Net Tools2" gives fold("Net") and fold("Tools2").
QStringList asciiWords(const QString &name)
{
    QStringList words;
    QString w;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            w += c;
            continue;
        }
        if (!w.isEmpty())
            words << fold(w);
        w.clear();
    }
    if (!w.isEmpty())
        words << fold(w);
    return words;
}

// The words a "word:" scope prefix may name to pick a library: its file name, its label and the
// ASCII words of the label, all folded as parseQuery folds the query.
QStringList libraryScopeWords(const QString &mdb, const QString &label)
{
    return QStringList{fold(mdb), fold(label)} + asciiWords(label);
}

QString userLibraryLabel(const QString &title)
{
    return QStringLiteral("用户函数库：") + title;
}

QStringList userLibraryScopeWords(const QString &title)
{
    return {QStringLiteral("user"), fold(title), fold(userLibraryLabel(title))};
}

const QString articlesLabel = QStringLiteral("代码库");

QStringList articlesScopeWords()
{
    return {QStringLiteral("code"), articlesLabel};
}

namespace {

// The row of the slice [from, from + size) of `names`; the pinyin mask and keys are read from the
// same slice of `folded`, so `folded` must line up index for index with `names`.
Segment::Row rowOf(const QString &names, const QString &folded, int from, int size, int category, qint64 id)
{
    const QStringView name = QStringView(names).mid(from, size);
    return {from, size, category, pinyinMask(name), id, nameKeys(name, QStringView(folded).mid(from, size))};
}

// A segment of kept names: the trimmed name of every row that has one.
std::shared_ptr<Segment> fromNames(const keptnames::NameTable &t)
{
    auto s = std::make_shared<Segment>();
    s->stamp = t.stamp;
    s->names = t.names;
    s->folded = fold(t.names);
    s->categories = t.categories;
    s->rows.reserve(t.rows.size());
    for (const keptnames::NameTable::Row &r : t.rows)
        if (r.trimSize > 0)
            s->rows.append(rowOf(s->names, s->folded, r.trimFrom, r.trimSize, r.lb, -1));
    s->index();
    return s;
}

// Compares segment pointers, not contents; refresh() hands out the same pointer while a source is
// unchanged.
bool sameSegments(const Segments &a, const Segments &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}

} // namespace

// `made` holds the segments of the last refresh(), keyed "L"+path, "U"+table or articlesKey.
// `prebuilt` holds those adopt() took from a fill, keyed by tableKey or articlesKey, until the
// next refresh().
struct Sources::State {
    QString home;
    FileIdentity catalogueId;
    QList<CatalogueEntry> catalogue;
    std::map<QString, std::unique_ptr<Connection>> libraries; // by file
    Connection user;
    std::map<QString, SegmentPtr> made; // by source
    std::map<QString, std::shared_ptr<Segment>> prebuilt; // made by prepare(), by source
    ReadStamp myfunStamp;
    QStringList userTitles;

    Connection &library(const QString &path)
    {
        std::unique_ptr<Connection> &c = libraries[path];
        if (!c)
            c = std::make_unique<Connection>();
        c->setFile(path, Settings::libraryPassword(), true);
        return *c;
    }
};

Sources::Sources() : d(std::make_unique<State>()) {}

Sources::~Sources()
{
    // Asks keptnames to keep no table any longer.
    keptnames::keep({});
}

// A change of home path drops every cached segment, connection and stamp, so nothing read under
// the old home is reused. The catalogue is read again only when its file identity changes, the
// user titles only when the myfun stamp does. On a database error the titles are cleared along
// with the stamp, so the next call reads them again.
void Sources::readLists()
{
    const QString home = Tmylib::getpath();
    if (home != d->home) {
        d->made.clear();
        d->libraries.clear();
        d->user.disconnect();
        d->catalogueId = FileIdentity();
        d->myfunStamp = ReadStamp();
        d->home = home;
    }
    const FileIdentity cat = fileIdentity(Catalogue::path());
    if (cat != d->catalogueId) {
        d->catalogue = cat.exists ? Catalogue::read() : QList<CatalogueEntry>();
        d->catalogueId = cat;
    }

    const QString userPath = Tdm::userPath();
    const bool userDb = fileIdentity(userPath).exists;
    if (userDb) {
        d->user.setFile(userPath, QString(), false);
        try {
            const ReadStamp libs = ReadStamp::now(d->user, QStringLiteral("myfun"));
            if (libs != d->myfunStamp) {
                d->userTitles.clear();
                Query q(&d->user);
                q.scan(QStringLiteral("select title from myfun order by rowid"), {},
                       [&](const QVector<QVariant> &row) { d->userTitles << row.at(0).toString(); });
                d->myfunStamp = libs;
            }
        } catch (const DbError &) {
            d->userTitles.clear();
            d->myfunStamp = ReadStamp();
        }
    } else {
        d->userTitles.clear();
    }
}

// One table source per table searched: `xefun` of each catalogued library with a plain name, read
// with the library password as enciphered names, and userfun1..N, one per user title, read plain
// without a password.
QVector<keptnames::TableSource> Sources::planTables()
{
    readLists();
    const QString userPath = Tdm::userPath();

    // Every table searched is kept, whatever the pages read besides: named before the first
    // one is read, so that reading one never drops another.
    const QString xefun = QStringLiteral("xefun");
    QVector<keptnames::TableKey> kept;
    for (const CatalogueEntry &e : qAsConst(d->catalogue)) {
        const QString mdb = lexorin::trimText(e.mdbname);
        if (Tsqdm::isPlainName(mdb))
            kept.append({Tsqdm::libraryPath(mdb), xefun});
    }
    for (int i = 0; i < d->userTitles.size(); ++i)
        kept.append({userPath, QStringLiteral("userfun") + QString::number(i + 1)});
    keptnames::keep(kept);
    QVector<keptnames::TableSource> sources;
    for (const keptnames::TableKey &k : qAsConst(kept))
        sources.append({k.path, k.path == userPath ? QString() : Settings::libraryPassword(), k.table,
                        k.path == userPath ? keptnames::Names::Plain : keptnames::Names::Enciphered});
    return sources;
}

namespace {

// Path and table joined by a newline, the key under which adopt() files a table's prebuilt
// segment.
QString tableKey(const ReadStamp &s)
{
    return s.path + QLatin1Char('\n') + s.table;
}

const QString articlesKey = QStringLiteral("C");

// The segment of the code library's articles as the user database holds them now; null when it
// has no code library.
std::shared_ptr<Segment> readArticles(Connection &user, const ReadStamp &now)
{
    auto s = std::make_shared<Segment>();
    s->kind = search::Hit::Article;
    s->label = articlesLabel;
    s->scopeWords = articlesScopeWords();
    s->stamp = now;
    try {
        QHash<QString, int> category;
        QStringList titles;
        Query q(&user);
        q.scan(QStringLiteral("select id,mtitle from mytree"), {}, [&](const QVector<QVariant> &row) {
            category.insert(row.at(0).toString(), titles.size());
            titles << lexorin::trimText(row.at(1).toString());
        });
        s->categories = titles;
        q.scan(QStringLiteral("select id,title,lb from mydoc order by id"), {}, [&](const QVector<QVariant> &row) {
            const QString title = lexorin::trimText(row.at(1).toString());
            if (title.isEmpty())
                return;
            const int from = s->names.size();
            s->names += title;
            // Mask and keys are left 0 here; the rows are made again by rowOf once `folded` covers
            // all the names.
            s->rows.append({from, title.size(), category.value(lexorin::trimText(row.at(2).toString()), -1), 0,
                            row.at(0).toLongLong(), 0});
        });
        s->names.squeeze();
        s->folded = fold(s->names);
        for (Segment::Row &x : s->rows)
            x = rowOf(s->names, s->folded, x.from, x.size, x.category, x.id);
        s->index();
    } catch (const DbError &) {
        return nullptr; // no code library in this user database
    }
    // The stamp is read again after reading, and a changed mydoc discards the segment, so no
    // segment is kept under a stamp its rows do not match.
    if (ReadStamp::now(user, QStringLiteral("mydoc")) != now)
        return nullptr;
    return s;
}

} // namespace

// `next` hands out job indexes, and each `done` slot is written only by the thread that took its
// index. `doneCount` counts finished jobs, and `stopped` makes workers stop taking new ones.
struct Sources::Prepared {
    QVector<keptnames::TableSource> toRead;
    QString userPath; // the articles to read too, when not empty

    struct Done {
        std::vector<keptnames::NameTable> table; // one, or none when unreadable
        std::shared_ptr<Segment> segment;        // of the table, or the articles
    };
    std::vector<Done> done; // by job: the tables of toRead, then the articles
    std::atomic<int> next{0};
    std::atomic<int> doneCount{0};
    std::atomic<bool> stopped{false};
    int jobs() const { return int(done.size()); }
};

// Null when no table is stale and the articles are current; otherwise one job per stale table,
// then one for the articles.
std::shared_ptr<Sources::Prepared> Sources::plan()
{
    auto p = std::make_shared<Prepared>();
    p->toRead = keptnames::stale(planTables());
    // The largest file first: the threads then end close together, the small files shared out
    // while the largest is read.
    QHash<QString, qint64> size;
    for (const keptnames::TableSource &t : qAsConst(p->toRead))
        if (!size.contains(t.path))
            size.insert(t.path, QFileInfo(t.path).size());
    // Stable, so tables of one file keep their order.
    std::stable_sort(p->toRead.begin(), p->toRead.end(),
                     [&](const keptnames::TableSource &a, const keptnames::TableSource &b) {
                         return size.value(a.path) > size.value(b.path);
                     });
    const QString userPath = Tdm::userPath();
    if (fileIdentity(userPath).exists) {
        Connection user;
        user.setFile(userPath, QString(), false);
        // Current when made before, or read by a fill whose segments refresh() has not taken yet.
        const ReadStamp now = ReadStamp::now(user, QStringLiteral("mydoc"));
        const auto made = d->made.find(articlesKey);
        const auto prebuilt = d->prebuilt.find(articlesKey);
        // The articles are read only when neither the last refresh() nor an adopted fill holds a
        // segment with mydoc's current stamp.
        if ((made == d->made.end() || made->second->stamp != now)
            && (prebuilt == d->prebuilt.end() || prebuilt->second->stamp != now))
            p->userPath = userPath;
    }
    if (p->toRead.isEmpty() && p->userPath.isEmpty())
        return nullptr;
    p->done.resize(size_t(p->toRead.size() + (p->userPath.isEmpty() ? 0 : 1)));
    return p;
}

void Sources::work(Prepared &p)
{
    // Each thread takes the next index until the jobs run out or stop() is called; `next` may
    // overshoot the job count, so jobsLeft() clamps it at 0.
    for (int i = p.next++; i < p.jobs() && !p.stopped.load(); i = p.next++) {
        Prepared::Done &out = p.done[size_t(i)];
        if (i < p.toRead.size()) {
            // Each file opened on this thread through a connection of its own: its key is derived
            // here, beside the other files' on the other threads.
            out.table = keptnames::read({p.toRead.at(i)});
            if (!out.table.empty())
                out.segment = fromNames(out.table.front());
        } else {
            try {
                Connection user;
                user.setFile(p.userPath, QString(), false);
                out.segment = readArticles(user, ReadStamp::now(user, QStringLiteral("mydoc")));
            } catch (const DbError &) {
                out.segment.reset(); // refresh() reads it and meets the error where it is handled
            }
        }
        // acq_rel here pairs with the acquire in finished(), so a thread that sees every job
        // counted also sees every slot written.
        p.doneCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

bool Sources::finished(const Prepared &p)
{
    return p.doneCount.load(std::memory_order_acquire) >= p.jobs();
}

int Sources::jobsLeft(const Prepared &p)
{
    return std::max(0, p.jobs() - p.next.load());
}

// Workers finish the job in hand, but doneCount then never reaches jobs(), so adopt() keeps
// nothing of this fill.
void Sources::stop(Prepared &p)
{
    p.stopped.store(true);
}

void Sources::prepare(Prepared &p)
{
    // Between 2 and 4 threads by hardware, but never more than the jobs. Example: 8 cores and 3
    // jobs give 3, the caller plus two; an unknown count (0) gives 2, and a single job runs on the
    // caller alone.
    const int threads = std::min(p.jobs(), int(std::max(2u, std::min(4u, std::thread::hardware_concurrency()))));
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i)
        others.emplace_back([&p] { work(p); });
    work(p);
    // Joined before returning, so `p` only needs to outlive the call.
    for (std::thread &t : others)
        t.join();
}

// Tables go to keptnames and segments to `prebuilt`; each slot is emptied so its memory goes as
// soon as nothing else holds it.
void Sources::adopt(Prepared &p)
{
    if (!finished(p))
        return; // stopped before its end: nothing of it is kept
    std::vector<keptnames::NameTable> tables;
    for (int i = 0; i < p.jobs(); ++i) {
        Prepared::Done &done = p.done[size_t(i)];
        if (!done.segment)
            continue;
        if (i < p.toRead.size()) {
            d->prebuilt[tableKey(done.segment->stamp)] = done.segment;
            for (keptnames::NameTable &t : done.table)
                tables.push_back(std::move(t));
        } else {
            d->prebuilt[articlesKey] = done.segment;
        }
        done = Prepared::Done();
    }
    keptnames::adopt(std::move(tables));
}

// Reads what is stale, then builds the segment list in catalogue order, then user libraries, then
// the articles. Segments whose stamp and label have not changed are the very same pointers as
// before, which lets narrows() reuse a previous result.
Segments Sources::refresh()
{
    // What is not current is read first, the files side by side.
    if (const std::shared_ptr<Prepared> p = plan()) {
        prepare(*p);
        adopt(*p);
    }
    const QString userPath = Tdm::userPath();
    const bool userDb = fileIdentity(userPath).exists;
    const QString xefun = QStringLiteral("xefun");
    // A segment made off this thread for the reading `stamp`, or null.
    const auto prebuilt = [&](const QString &key, const ReadStamp &stamp) {
        std::shared_ptr<Segment> s;
        const auto it = d->prebuilt.find(key);
        if (it != d->prebuilt.end() && it->second->stamp == stamp)
            s = it->second;
        return s;
    };

    Segments out;
    std::map<QString, SegmentPtr> made;
    // The segment of the kept names `t` under `key`: the one made before while its names and
    // label are the same, otherwise a new one that `describe` completes.
    const auto namesSegment = [&](const QString &key, const keptnames::NameTable &t, const QString &label,
                                  const std::function<void(Segment &)> &describe) {
        const auto old = d->made.find(key);
        SegmentPtr segment;
        // A label change alone gives a new segment, because the label and scope words are set on
        // the segment itself.
        if (old != d->made.end() && old->second->stamp == t.stamp && old->second->label == label) {
            segment = old->second;
        } else {
            std::shared_ptr<Segment> s = prebuilt(tableKey(t.stamp), t.stamp);
            if (s)
                s->names = t.names; // the same text: share the kept one
            else
                s = fromNames(t);
            s->label = label;
            describe(*s);
            segment = s;
        }
        made[key] = segment;
        out << segment;
    };
    for (const CatalogueEntry &e : qAsConst(d->catalogue)) {
        const QString mdb = lexorin::trimText(e.mdbname);
        if (!Tsqdm::isPlainName(mdb))
            continue;
        const QString path = Tsqdm::libraryPath(mdb);
        const QString key = QStringLiteral("L") + path;
        // A library whose table keptnames cannot give, or whose file is gone, is left out of the
        // list.
        if (made.count(key) || !fileIdentity(path).exists)
            continue; // a file catalogued twice is searched once
        const keptnames::NameTable *t = keptnames::of(d->library(path), xefun);
        if (!t)
            continue;
        const QString label = lexorin::trimText(e.kmname);
        namesSegment(key, *t, label, [&](Segment &s) {
            s.kind = search::Hit::Library;
            s.library = mdb;
            s.scopeWords = libraryScopeWords(mdb, label);
        });
    }

    if (userDb) {
        for (int i = 0; i < d->userTitles.size(); ++i) {
            const QString table = QStringLiteral("userfun") + QString::number(i + 1);
            const QString key = QStringLiteral("U") + table;
            const keptnames::NameTable *t = keptnames::of(d->user, table, keptnames::Names::Plain);
            if (!t)
                continue;
            const QString title = lexorin::trimText(d->userTitles.at(i));
            namesSegment(key, *t, userLibraryLabel(title), [&](Segment &s) {
                s.kind = search::Hit::User;
                // The library's 1-based place in the user titles, the same number as in its table
                // name.
                s.userLibrary = i + 1;
                s.scopeWords = userLibraryScopeWords(title);
            });
        }

        const ReadStamp now = ReadStamp::now(d->user, QStringLiteral("mydoc"));
        const auto old = d->made.find(articlesKey);
        std::shared_ptr<const Segment> segment;
        if (old != d->made.end() && old->second->stamp == now)
            segment = old->second;
        else if (!(segment = prebuilt(articlesKey, now)))
            segment = readArticles(d->user, now);
        // Articles whose reading failed or whose mydoc changed while read are left out of this
        // list, and are tried again next refresh().
        if (segment) {
            made[articlesKey] = segment;
            out << segment;
        }
    }
    // Replacing `made` drops the segments of sources gone from the lists; clearing `prebuilt`
    // keeps a fill's segments from being used under a later stamp.
    d->made = std::move(made);
    d->prebuilt.clear();
    // What was read is kept; the files' handles and their page caches are not needed until a
    // file changes.
    for (auto &c : d->libraries)
        c.second->disconnect();
    d->user.disconnect();
    return out;
}

// Segments with a label and scope words but no rows, one per source that exists, deduplicated by
// path as in refresh(). No table is read, so a source listed here may be missing from refresh()'s
// list.
Segments Sources::heads()
{
    readLists();
    Segments out;
    QSet<QString> paths;
    for (const CatalogueEntry &e : qAsConst(d->catalogue)) {
        const QString mdb = lexorin::trimText(e.mdbname);
        if (!Tsqdm::isPlainName(mdb))
            continue;
        const QString path = Tsqdm::libraryPath(mdb);
        if (paths.contains(path) || !fileIdentity(path).exists)
            continue;
        paths.insert(path);
        auto s = std::make_shared<Segment>();
        s->kind = search::Hit::Library;
        s->library = mdb;
        s->label = lexorin::trimText(e.kmname);
        s->scopeWords = libraryScopeWords(mdb, s->label);
        out << s;
    }
    if (fileIdentity(Tdm::userPath()).exists) {
        for (int i = 0; i < d->userTitles.size(); ++i) {
            auto s = std::make_shared<Segment>();
            const QString title = lexorin::trimText(d->userTitles.at(i));
            s->kind = search::Hit::User;
            s->userLibrary = i + 1;
            s->label = userLibraryLabel(title);
            s->scopeWords = userLibraryScopeWords(title);
            out << s;
        }
        auto s = std::make_shared<Segment>();
        s->kind = search::Hit::Article;
        s->label = articlesLabel;
        s->scopeWords = articlesScopeWords();
        out << s;
    }
    d->user.disconnect();
    return out;
}

// Reads "scope:text", with scope words separated by commas and unioned. Example: "net,user: foo"
// marks every segment whose scope words hold fold("net") or "user" and leaves "foo". With no
// colon, a leading colon, "::", an empty word or an unknown word, the whole trimmed query is the
// text and `inScope` stays empty, meaning every segment.
void parseQuery(const QString &query, const Segments &segments, QString &text, QVector<bool> &inScope)
{
    text = lexorin::trimText(query);
    inScope.clear();
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || (colon + 1 < text.size() && text.at(colon + 1) == QLatin1Char(':')))
        return;
    QVector<bool> scope(segments.size(), false);
    for (const QString &part : text.left(colon).split(QLatin1Char(','))) {
        const QString word = fold(lexorin::trimText(part));
        if (word.isEmpty())
            return;
        bool known = false;
        for (int i = 0; i < segments.size(); ++i)
            if (segments.at(i)->scopeWords.contains(word)) {
                scope[i] = true;
                known = true;
            }
        if (!known)
            return;
    }
    text = lexorin::trimText(text.mid(colon + 1));
    inScope = scope;
}

// Whether a query of this scope and pattern finds only names that `previous` found and kept.
static bool narrows(const Result *previous, const Segments &segments, const QVector<bool> &inScope, const Pattern &p)
{
    // Reuse needs matches the previous search kept, the same segment pointers, the same scope and
    // a pattern that narrows the previous text.
    return previous && previous->matchedKept && sameSegments(previous->segments, segments)
           && previous->inScope == inScope && p.narrows(Pattern(previous->text));
}

namespace {

// The rows a search looks at in one segment: `count` rows listed at `rows`, or the rows from 0
// when `rows` is null.
struct Span {
    int segment;
    const int *rows;
    int count;
};

// -1 for an empty text; callers treat any negative key as no key.
int keyOfText(const Pattern &p)
{
    return p.isEmpty() ? -1 : keyOf(p.text().at(0));
}

// Every row in scope that may match: when the text starts with a key, the rows holding it.
std::vector<Span> spansOf(const Segments &segments, const QVector<bool> &inScope, int key)
{
    std::vector<Span> spans;
    for (int si = 0; si < segments.size(); ++si) {
        // An empty `inScope` means every segment.
        if (!inScope.isEmpty() && !inScope.at(si))
            continue;
        const Segment &s = *segments.at(si);
        if (key >= 0)
            spans.push_back({si, s.holding.of(key), s.holding.size(key)});
        else
            spans.push_back({si, nullptr, s.rows.size()});
    }
    return spans;
}

// A query of one key ranks the rows leading with it (Exact and Prefix) before every other row;
// when those fill the list, the others are only counted.
bool oneKey(const Pattern &p, int key)
{
    return key >= 0 && p.text().size() == 1;
}

} // namespace

// Follows search()'s paths to estimate how many names it looks at: the previous matches when
// narrowed, otherwise the rows of the spans. Example: with `leading` 120 at or above shownRows, a
// two-key text over 40000 rows gives 120 + 40000/4 = 10120, while a one-key text not narrowed
// gives 120.
int namesToLook(const Segments &segments, const QString &query, const Result *previous)
{
    QString text;
    QVector<bool> inScope;
    parseQuery(query, segments, text, inScope);
    const Pattern p(text);
    const bool narrowed = narrows(previous, segments, inScope, p);
    const int key = keyOfText(p);
    int leading = 0, n = narrowed ? previous->matched.size() : 0;
    for (const Span &s : spansOf(segments, inScope, key)) {
        n += narrowed ? 0 : s.count;
        leading += key >= 0 ? segments.at(s.segment)->leading.size(key) : 0;
    }
    // Counting a name without ranking it costs about a quarter of ranking it.
    if (key >= 0 && leading >= shownRows)
        return oneKey(p, key) && !narrowed ? leading : leading + n / 4;
    return n;
}

// Ranks the best `limit` rows and sets `total` and, except on the one-key shortcut, `matched`. An
// empty text with no scope gives an empty result.
Result search(const Segments &segments, const QString &query, int limit, const Result *previous)
{
    Result r;
    r.query = query;
    r.segments = segments;
    QString text;
    parseQuery(query, segments, text, r.inScope);
    const Pattern p(text);
    r.text = p.text();
    if (p.isEmpty() && r.inScope.isEmpty())
        return r;

    struct Found {
        quint64 key;
        quint64 at;
        // Ties on score fall back to `at`, segment then row, so equal scores keep index order.
        bool operator<(const Found &o) const { return key != o.key ? key < o.key : at < o.at; }
    };
    std::vector<Found> found;
    // The best `limit` of `found` become the rows shown.
    const auto rank = [&] {
        // A negative limit ranks nothing.
        const size_t keep = std::min(found.size(), size_t(std::max(limit, 0)));
        std::partial_sort(found.begin(), found.begin() + keep, found.end());
        r.rows.reserve(int(keep));
        Score s;
        for (size_t i = 0; i < keep; ++i) {
            const Segment &seg = *segments.at(int(found[i].at >> 32));
            const Segment::Row &x = seg.rows.at(int(found[i].at & 0xFFFFFFFFu));
            ResultRow row;
            // Matched again, this time to get the positions shown, only for the rows kept.
            p.match(seg.name(x), seg.foldedName(x), x.mask, s, &row.positions);
            row.band = s.band;
            row.label = seg.label;
            row.detail = x.category >= 0 && x.category < seg.categories.size() ? seg.categories.at(x.category) : QString();
            row.hit.kind = seg.kind;
            row.hit.library = seg.library;
            row.hit.userLibrary = seg.userLibrary;
            row.hit.article = x.id;
            row.hit.name = seg.name(x).toString();
            r.rows.append(row);
        }
    };

    const bool narrowed = narrows(previous, segments, r.inScope, p);
    const int key = keyOfText(p);
    const std::vector<Span> spans = narrowed ? std::vector<Span>() : spansOf(segments, r.inScope, key);
    // Only rows leading with the first key rank in the Exact and Prefix bands, before every other
    // row. When those fill the list, the other rows are only counted (and kept for the next
    // query) without being ranked; a query of one key needs not even that: its matches are the
    // rows holding the key.
    if (key >= 0 && limit > 0) {
        Score s;
        for (int si = 0; si < segments.size(); ++si) {
            if (!r.inScope.isEmpty() && !r.inScope.at(si))
                continue;
            const Segment &seg = *segments.at(si);
            const int *rows = seg.leading.of(key);
            for (int i = 0, n = seg.leading.size(key); i < n; ++i) {
                const Segment::Row &x = seg.rows.at(rows[i]);
                // Without pinyin, only a name starting with the text is Exact or Prefix.
                if (!p.mayUsePinyin(x.mask) && !seg.foldedName(x).startsWith(p.text()))
                    continue;
                if (p.match(seg.name(x), seg.foldedName(x), x.mask, s) && s.band <= Prefix)
                    found.push_back({sortKey(s), (quint64(si) << 32) | quint64(rows[i])});
            }
        }
        // Only when the Exact and Prefix rows alone fill the list can every other row go unranked.
        if (found.size() >= size_t(limit)) {
            if (!narrowed && oneKey(p, key)) {
                for (const Span &span : spans)
                    r.total += span.count;
                // `matched` is not filled here, so a following query cannot narrow from this
                // result.
                r.matchedKept = false;
            } else {
                const auto look = [&](int si, int row) {
                    const Segment &seg = *segments.at(si);
                    const Segment::Row &x = seg.rows.at(row);
                    if (p.mayMatch(x.keys, x.mask) && p.matches(seg.name(x), seg.foldedName(x), x.mask))
                        r.matched.append((quint64(si) << 32) | quint64(row));
                };
                // Sized for the worst case, every row looked at matching.
                r.matched.reserve(narrowed ? previous->matched.size() : [&] {
                    int n = 0;
                    for (const Span &span : spans)
                        n += span.count;
                    return n;
                }());
                if (narrowed)
                    for (const quint64 at : previous->matched)
                        look(int(at >> 32), int(at & 0xFFFFFFFFu));
                else
                    for (const Span &span : spans)
                        for (int i = 0; i < span.count; ++i)
                            look(span.segment, span.rows ? span.rows[i] : i);
                r.total = r.matched.size();
            }
            rank();
            return r;
        }
        // Too few Exact and Prefix rows: the full scan below finds them again with every other
        // row.
        found.clear();
    }

    // The rows looked at: those the shorter query found, or the spans. A long list is shared
    // between two threads, each keeping its half in order.
    qint64 count = 0;
    if (narrowed)
        count = previous->matched.size();
    else
        for (const Span &span : spans)
            count += span.count;
    // Looks at positions [from, to) of the rows counted above, running across the spans as one
    // sequence. Example: spans of 30000 and 20000 rows with from 25000 and to 50000 look at rows
    // 25000..29999 of the first span and 0..19999 of the second.
    const auto scan = [&](qint64 from, qint64 to, std::vector<Found> &out) {
        Score s;
        const auto look = [&](int si, int row) {
            const Segment &seg = *segments.at(si);
            const Segment::Row &x = seg.rows.at(row);
            if (p.mayMatch(x.keys, x.mask) && p.match(seg.name(x), seg.foldedName(x), x.mask, s))
                out.push_back({sortKey(s), (quint64(si) << 32) | quint64(row)});
        };
        if (narrowed) {
            for (qint64 i = from; i < to; ++i) {
                const quint64 at = previous->matched.at(int(i));
                look(int(at >> 32), int(at & 0xFFFFFFFFu));
            }
            return;
        }
        qint64 base = 0;
        for (const Span &span : spans) {
            if (base >= to)
                break;
            const qint64 end = std::min<qint64>(to - base, span.count);
            for (qint64 i = std::max<qint64>(from - base, 0); i < end; ++i)
                look(span.segment, span.rows ? span.rows[i] : int(i));
            base += span.count;
        }
    };
    // Each half goes to its own vector, and the second is appended after the first, so `found`
    // keeps the order of a single scan. Example: 50000 rows give 0..24999 here and 25000..49999 on
    // the other thread.
    if (count >= splitAt && std::thread::hardware_concurrency() >= 2) {
        std::vector<Found> second;
        std::thread half([&] { scan(count / 2, count, second); });
        scan(0, count / 2, found);
        half.join();
        found.insert(found.end(), second.begin(), second.end());
    } else {
        scan(0, count, found);
    }
    // Every match is kept in scan order, so a longer query can narrow from it.
    r.total = int(found.size());
    r.matched.reserve(int(found.size()));
    for (const Found &f : found)
        r.matched.append(f.at);
    rank();
    return r;
}

} // namespace quick
