// Full-text search over the four libraries built from data/, a user library and a few articles:
// queries with known answers, and the index following every kind of change.
#include "fixture.h"
#include "search/fulltextindex.h"
#include "search/fulltextquery.h"
#include "search/fulltexttokens.h"
#include "storage/db.h"
#include "storage/libfile.h"
#include "tools/libsource.h"
#include "util/body.h"
#include "util/settings.h"

#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace fulltext;

// All slots share one program folder and one Index, both made in initTestCase. A test that adds
// rows or replaces a file puts the data back, so later tests see the starting contents. Some tests
// replace index with a fresh one to act like a newly started program.
class TestFulltext : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tokens_data();
    void tokens();
    void queries_data();
    void queries();
    void chineseRunRanksRunThenNear();
    void prefixFindsEveryWordBeginningWithIt();
    void snippetsHighlightMatches();
    void editSeenAtOnce();
    void writesSeenAtOnce_data();
    void writesSeenAtOnce();
    void writeWithinClockTickSeen();
    void replacedFileSeenAtOnce_data();
    void replacedFileSeenAtOnce();
    void damagedIndexRebuilt_data();
    void damagedIndexRebuilt();
    void cancelledBuildIsHarmless();

private:
    // Runs one search and returns the hit names of the first `limit` rows, in ranked order.
    QStringList names(const QString &query, int limit = 50);
    // Articles (title, body) added to the user database for one test, and taken out again.
    using Articles = QList<QPair<QString, QString>>;
    // Each call opens its own connection to the user database. The returned ids come from
    // lastInsertId, so removeArticles can delete exactly these rows later.
    QVector<qint64> addArticles(const Articles &articles);
    void removeArticles(const QVector<qint64> &ids);
    QString libPath(const QString &mdb) const { return folder->file(QStringLiteral("syslib/") + mdb + QStringLiteral(".lib")); }
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<Index> index;
};

// Failing to load a library from data/ aborts the whole run through qFatal, because initTestCase
// and the restore in replacedFileSeenAtOnce cannot go on without it.
static LibContent dataLibrary(const QString &name)
{
    LibContent c;
    QString error;
    if (!loadLibrarySource(qEnvironmentVariable("LEXORIN_SOURCE_DIR") + QStringLiteral("/data/") + name, c, error))
        qFatal("%s", qPrintable(error));
    return c;
}

// Installs the four data libraries, writes a catalogue for them, then adds one user function and
// three articles to the user database. The Index is created last, after all of this data is on
// disk.
void TestFulltext::initTestCase()
{
    folder = std::make_unique<ProgramFolder>();
    for (const char *lib : {"funlib", "clib", "javalib", "phplib"})
        folder->addLibrary(QString::fromLatin1(lib), dataLibrary(QString::fromLatin1(lib)), false, true);
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"
                                          "[Item2]\nkmname=C函数库\nmdbname=clib\n"
                                          "[Item3]\nkmname=Java函数库\nmdbname=javalib\n"
                                          "[Item4]\nkmname=PHP函数库\nmdbname=phplib\n"));
    folder->addUserDb();
    Connection user;
    user.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query q(&user);
    q.exec(QStringLiteral("insert into userfun1(funname,lb,dt,fundem,example) values(?,?,?,?,?)"),
           {QStringLiteral("MyPadLeft"), QStringLiteral("自定义"), LibFile::nowText(), QStringLiteral("左侧补齐字符串到指定宽度"),
            lexorin::packBody(QStringLiteral("s := MyPadLeft(s, 8);"))});
    const QList<QPair<QString, QString>> articles = {
        {QStringLiteral("哈希表的实现"), QStringLiteral("开放寻址与拉链法。冲突时探测下一个槽位。")},
        {QStringLiteral("字符串转换技巧"), QStringLiteral("在 Delphi 中用 IntToStr 把整数变为字符串，StrToInt 反过来。")},
        {QStringLiteral("网络编程笔记"), QStringLiteral("套接字 socket 的阻塞与非阻塞模式；只在示例里出现的词 zephyrquux。")},
    };
    for (const auto &a : articles)
        q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
               {a.first, QStringLiteral("1"), LibFile::nowText(), lexorin::packBody(a.second)});
    index = std::make_unique<Index>();
}

QStringList TestFulltext::names(const QString &query, int limit)
{
    const Result r = index->search(query, limit);
    QStringList out;
    for (const Row &row : index->rows(r, 0, limit))
        out << row.hit.name;
    return out;
}

