// Quick find over the four libraries built from data/, a user library and the code library:
// the ranking, scope prefixes, pinyin, refreshing, and the box with its list.
#include "codefixture.h"
#include "platform/msg.h"
#include "search/quickfind.h"
#include "search/quickindex.h"
#include "search/quickmatch.h"
#include "storage/datamodules.h"
#include "storage/keptnames.h"
#include "util/settings.h"
#include "tools/libsource.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <thread>

// Tests quick find over a CodeFolder with four libraries, user functions and code articles;
// refreshedAfterWrites and filledOffThread add articles that later tests also see.
class TestQuickFind : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void ranking_data();
    void ranking();
    void scopeNeedsOneColon_data();
    void scopeNeedsOneColon();
    void positions_data();
    void positions();
    void narrowedEqualsFresh();
    void indexedEqualsEveryName_data();
    void indexedEqualsEveryName();
    void refreshedAfterWrites();
    void searchedTablesStayKept();
    void filledOffThread();
    void queryDuringFill_data();
    void queryDuringFill();
    void boxKeysAndOpen();
    void workerDropsOlderQueries();
    void clearButton();

private:
    // Formats the first n rows as "label|name", or fewer if the result has fewer rows.
    static QStringList firstHits(const quick::Result &r, int n);
    std::unique_ptr<CodeFolder> folder;
    std::unique_ptr<quick::Sources> sources;
    // Kept so that refreshedAfterWrites can put the full catalogue back after trimming it.
    QString catalogue;
};

void TestQuickFind::initTestCase()
{
    // Registered so that QSignalSpy can store the search::Hit argument of openHit.
    qRegisterMetaType<search::Hit>();
    folder = std::make_unique<CodeFolder>();
    // The catalogue lists these in array order, Item1 to Item4, and that order breaks ties between
    // equal names.
    const struct {
        const char *mdb;
        const char *kmname;
    } libs[] = {{"funlib", "Delphi函数库"}, {"clib", "VC/C标准函数库"}, {"javalib", "Java函数库"}, {"phplib", "PHP函数库"}};
    int item = 0;
    for (const auto &l : libs) {
        LibContent content;
        QString error;
        QVERIFY2(loadLibrarySource(qEnvironmentVariable("LEXORIN_SOURCE_DIR") + QStringLiteral("/data/") + QLatin1String(l.mdb),
                                   content, error),
                 qPrintable(error));
        folder->addLibrary(QLatin1String(l.mdb), content);
        catalogue += QStringLiteral("[Item%1]\nkmname=%2\nmdbname=%3\n").arg(++item).arg(QString::fromUtf8(l.kmname), QLatin1String(l.mdb));
    }
    folder->writeCatalogue(catalogue);
    // Includes names with double colons and a Chinese name, for the scope and pinyin rows.
    for (const char *name : {"std::vector", "TForm1::Create", "取字符串长度", "MyIntToStr"})
        folder->q.exec(QStringLiteral("insert into userfun1(funname,lb) values(?,'工具')"), {QString::fromUtf8(name)});
    // A category with four articles; 重 and 长 each have two readings, for the polyphone rows.
    const int cat = folder->category(QStringLiteral("笔记"), 0);
    for (const char *title : {"字符串处理", "重复执行的任务", "长度计算", "Java字符串技巧"})
        folder->article(QString::fromUtf8(title), cat);
    sources = std::make_unique<quick::Sources>();
}

void TestQuickFind::cleanupTestCase()
{
    // Sources is dropped before the folder it reads.
    sources.reset();
    folder.reset();
}

QStringList TestQuickFind::firstHits(const quick::Result &r, int n)
{
    QStringList out;
    for (int i = 0; i < qMin(n, r.rows.size()); ++i)
        out << r.rows.at(i).label + QLatin1Char('|') + r.rows.at(i).hit.name;
    return out;
}