// Each row fixes one tokenizer rule: words are case-folded, a word with underscores or a :: or ->
// joiner is kept whole and then split into its parts, and a period followed by a space joins
// nothing.
void TestFulltext::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::newRow("identifier keeps its case-folded whole")
        << QStringLiteral("IntToStr(x)") << QStringList{QStringLiteral("inttostr"), QStringLiteral("x")};
    QTest::newRow("underscore word and its parts")
        << QStringLiteral("str_pad") << QStringList{QStringLiteral("str_pad"), QStringLiteral("str"), QStringLiteral("pad")};
    QTest::newRow("scope joiner")
        << QStringLiteral("std::vector<int>")
        << QStringList{QStringLiteral("std::vector"), QStringLiteral("std"), QStringLiteral("::"), QStringLiteral("vector"),
                       QStringLiteral("int")};
    QTest::newRow("arrow alone and inside")
        << QStringLiteral("p -> q; a->b")
        << QStringList{QStringLiteral("p"), QStringLiteral("->"), QStringLiteral("q"), QStringLiteral("a->b"), QStringLiteral("a"),
                       QStringLiteral("->"), QStringLiteral("b")};
    // Five Chinese characters give four overlapping pairs plus the last character on its own,
    // which makes five terms in all.
    QTest::newRow("chinese pairs then the last alone")
        << QStringLiteral("转换字符串") << QStringList{QStringLiteral("转换"), QStringLiteral("换字"), QStringLiteral("字符"),
                                                 QStringLiteral("符串"), QStringLiteral("串")};
    // The Latin run Pos breaks the Chinese run. 返回 yields the pair 返回 and then 回 alone, and 值
    // stands alone after pos.
    QTest::newRow("mixed") << QStringLiteral("返回Pos值") << QStringList{QStringLiteral("返回"), QStringLiteral("回"), QStringLiteral("pos"),
                                                                        QStringLiteral("值")};
    QTest::newRow("sentence end is no joiner") << QStringLiteral("end. Next") << QStringList{QStringLiteral("end"), QStringLiteral("next")};
}

void TestFulltext::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QStringList got;
    for (const Token &t : tokenize(text))
        got << t.term;
    QCOMPARE(got, terms);
}

// Every query names functions it must find (in any order unless `first` is set), and ones it
// must not.
void TestFulltext::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("notFound");
    // L turns the UTF-8 literal lists in the included case file into QStringLists.
    const auto L = [](std::initializer_list<const char *> l) { // NOLINT
        QStringList out;
        for (const char *s : l)
            out << QString::fromUtf8(s);
        return out;
    };
#include "fulltextcases.inc"
}

void TestFulltext::queries()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(QStringList, found);
    QFETCH(QStringList, notFound);
    // The limit is 500 rather than the default of 50, so a long result list cannot cut off a name
    // that must be found.
    const QStringList got = names(query, 500);
    if (!first.isEmpty()) {
        QVERIFY2(!got.isEmpty(), qPrintable(query));
        QCOMPARE(got.first(), first);
    }
    for (const QString &n : found)
        QVERIFY2(got.contains(n), qPrintable(n + QStringLiteral(" not found by ") + query + QStringLiteral(": ") + got.join(QLatin1Char(','))));
    for (const QString &n : notFound)
        QVERIFY2(!got.contains(n), qPrintable(n + QStringLiteral(" found by ") + query));
}

QVector<qint64> TestFulltext::addArticles(const Articles &articles)
{
    Connection user;
    user.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query q(&user);
    QVector<qint64> ids;
    for (const auto &a : articles) {
        q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
               {a.first, QStringLiteral("1"), LibFile::nowText(), lexorin::packBody(a.second)});
        ids << q.lastInsertId();
    }
    return ids;
}

void TestFulltext::removeArticles(const QVector<qint64> &ids)
{
    Connection user;
    user.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query q(&user);
    for (const qint64 id : ids)
        q.exec(QStringLiteral("delete from mydoc where id=?"), {id});
}