void TestQuickFind::ranking_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("first"); // the first hits in order, "library|name"

    const QString d = QStringLiteral("Delphi函数库|"), c = QStringLiteral("VC/C标准函数库|"),
                  j = QStringLiteral("Java函数库|"), p = QStringLiteral("PHP函数库|"),
                  u = QStringLiteral("用户函数库：Delphi函数|"), a = QStringLiteral("代码库|");
    // Equal names keep the order of mytklib.ini.
    QTest::newRow("exact, any case, library order") << "strlen" << QStringList{d + "StrLen", c + "strlen", p + "strlen"};
    // UIntToStr only matches IntToStr from a word start after its U, so the exact name ranks
    // first.
    QTest::newRow("exact before word start") << "IntToStr" << QStringList{d + "IntToStr", d + "UIntToStr"};
    QTest::newRow("case ignored") << "INTTOSTR" << QStringList{d + "IntToStr", d + "UIntToStr"};
    // Among prefix matches the shorter name ranks first: StrToInt (8 characters), StrToInt64 (10),
    // StrToIntDef (11).
    QTest::newRow("prefix, shorter first") << "strtoint" << QStringList{d + "StrToInt", d + "StrToInt64", d + "StrToIntDef"};
    // humps: more consecutive matched characters first ("It" of ListIterator), then the earlier match
    QTest::newRow("camel humps") << "its" << QStringList{j + "ListIterator.set", d + "IntToStr", j + "Integer.toString"};
    QTest::newRow("humps across a dot") << "sbr" << QStringList{d + "TStrings.LineBreak", j + "StringBuilder.reverse", j + "StringBuilder.replace"};
    QTest::newRow("word after underscore") << "casecmp" << QStringList{c + "strcasecmp", p + "strcasecmp", c + "strncasecmp"};
    QTest::newRow("word start before substring") << "case" << QStringList{d + "UpCase", d + "UpperCase", d + "LowerCase"};
    QTest::newRow("all small: substring, row order") << "cmp" << QStringList{c + "strcmp", c + "memcmp"};
    QTest::newRow("subsequence") << "stcpy" << QStringList{c + "strcpy", c + "stpcpy"};
    // The java scope narrows the search to the Java library only.
    QTest::newRow("scope") << "java:sb" << QStringList{j + "String.isBlank", j + "String.getBytes"};
    QTest::newRow("scope by library name") << "php函数库:strrev" << QStringList{p + "strrev"};
    // Scopes separated by a comma search both libraries, which keep catalogue order.
    QTest::newRow("two scopes") << "c,php:strlen" << QStringList{c + "strlen", p + "strlen"};
    QTest::newRow("scope of a token") << "delphi:inttostr" << QStringList{d + "IntToStr"};
    QTest::newRow("user scope") << "user:vec" << QStringList{u + "std::vector"};
    // The double colon is part of the text, not a scope, and still finds the user function.
    QTest::newRow("double colon is no scope") << "std::vector" << QStringList{u + "std::vector"};
    QTest::newRow("class and method") << "TForm1::Create" << QStringList{u + "TForm1::Create"};
    QTest::newRow("unknown scope is text") << "Exception.Create" << QStringList{d + "Exception.Create", d + "Exception.CreateFmt"};
    QTest::newRow("Chinese substring") << "字符串" << QStringList{a + "字符串处理", u + "取字符串长度", a + "Java字符串技巧"};
    // Pinyin initials give the same three hits in the same order as the Chinese substring above.
    QTest::newRow("pinyin initials") << "zfc" << QStringList{a + "字符串处理", u + "取字符串长度", a + "Java字符串技巧"};
    QTest::newRow("full pinyin") << "zifuchuan" << QStringList{a + "字符串处理"};
    QTest::newRow("initials and syllables mixed") << "zfchuanc" << QStringList{a + "字符串处理"};
    QTest::newRow("letters then pinyin") << "javazfc" << QStringList{a + "Java字符串技巧"};
    // Both readings of a polyphone match the same title.
    QTest::newRow("polyphone chong") << "chongfu" << QStringList{a + "重复执行的任务"};
    QTest::newRow("polyphone zhong") << "zhongfu" << QStringList{a + "重复执行的任务"};
    QTest::newRow("polyphone chang") << "changdu" << QStringList{a + "长度计算"};
    QTest::newRow("polyphone zhang") << "zhangdujs" << QStringList{a + "长度计算"};
    // Initials work inside the code scope too: cd matches the two characters of a title.
    QTest::newRow("code scope") << "code:cd" << QStringList{a + "长度计算"};
    QTest::newRow("nothing") << "qqqzzzxxx" << QStringList{};
}

void TestQuickFind::ranking()
{
    QFETCH(QString, query);
    QFETCH(QStringList, first);
    const quick::Result r = quick::search(sources->refresh(), query, quick::shownRows);
    QCOMPARE(firstHits(r, first.size()), first);
    // A total of zero goes with an empty expected list, and only then.
    QCOMPARE(r.total == 0, first.isEmpty());
}

void TestQuickFind::scopeNeedsOneColon_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scoped"); // segments in scope, -1 for none named
    QTest::newRow("known") << "java:sb" << "sb" << 1;
    // Spaces around library names and the colon are dropped, and the text is trimmed.
    QTest::newRow("spaces") << " c , php : str " << "str" << 2;
    QTest::newRow("user libraries") << "user:" << "" << 5;
    // Any query that is not a valid scope is kept whole as text, and no segment is put in scope.
    QTest::newRow("two colons") << "c::mem" << "c::mem" << -1;
    QTest::newRow("unknown") << "std:vector" << "std:vector" << -1;
    // One unknown name among the scopes makes the whole query plain text.
    QTest::newRow("one unknown of two") << "c,cobol:x" << "c,cobol:x" << -1;
    QTest::newRow("empty name") << ":x" << ":x" << -1;
}

void TestQuickFind::scopeNeedsOneColon()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(int, scoped);
    QString got;
    QVector<bool> inScope;
    quick::parseQuery(query, sources->refresh(), got, inScope);
    QCOMPARE(got, text);
    // An empty inScope means no scope was named; it is mapped to -1.
    QCOMPARE(inScope.isEmpty() ? -1 : int(inScope.count(true)), scoped);
}

void TestQuickFind::positions_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("band");
    QTest::addColumn<QVector<int>>("positions");
    // In IntToStr, I, T and S sit at positions 0, 3 and 5.
    QTest::newRow("humps") << "its" << "IntToStr" << int(quick::WordStart) << QVector<int>{0, 3, 5};
    QTest::newRow("longest runs first") << "inttos" << "IntToStr" << int(quick::Prefix) << QVector<int>{0, 1, 2, 3, 4, 5};
    // The X and H that start XMLHttp's words are at positions 0 and 3.
    QTest::newRow("acronym") << "xh" << "XMLHttp" << int(quick::WordStart) << QVector<int>{0, 3};
    // The -> counts as a word break, so get starts at position 3 of p->getX.
    QTest::newRow("after ->") << "get" << "p->getX" << int(quick::WordStart) << QVector<int>{3, 4, 5};
    QTest::newRow("substring") << "ile" << "tmpfile" << int(quick::Substring) << QVector<int>{4, 5, 6};
    QTest::newRow("substring inside a word") << "xis" << "FileExists" << int(quick::Substring) << QVector<int>{5, 6, 7};
    // RightStr has no i-t-s run at word starts, so its characters are taken in order: i at 1, t at
    // 4, S at 5.
    QTest::newRow("subsequence") << "its" << "RightStr" << int(quick::Subsequence) << QVector<int>{1, 4, 5};
    QTest::newRow("initials") << "zfc" << "字符串处理" << int(quick::Prefix) << QVector<int>{0, 1, 2};
    // Positions count characters: chu and li cover characters 3 and 4 of the title.
    QTest::newRow("pinyin inside") << "chuli" << "字符串处理" << int(quick::WordStart) << QVector<int>{3, 4};
    QTest::newRow("whole title") << "zfccl" << "字符串处理" << int(quick::Exact) << QVector<int>{0, 1, 2, 3, 4};
    // v stands for ü, so lvse spells out both characters.
    QTest::newRow("u-umlaut as v") << "lvse" << "绿色" << int(quick::Exact) << QVector<int>{0, 1};
    QTest::newRow("not a match") << "zz" << "字符串处理" << int(quick::NoMatch) << QVector<int>{};
}

void TestQuickFind::positions()
{
    QFETCH(QString, query);
    QFETCH(QString, name);
    QFETCH(int, band);
    QFETCH(QVector<int>, positions);
    const quick::Pattern p(query);
    quick::Score s;
    QVector<int> got;
    const QString folded = quick::fold(name);
    // match returns whether the name matched, fills s with the band, and writes the matched
    // character positions into got.
    QCOMPARE(p.match(name, folded, quick::pinyinMask(name), s, &got), band != int(quick::NoMatch));
    QCOMPARE(int(s.band), band);
    QCOMPARE(got, positions);
}