// The three articles hold the same pairs: 丙篇 holds the whole run, 乙篇 holds the pairs close
// together, and 甲篇 holds them more than seventy characters apart. They must rank in that order.
void TestFulltext::chineseRunRanksRunThenNear()
{
    // Three articles hold the same pairs: the run itself, the pairs close, the pairs far apart.
    const QString pad = QStringLiteral("此处另有许多不相关的文字").repeated(6); // far apart
    const Articles articles = {
        {QStringLiteral("甲篇"), QStringLiteral("先谈格式化") + pad + QStringLiteral("再谈化输出以外的事")},
        {QStringLiteral("乙篇"), QStringLiteral("格式化，化输出")},
        {QStringLiteral("丙篇"), QStringLiteral("讲格式化输出")},
    };
    const QVector<qint64> ids = addArticles(articles);
    const QStringList got = names(QStringLiteral("code:格式化输出"));
    // Fewer hits asked for: the first of the same order, with or without an exclusion.
    const QStringList one = names(QStringLiteral("code:格式化输出"), 1);
    const QStringList two = names(QStringLiteral("code:格式化输出"), 2);
    const QStringList oneExcluding = names(QStringLiteral("code:格式化输出 -讲"), 1);
    // All queries run before the articles are removed, and the checks come afterwards. A failing
    // QCOMPARE returns at once, so this order keeps the articles from leaking into later tests.
    removeArticles(ids);
    QCOMPARE(got, (QStringList{QStringLiteral("丙篇"), QStringLiteral("乙篇"), QStringLiteral("甲篇")}));
    QCOMPARE(one, QStringList{QStringLiteral("丙篇")});
    QCOMPARE(two, (QStringList{QStringLiteral("丙篇"), QStringLiteral("乙篇")}));
    // Only 丙篇 contains 讲, so excluding it leaves 乙篇 at the top.
    QCOMPARE(oneExcluding, QStringList{QStringLiteral("乙篇")});
}

// str* must match strange, the Str part of My_Str_pad and STRING. It must not match xstr, st, or
// the split s-t-r and s_tr. stri* leaves only STRING.
void TestFulltext::prefixFindsEveryWordBeginningWithIt()
{
    // A three-letter prefix is read from a term of its own, a longer one from the engine's own
    // prefix matching: both find the same words, whole or as a part, in any case.
    const Articles articles = {
        {QStringLiteral("前缀甲"), QStringLiteral("a strange word")},
        {QStringLiteral("前缀乙"), QStringLiteral("call My_Str_pad here")},
        {QStringLiteral("前缀丙"), QStringLiteral("xstr and st only")},
        {QStringLiteral("前缀丁"), QStringLiteral("STRING in capitals")},
        {QStringLiteral("前缀戊"), QStringLiteral("s-t-r and s_tr apart")},
    };
    const QVector<qint64> ids = addArticles(articles);
    const auto sorted = [this](const QString &query) {
        QStringList got = names(query);
        got.sort();
        return got;
    };
    // The query term 前缀 limits hits to these five articles, because each of their titles contains
    // it.
    const QStringList three = sorted(QStringLiteral("code:str* 前缀"));
    const QStringList upper = sorted(QStringLiteral("code:STR* 前缀"));
    const QStringList four = sorted(QStringLiteral("code:stri* 前缀"));
    // The exclusion takes out every article that str* matches, which leaves 丙 and 戊.
    const QStringList excluded = sorted(QStringLiteral("code:前缀 -str*"));
    removeArticles(ids);
    QCOMPARE(three, (QStringList{QStringLiteral("前缀丁"), QStringLiteral("前缀乙"), QStringLiteral("前缀甲")}));
    QCOMPARE(upper, three);
    QCOMPARE(four, QStringList{QStringLiteral("前缀丁")});
    QCOMPARE(excluded, (QStringList{QStringLiteral("前缀丙"), QStringLiteral("前缀戊")}));
}

// The only hit holding both terms is the article on converting strings. Each mark is a (start,
// length) pair into the snippet, and the marks come in the order the words appear.
void TestFulltext::snippetsHighlightMatches()
{
    const Result r = index->search(QStringLiteral("code:IntToStr 整数"), 5);
    const QVector<Row> rows = index->rows(r, 0, 5);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().hit.kind, search::Hit::Article);
    QStringList marked;
    for (const auto &m : rows.first().marks)
        marked << rows.first().snippet.mid(m.first, m.second);
    QCOMPARE(marked, (QStringList{QStringLiteral("IntToStr"), QStringLiteral("整数")}));
}

// The first xefun row of funlib gets an extra word that appears nowhere else. The word must be
// found at once, without any rebuild, and must vanish again once the old text is written back.
void TestFulltext::editSeenAtOnce()
{
    Connection lib;
    lib.setFile(libPath(QStringLiteral("funlib")), Settings::libraryPassword(), true);
    Query q(&lib);
    q.open(QStringLiteral("select Id,fundem from xefun limit 1"));
    const qint64 id = q.value(QStringLiteral("Id")).toLongLong();
    const QString old = q.field(QStringLiteral("fundem"));
    QVERIFY(names(QStringLiteral("quokkaword")).isEmpty());
    q.exec(QStringLiteral("update xefun set fundem=?, dt=? where Id=?"), {old + QStringLiteral(" quokkaword 袋鼠"), LibFile::nowText(), id});
    QCOMPARE(names(QStringLiteral("quokkaword 袋鼠")).size(), 1);
    q.exec(QStringLiteral("update xefun set fundem=?, dt=? where Id=?"), {old, LibFile::nowText(), id});
    QVERIFY(names(QStringLiteral("quokkaword")).isEmpty());
}