// A query that extends the last one looks only at what the last one found, with the same result.
void TestQuickFind::narrowedEqualsFresh()
{
    const quick::Segments segments = sources->refresh();
    // Starts from "s"; each later query adds one character, so each can narrow from the one
    // before.
    quick::Result last = quick::search(segments, QStringLiteral("s"), quick::shownRows);
    for (const char *q : {"st", "str", "strt", "strto", "strtoi"}) {
        const quick::Result narrowed = quick::search(segments, QString::fromLatin1(q), quick::shownRows, &last);
        const quick::Result fresh = quick::search(segments, QString::fromLatin1(q), quick::shownRows);
        QCOMPARE(narrowed.total, fresh.total);
        QCOMPARE(firstHits(narrowed, quick::shownRows), firstHits(fresh, quick::shownRows));
        QCOMPARE(narrowed.matched, fresh.matched);
        // Shared between two threads: the same names in the same order.
        const int splitAt = quick::splitAt;
        // splitAt is lowered only for the two calls below and put back before any check, so a
        // failing compare cannot leave it changed.
        quick::splitAt = 1;
        const quick::Result halves = quick::search(segments, QString::fromLatin1(q), quick::shownRows, &last);
        const quick::Result whole = quick::search(segments, QString::fromLatin1(q), quick::shownRows);
        quick::splitAt = splitAt;
        QCOMPARE(halves.matched, fresh.matched);
        QCOMPARE(whole.matched, fresh.matched);
        QCOMPARE(firstHits(whole, quick::shownRows), firstHits(fresh, quick::shownRows));
        // The next query narrows from this narrowed result, so the chain keeps building on
        // narrowed results.
        last = narrowed;
    }
}

void TestQuickFind::indexedEqualsEveryName_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    // Every letter and digit, plus longer, scoped, Chinese and punctuation queries.
    QStringList queries;
    for (char c = 'a'; c <= 'z'; ++c)
        queries << QString(QLatin1Char(c));
    for (char c = '0'; c <= '9'; ++c)
        queries << QString(QLatin1Char(c));
    queries << "S" << "in" << "st" << "str" << "zf" << "zi" << "ch" << "x1" << "java:s" << "java:st" << "c,php:m"
            << "user:s" << "code:z" << "code:zfc" << "字" << "_" << ".s" << "c:";
    for (const QString &q : queries)
        for (int limit : {quick::shownRows, 3})
            QTest::addRow("%s %d", qPrintable(q), limit) << q << limit;
}

// The name indexes only choose which names are looked at: the hits, their order and the count
// are those of ranking every name in scope, fresh or narrowed from the shorter query.
void TestQuickFind::indexedEqualsEveryName()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    const quick::Segments segments = sources->refresh();
    QString text;
    QVector<bool> inScope;
    quick::parseQuery(query, segments, text, inScope);
    const quick::Pattern p(text);
    // Each match is stored as (sort key, segment << 32 | row), so sorting orders by rank and
    // breaks ties by segment and then row; segment 2, row 5 becomes 0x0000000200000005.
    std::vector<std::pair<quint64, quint64>> all;
    quick::Score s;
    for (int si = 0; si < segments.size(); ++si) {
        // An empty inScope means that every segment is searched.
        if (!inScope.isEmpty() && !inScope.at(si))
            continue;
        const quick::Segment &seg = *segments.at(si);
        for (int row = 0; row < seg.rows.size(); ++row)
            if (p.match(seg.name(seg.rows.at(row)), seg.foldedName(seg.rows.at(row)), seg.rows.at(row).mask, s))
                all.push_back({quick::sortKey(s), (quint64(si) << 32) | quint64(row)});
    }
    std::sort(all.begin(), all.end());
    QStringList expected;
    for (size_t i = 0; i < std::min(all.size(), size_t(limit)); ++i) {
        const quick::Segment &seg = *segments.at(int(all[i].second >> 32));
        expected << seg.label + QLatin1Char('|') + seg.name(seg.rows.at(int(all[i].second & 0xFFFFFFFFu))).toString();
    }
    const quick::Result fresh = quick::search(segments, query, limit);
    // total counts every match, not only the rows returned.
    QCOMPARE(fresh.total, int(all.size()));
    QCOMPARE(firstHits(fresh, limit), expected);
    // chopped(1) drops the last character, so a one-character query narrows from the result of the
    // empty query.
    const quick::Result shorter = quick::search(segments, query.chopped(1), limit);
    const quick::Result narrowed = quick::search(segments, query, limit, &shorter);
    QCOMPARE(narrowed.total, int(all.size()));
    QCOMPARE(firstHits(narrowed, limit), expected);
}

// A write of the program, or a file changed by someone else, is seen at the next query.
void TestQuickFind::refreshedAfterWrites()
{
    const quick::Segments before = sources->refresh();
    QCOMPARE(sources->refresh(), before); // nothing changed: the same segments
    // No existing name matches before the article is added.
    QCOMPARE(quick::search(before, QStringLiteral("xinwenzhang"), 10).total, 0);
    folder->article(QStringLiteral("新文章"), 1);
    // Marks that the program has written, so the next refresh reads the code library again.
    Connection::noteWrite();
    const quick::Result r = quick::search(sources->refresh(), QStringLiteral("xinwenzhang"), 10);
    QCOMPARE(firstHits(r, 1), QStringList{QStringLiteral("代码库|新文章")});
    // Code library hits carry the article number.
    QVERIFY(r.rows.first().hit.article > 0);

    // A library dropped from the catalogue is no longer searched.
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    const quick::Result delphi = quick::search(sources->refresh(), QStringLiteral("strlen"), quick::shownRows);
    QCOMPARE(firstHits(delphi, 1), QStringList{QStringLiteral("Delphi函数库|StrLen")});
    for (const quick::ResultRow &row : delphi.rows)
        QVERIFY(row.label != QStringLiteral("VC/C标准函数库") && row.label != QStringLiteral("PHP函数库"));
    folder->writeCatalogue(catalogue); // the full set again for the tests after this one
}

// The pages keep the last two tables they read; the tables quick find searches are kept besides,
// so reading others never makes quick find decipher its libraries again.
void TestQuickFind::searchedTablesStayKept()
{
    for (const char *name : {"other1", "other2", "other3"})
        folder->addLibrary(QString::fromLatin1(name), sampleLibrary()); // a write: every reading is stale
    // This refresh reads the libraries again, after the additions above.
    const quick::Segments segments = sources->refresh();
    for (const char *name : {"other1", "other2", "other3"}) {
        Connection c;
        c.setFile(folder->file(QStringLiteral("syslib/") + QLatin1String(name) + QStringLiteral(".lib")),
                  Settings::libraryPassword(), true);
        // Reading the xefun table of three other libraries, which the comment above says could
        // push out the pages' own readings.
        QVERIFY(keptnames::of(c, QStringLiteral("xefun")));
    }
    for (const quick::SegmentPtr &s : segments) {
        if (s->kind != search::Hit::Library)
            continue;
        Connection c;
        c.setFile(Tsqdm::libraryPath(s->library), Settings::libraryPassword(), true);
        const keptnames::NameTable *t = keptnames::of(c, QStringLiteral("xefun"));
        QVERIFY(t);
        // The same buffer, compared by pointer: the library was not read a second time.
        QCOMPARE(t->names.constData(), s->names.constData()); // the same reading, not a new one
    }
    // Reading other tables did not make the segments change.
    QCOMPARE(sources->refresh(), segments);
}

// The caches filled on another thread give what reading them at the query gives; what a write
// made stale meanwhile is read again.
void TestQuickFind::filledOffThread()
{
    const quick::Result expected = quick::search(sources->refresh(), QStringLiteral("zfc"), quick::shownRows);
    for (const bool writeMeanwhile : {false, true}) {
        // Clears the kept readings, so this fill has to read everything.
        keptnames::forget();
        quick::Sources filled;
        // plan() returns null when nothing needs reading; here it must return work.
        const std::shared_ptr<quick::Sources::Prepared> p = filled.plan();
        QVERIFY(p);
        // The reading runs on another thread and is joined before its result is used.
        std::thread([p] { quick::Sources::prepare(*p); }).join();
        // The write comes after the off-thread reading but before adopt.
        if (writeMeanwhile) {
            folder->article(QStringLiteral("字符串新文章"), 1);
            Connection::noteWrite();
        }
        filled.adopt(*p);
        const quick::Segments segments = filled.refresh();
        const quick::Result r = quick::search(segments, QStringLiteral("zfc"), quick::shownRows);
        // With the write, the new article also matches zfc, adding one hit.
        QCOMPARE(r.total, expected.total + (writeMeanwhile ? 1 : 0));
        // The order is compared only when nothing was written.
        if (!writeMeanwhile)
            QCOMPARE(firstHits(r, quick::shownRows), firstHits(expected, quick::shownRows));
        for (const quick::SegmentPtr &s : segments) {
            if (s->kind != search::Hit::Library)
                continue;
            Connection c;
            c.setFile(Tsqdm::libraryPath(s->library), Settings::libraryPassword(), true);
            // The segments hold the same buffers that the kept names hold.
            QCOMPARE(keptnames::of(c, QStringLiteral("xefun"))->names.constData(), s->names.constData());
        }
        QVERIFY(!filled.plan()); // all current now
    }
}