// Each row makes one write through a separate connection and then undoes it. The hit counts for
// the query are checked after the write and after the undo.
void TestFulltext::writesSeenAtOnce_data()
{
    QTest::addColumn<bool>("library"); // else the user database
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("undo");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("hits");     // after the write
    QTest::addColumn<int>("hitsUndone");
    QTest::newRow("library row added")
        << true << QStringLiteral("insert into xefun(funname,useunit,lb,dt,fundem,example) values('','u','c','','新来的 wombatword','')")
        << QStringLiteral("delete from xefun where fundem like '%wombatword%'") << QStringLiteral("wombatword 新来") << 1 << 0;
    QTest::newRow("user function edited")
        << false << QStringLiteral("update userfun1 set fundem=fundem||' wombatword' where funname='MyPadLeft'")
        << QStringLiteral("update userfun1 set fundem=replace(fundem,' wombatword','')") << QStringLiteral("wombatword 补齐") << 1 << 0;
    QTest::newRow("article title edited")
        << false << QStringLiteral("update mydoc set title=title||' wombatword' where title='哈希表的实现'")
        << QStringLiteral("update mydoc set title=replace(title,' wombatword','')") << QStringLiteral("code:wombatword") << 1 << 0;
    // Renumbering the article must give exactly one hit both times, neither zero (the row lost)
    // nor two (a stale copy left behind).
    QTest::newRow("article given another id")
        << false << QStringLiteral("update mydoc set id=id+1000 where title='网络编程笔记'")
        << QStringLiteral("update mydoc set id=id-1000 where title='网络编程笔记'") << QStringLiteral("zephyrquux") << 1 << 1;
}

void TestFulltext::writesSeenAtOnce()
{
    QFETCH(bool, library);
    QFETCH(QString, write);
    QFETCH(QString, undo);
    QFETCH(QString, query);
    QFETCH(int, hits);
    QFETCH(int, hitsUndone);
    // A row whose counts match before and after (the renumbered article) expects that count at the
    // start. Every other row expects nothing before the write.
    QVERIFY(names(query).size() == (hits == hitsUndone ? hits : 0));
    Connection c; // another writer than the index's own handle
    if (library)
        c.setFile(libPath(QStringLiteral("funlib")), Settings::libraryPassword(), true);
    else
        c.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query(&c).exec(write);
    QCOMPARE(names(query).size(), hits);
    Query(&c).exec(undo);
    QCOMPARE(names(query).size(), hitsUndone);
}

// The write goes through plain sqlite3 with no Index or Connection involved, so the index must
// notice the change in some way other than the file's size and modification time.
void TestFulltext::writeWithinClockTickSeen()
{
    // Another program writes the user database and leaves its size and time as they were.
    const QByteArray path = QFile::encodeName(folder->file(QStringLiteral("syslib/userlib.lib")));
    const auto write = [&](const char *sql) {
        struct stat was {};
        QCOMPARE(::stat(path.constData(), &was), 0);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        // utimensat takes the access time first and the modification time second. Both are set
        // back to the values read before the write.
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        struct stat now {};
        QCOMPARE(::stat(path.constData(), &now), 0);
        // The file size must also be unchanged, so none of the checked stat fields show that a
        // write happened.
        QCOMPARE(now.st_size, was.st_size);
    };
    QVERIFY(names(QStringLiteral("wombatxyz")).isEmpty());
    write("update userfun1 set fundem=fundem||' wombatxyz' where funname='MyPadLeft'");
    QCOMPARE(names(QStringLiteral("wombatxyz")), QStringList{QStringLiteral("MyPadLeft")});
    write("update userfun1 set fundem=replace(fundem,' wombatxyz','')");
    QVERIFY(names(QStringLiteral("wombatxyz")).isEmpty());
}

void TestFulltext::replacedFileSeenAtOnce_data()
{
    QTest::addColumn<bool>("inPlace"); // the new file's bytes written over the old file's
    QTest::newRow("renamed over") << false;
    QTest::newRow("copied over in place") << true;
}

// Replaces phplib with a one-function library, either by renaming a new file over it or by
// overwriting its bytes in the same file. Old PHP hits must disappear and the new function must be
// found. Reinstalling the data library at the end restores the starting contents.
void TestFulltext::replacedFileSeenAtOnce()
{
    QFETCH(bool, inPlace);
    QVERIFY(!names(QStringLiteral("php:strlen")).isEmpty());
    LibContent c;
    c.categories << QStringLiteral("替换");
    c.functions.append({QStringLiteral("ReplacedFun"), QStringLiteral("u"), QStringLiteral("替换"),
                        QStringLiteral("换上的文件里只有这一个函数"), QStringLiteral("echo 1;"), LibFile::nowText()});
    const QString path = libPath(QStringLiteral("phplib"));
    LibFile::create(path + QStringLiteral(".new"), c);
    if (inPlace) {
        QFile from(path + QStringLiteral(".new")), to(path);
        // Truncate drops whatever the old, larger file held beyond the new length.
        QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(to.write(from.readAll()) == from.size());
        to.close();
        QVERIFY(QFile::remove(path + QStringLiteral(".new")));
    } else {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + QStringLiteral(".new"), path));
    }
    QVERIFY(names(QStringLiteral("php:strlen")).isEmpty());
    QCOMPARE(names(QStringLiteral("换上的文件")), QStringList{QStringLiteral("ReplacedFun")});
    folder->addLibrary(QStringLiteral("phplib"), dataLibrary(QStringLiteral("phplib")), false, true);
    QVERIFY(!names(QStringLiteral("php:strlen")).isEmpty());
}

// Each row leaves javalib's index out of step in its own way: docsize rows deleted, rows changed
// after their trigger is dropped, a missing version row with an extra signature table, log entries
// with no old text, segment roots overwritten with arbitrary bytes, or the index table dropped.
void TestFulltext::damagedIndexRebuilt_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("index counts other rows") << QStringLiteral("delete from ftx_xefun_docsize where docid in (select docid from ftx_xefun_docsize limit 3)");
    QTest::newRow("written past the log") << QStringLiteral("drop trigger ftxu_xefun; update xefun set fundem='x' where Id in (select Id from xefun limit 3)");
    QTest::newRow("an earlier layout") << QStringLiteral("delete from ftxversion; drop view ftxsrc_xefun; "
                                                     "create table ftxsig_xefun(id integer primary key, sig integer)");
    QTest::newRow("row logged without its old text") << QStringLiteral("insert into ftxlog_xefun(id) select Id from xefun limit 3");
    QTest::newRow("index pages damaged") << QStringLiteral("update ftx_xefun_segdir set root=x'0102030405'");
    QTest::newRow("index gone") << QStringLiteral("drop table ftx_xefun");
}

void TestFulltext::damagedIndexRebuilt()
{
    QFETCH(QString, damage);
    // The results taken before the damage are the reference: the rebuilt index must give exactly
    // the same names in the same order.
    const QStringList before = names(QStringLiteral("java:字符串"));
    QVERIFY(!before.isEmpty());
    {
        Connection lib;
        lib.setFile(libPath(QStringLiteral("javalib")), Settings::libraryPassword(), true);
        // Functions are registered on this connection before the damaging SQL runs on it.
        registerFunctions(lib);
        Query(&lib).exec(damage);
    }
    index = std::make_unique<Index>(); // as a program started after the damage
    QCOMPARE(names(QStringLiteral("java:字符串")), before);
}

// Dropping clib's index table forces a build. The progress callback asks for cancellation on its
// first call, so refresh must stop and return false.
void TestFulltext::cancelledBuildIsHarmless()
{
    {
        Connection lib;
        lib.setFile(libPath(QStringLiteral("clib")), Settings::libraryPassword(), true);
        Query(&lib).exec(QStringLiteral("drop table ftx_xefun"));
    }
    index = std::make_unique<Index>();
    QVERIFY(index->needsBuild());
    std::atomic<bool> cancel{false};
    int calls = 0;
    // The callback ignores its arguments and only counts calls.
    const bool done = index->refresh([&](const QString &, int, int) { ++calls; cancel = true; }, &cancel);
    QVERIFY(!done);
    QVERIFY(calls > 0);
    // A fresh Index after the cancelled build must still return c:strlen from a search, and must
    // report no build pending afterwards.
    index = std::make_unique<Index>();
    QVERIFY(!names(QStringLiteral("c:strlen")).isEmpty());
    QVERIFY(!index->needsBuild());
}

QTEST_GUILESS_MAIN(TestFulltext)
#include "tst_fulltext.moc"