void TestQuickFind::queryDuringFill_data()
{
    QTest::addColumn<bool>("writeMeanwhile");
    QTest::newRow("fill") << false;
    QTest::newRow("a write while it reads") << true;
}

// A query typed while the box fills its caches waits for that fill (reading nothing twice) and
// gives what a query after it gives; what the program wrote meanwhile is seen.
void TestQuickFind::queryDuringFill()
{
    QFETCH(bool, writeMeanwhile);
    const quick::Result before = quick::search(sources->refresh(), QStringLiteral("zfc"), quick::shownRows);
    keptnames::forget();
    QWidget window;
    auto *box = new QuickFind(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy filled(box, &QuickFind::cachesFilled);
    // Starts a fill; cachesFilled is spied on so that its end can be counted.
    box->fillSoon(0);
    QCoreApplication::processEvents(); // the fill starts; its end needs the event loop again
    // The fill has not finished yet.
    QCOMPARE(filled.count(), 0);
    if (writeMeanwhile) {
        folder->article(QStringLiteral("字符串新文章"), 1);
        Connection::noteWrite();
    }
    box->edit->setFocus();
    box->edit->setText(QStringLiteral("zfc"));
    QVERIFY(!box->upToDate()); // waiting for the fill, the window free meanwhile
    QTRY_VERIFY(box->upToDate());
    QVERIFY(filled.count() >= 1); // a second fill reads what the write made stale
    // The result shown is the result for the query typed.
    QCOMPARE(box->shown()->query, QStringLiteral("zfc"));
    const quick::Result after = quick::search(sources->refresh(), QStringLiteral("zfc"), quick::shownRows);
    QCOMPARE(after.total, before.total + (writeMeanwhile ? 1 : 0));
    // The box shows the same total and top rows as a search after the fill.
    QCOMPARE(box->shown()->total, after.total);
    QCOMPARE(firstHits(*box->shown(), quick::shownRows), firstHits(after, quick::shownRows));
}

void TestQuickFind::boxKeysAndOpen()
{
    QWidget window;
    window.resize(800, 500);
    auto *box = new QuickFind(&window);
    box->move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy opened(box, &QuickFind::openHit);
    box->edit->setFocus();
    QTest::keyClicks(box->edit, QStringLiteral("its"));
    QTRY_VERIFY(box->upToDate());
    QVERIFY(box->popup->isVisible());
    // ListIterator.set ranks first for "its", as in ranking_data.
    QCOMPARE(box->list->model()->index(0, 0).data().toString(), QStringLiteral("ListIterator.set"));
    QVERIFY(box->footer->text().startsWith(QStringLiteral("共找到")));
    QTest::keyClick(box->edit, Qt::Key_Down);
    // Down keys sent to the edit box move the list's current row.
    QCOMPARE(box->list->currentIndex().row(), 1);
    QTest::keyClick(box->edit, Qt::Key_Down);
    QTest::keyClick(box->edit, Qt::Key_Up);
    QTest::keyClick(box->edit, Qt::Key_Return); // the second row: IntToStr
    QCOMPARE(opened.count(), 1);
    const search::Hit hit = opened.first().first().value<search::Hit>();
    QCOMPARE(int(hit.kind), int(search::Hit::Library));
    QCOMPARE(hit.library, QStringLiteral("funlib"));
    QCOMPARE(hit.name, QStringLiteral("IntToStr"));
    // Opening a hit closes the list.
    QVERIFY(!box->popup->isVisible());

    // Page keys move by what the list shows, never past its ends; a double click opens a row.
    QTest::keyClicks(box->edit, QStringLiteral("x"));
    QTRY_VERIFY(box->popup->isVisible());
    QTest::keyClicks(box->edit, QStringLiteral("\b"));
    QTRY_VERIFY(box->upToDate() && box->popup->isVisible());
    QTest::keyClick(box->edit, Qt::Key_PageDown);
    const int paged = box->list->currentIndex().row();
    // PageDown moves by more than one row.
    QVERIFY(paged > 1);
    QTest::keyClick(box->edit, Qt::Key_PageUp);
    QTest::keyClick(box->edit, Qt::Key_PageUp);
    // PageUp stops at the first row and does not go past it.
    QCOMPARE(box->list->currentIndex().row(), 0);
    const QModelIndex second = box->list->model()->index(2, 0);
    const QRect rect = box->list->visualRect(second);
    // A single click opens nothing and leaves the focus in the edit box.
    QTest::mouseClick(box->list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QVERIFY(box->edit->hasFocus()); // the list never takes the focus from the box
    QCOMPARE(opened.count(), 1);
    // A double click on the same row opens its hit.
    QTest::mouseDClick(box->list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(opened.count(), 2);
    QCOMPARE(opened.last().first().value<search::Hit>().name, second.data().toString());

    QTest::keyClicks(box->edit, QStringLiteral("x"));
    QTRY_VERIFY(box->popup->isVisible());
    // Escape closes the list.
    QTest::keyClick(box->edit, Qt::Key_Escape);
    QVERIFY(!box->popup->isVisible());

    // Nothing found: the list gives its room to the line that says so, which is shown whole.
    box->edit->clear();
    box->edit->setFocus();
    QTest::keyClicks(box->edit, QStringLiteral("qqqzzzxx"));
    QTRY_VERIFY(box->upToDate() && box->popup->isVisible());
    QCOMPARE(box->footer->text(), QStringLiteral("没有找到"));
    // The footer is at least as tall as its size hint, so its text is not cut off.
    QVERIFY2(box->footer->height() >= box->footer->sizeHint().height(), qPrintable(QString::number(box->footer->height())));
}

// Every query goes to the worker: only the newest one's result reaches the list, and Enter typed
// before it arrives opens its first hit.
void TestQuickFind::workerDropsOlderQueries()
{
    QWidget window;
    auto *box = new QuickFind(&window);
    box->frameBudgetMs = 0;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy shown(box, &QuickFind::resultShown);
    QSignalSpy opened(box, &QuickFind::openHit);
    box->edit->setFocus();
    // Six queries typed with no wait between them, each handed to the worker.
    for (const char *q : {"s", "st", "str", "strl", "strle", "strlen"})
        box->edit->setText(QString::fromLatin1(q));
    QVERIFY(!box->upToDate());
    QTest::keyClick(box->edit, Qt::Key_Return);
    // Waited for, because Enter pressed before the result arrives opens the first hit once the
    // result comes.
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(box->shown()->query, QStringLiteral("strlen"));
    // StrLen wins, being an exact match in the first library in the catalogue.
    QCOMPARE(opened.first().first().value<search::Hit>().name, QStringLiteral("StrLen"));
    // A short wait gives any older result time to arrive and replace the newest.
    QTest::qWait(50);
    QCOMPARE(box->shown()->query, QStringLiteral("strlen")); // no older result came after it
}

// The button at the end of the box shows while it holds text and empties it, closing the list.
void TestQuickFind::clearButton()
{
    QWidget window;
    auto *box = new QuickFind(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The action is looked up by its object name, clearText, among the edit box's children.
    auto *clear = box->edit->findChild<QAction *>(QStringLiteral("clearText"));
    QVERIFY(clear);
    // It is hidden while the box is empty.
    QVERIFY(!clear->isVisible());
    box->edit->setFocus();
    QTest::keyClicks(box->edit, QStringLiteral("its"));
    QTRY_VERIFY(box->upToDate() && box->popup->isVisible());
    QVERIFY(clear->isVisible());
    // Triggering it empties the box, closes the list and hides the button again.
    clear->trigger();
    QCOMPARE(box->edit->text(), QString());
    QVERIFY(!box->popup->isVisible());
    QVERIFY(!clear->isVisible());
}

// QTEST_MAIN gives the QApplication the box's widgets need.
QTEST_MAIN(TestQuickFind)
#include "tst_quickfind.moc"
