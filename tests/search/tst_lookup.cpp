// Looking a function up from outside: reading `--lookup [LIB:]NAME` and lexorin:// links, and
// finding the name in the libraries and user libraries quick find searches.
#include "fixture.h"
#include "search/lookup.h"
#include "search/quickindex.h"
#include "storage/datamodules.h"
#include "storage/db.h"

#include <QTest>
#include <memory>

// Covers reading a look-up from the command line or from a link, and resolving it against two
// libraries and one user library set up in initTestCase.
class TestLookup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void found_data();
    void found();
    void notFoundOpensTheList_data();
    void notFoundOpensTheList();
    void badInputIsRefused_data();
    void badInputIsRefused();

private:
    // resolveExact over the segments without names, each library asked from its full segment;
    // false when it leaves the look-up to resolve().
    bool resolvedExactly(const lookup::Request &r, const QString &chosen, lookup::Outcome &o);

    std::unique_ptr<ProgramFolder> folder;
    // Built after createDataModules and reset before destroyDataModules; each test takes fresh
    // segments from refresh().
    std::unique_ptr<quick::Sources> sources;
};

bool TestLookup::resolvedExactly(const lookup::Request &r, const QString &chosen, lookup::Outcome &o)
{
    // Full segments are read here so that a library segment from heads() can be checked against
    // every name its library really has.
    const quick::Segments full = sources->refresh();
    const auto look = [&](const quick::Segment &s, const QString &name, bool exact, QString &found) {
        // User segments and inexact asks are answered Unknown, which makes resolveExact leave the
        // outcome to resolve().
        if (s.kind != search::Hit::Library || !exact)
            return lookup::Look::Unknown;
        for (const quick::SegmentPtr &f : full) {
            if (f->kind != search::Hit::Library || f->library != s.library)
                continue;
            for (const quick::Segment::Row &row : f->rows)
                if (f->name(row) == QStringView(name)) {
                    found = name;
                    return lookup::Look::Found;
                }
            // The first full segment of the library decides the answer; no later segment of that
            // library is searched.
            return lookup::Look::Missing;
        }
        // Unknown also covers a library that has no full segment.
        return lookup::Look::Unknown;
    };
    return lookup::resolveExact(sources->heads(), r, chosen, look, o);
}

void TestLookup::initTestCase()
{
    folder = std::make_unique<ProgramFolder>();
    folder->addUserDb();
    // Names that differ only in case, across libraries and inside one.
    folder->addLibrary(QStringLiteral("funlib"), namedLibrary({"StrLen", "IntToStr", "Same"}));
    folder->addLibrary(QStringLiteral("phplib"), namedLibrary({"Foo", "foo", "strlen", "str_pad", "Same"}));
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"
                                          "[Item2]\nkmname=PHP函数库\nmdbname=phplib\n"));
    Connection db;
    db.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query q(&db);
    // One user category with three functions, so that "user libraries last" and "per library,
    // user" have something to find.
    q.exec(QStringLiteral("insert into userlb1(title) values('工具')"));
    for (const char *n : {"MyTool", "取字符串长度", "Same"})
        q.exec(QStringLiteral("insert into userfun1(funname,lb) values(?,'工具')"), {QString::fromUtf8(n)});
    // The data modules must exist before Sources is built; cleanupTestCase tears these down in the
    // reverse order.
    createDataModules();
    sources = std::make_unique<quick::Sources>();
}

void TestLookup::cleanupTestCase()
{
    sources.reset();
    destroyDataModules();
    folder.reset();
}

void TestLookup::found_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("library"); // "user" for the first user library
    QTest::addColumn<QString>("name");
    const QString lookup = QStringLiteral("--lookup");
    // Exact case anywhere before a case-folded match in the chosen library.
    QTest::newRow("exact before folded") << QStringList{lookup, "strlen"} << "funlib" << "phplib" << "strlen";
    // STRLEN matches no name exactly, so the case-folded match in the chosen library wins: StrLen
    // in funlib here, strlen in phplib in the next row.
    QTest::newRow("folded, chosen first") << QStringList{lookup, "STRLEN"} << "funlib" << "funlib" << "StrLen";
    QTest::newRow("folded, other chosen") << QStringList{lookup, "STRLEN"} << "phplib" << "phplib" << "strlen";
    QTest::newRow("exact inside one library") << QStringList{lookup, "foo"} << "funlib" << "phplib" << "foo";
    QTest::newRow("exact inside one library 2") << QStringList{lookup, "Foo"} << "funlib" << "phplib" << "Foo";
    QTest::newRow("chosen library first") << QStringList{lookup, "Same"} << "phplib" << "phplib" << "Same";
    // nolib is not in the catalogue, so ties fall back to catalogue order, and funlib (Item1)
    // comes before phplib.
    QTest::newRow("libraries in catalogue order") << QStringList{lookup, "Same"} << "nolib" << "funlib" << "Same";
    QTest::newRow("all libraries") << QStringList{lookup, "str_pad"} << "funlib" << "phplib" << "str_pad";
    QTest::newRow("user libraries last") << QStringList{lookup, "mytool"} << "funlib" << "user" << "MyTool";
    // The php: prefix narrows the search to phplib, where StrLen is found case-folded as strlen.
    QTest::newRow("per library") << QStringList{lookup, "php:StrLen"} << "funlib" << "phplib" << "strlen";
    // The display name from the catalogue selects funlib, even though phplib is the chosen
    // library.
    QTest::newRow("per library, display name") << QStringList{lookup, "Delphi函数库:strlen"} << "phplib" << "funlib" << "StrLen";
    QTest::newRow("per library, user") << QStringList{lookup, "user:Same"} << "funlib" << "user" << "Same";
    QTest::newRow("option with =") << QStringList{"--lookup=IntToStr"} << "phplib" << "funlib" << "IntToStr";
    QTest::newRow("link") << QStringList{"lexorin://lookup/php/str_pad"} << "funlib" << "phplib" << "str_pad";
    QTest::newRow("link, library named") << QStringList{"lexorin://lookup/phplib/Same"} << "funlib" << "phplib" << "Same";
    QTest::newRow("link, no library") << QStringList{"lexorin://lookup/IntToStr"} << "phplib" << "funlib" << "IntToStr";
    // The name is percent-escaped UTF-8 and must decode to the name given in the row.
    QTest::newRow("link, UTF-8") << QStringList{"lexorin://lookup/user/%E5%8F%96%E5%AD%97%E7%AC%A6%E4%B8%B2%E9%95%BF%E5%BA%A6"}
                                 << "funlib" << "user" << "取字符串长度";
    // Unrelated arguments before --lookup are skipped, and the spaces around the name are trimmed.
    QTest::newRow("other arguments around") << QStringList{"--new-instance", lookup, " IntToStr "} << "phplib" << "funlib" << "IntToStr";
}

void TestLookup::found()
{
    QFETCH(QStringList, args);
    QFETCH(QString, chosen);
    QFETCH(QString, library);
    QFETCH(QString, name);
    const lookup::Request r = lookup::fromArguments(args);
    // A look-up was found in the arguments, with no parse error.
    QVERIFY(r.asked);
    QCOMPARE(r.error, QString());
    const lookup::Outcome o = lookup::resolve(sources->refresh(), r, chosen);
    QCOMPARE(o.error, QString());
    QVERIFY(o.found);
    if (library == QLatin1String("user")) {
        QCOMPARE(int(o.hit.kind), int(search::Hit::User));
        // User hits are told apart by kind; the first user library is number 1.
        QCOMPARE(o.hit.userLibrary, 1);
    } else {
        QCOMPARE(int(o.hit.kind), int(search::Hit::Library));
        QCOMPARE(o.hit.library, library);
    }
    QCOMPARE(o.hit.name, name);

    // A name spelt as a library stores it is decided without the names, with the same hit.
    lookup::Outcome direct;
    const bool decided = resolvedExactly(r, chosen, direct);
    QCOMPARE(decided, library != QLatin1String("user") && args.last().trimmed().endsWith(name));
    if (decided) {
        QCOMPARE(int(direct.hit.kind), int(o.hit.kind));
        QCOMPARE(direct.hit.library, o.hit.library);
        QCOMPARE(direct.hit.name, o.hit.name);
    }
}

void TestLookup::notFoundOpensTheList_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("listQuery");
    QTest::newRow("part of a name") << QStringList{"--lookup", "str_pa"} << "str_pa";
    // IntToStr exists only in funlib, so asking in the php library finds nothing, and the list
    // opens on the query as typed.
    QTest::newRow("in a library") << QStringList{"--lookup", "php:IntToStr"} << "php:IntToStr";
    QTest::newRow("a double colon is a name") << QStringList{"--lookup", "std::vector"} << "std::vector";
    // A link's library/name form becomes the list's library:name query.
    QTest::newRow("link") << QStringList{"lexorin://lookup/php/str_p"} << "php:str_p";
    // %2F decodes to a slash inside the name, so a is not taken for a library.
    QTest::newRow("link, slash in the name") << QStringList{"lexorin://lookup/a%2Fb"} << "a/b";
}

void TestLookup::notFoundOpensTheList()
{
    QFETCH(QStringList, args);
    QFETCH(QString, listQuery);
    const lookup::Outcome o = lookup::resolve(sources->refresh(), lookup::fromArguments(args), QStringLiteral("funlib"));
    QVERIFY(!o.found);
    QCOMPARE(o.error, QString());
    QCOMPARE(o.listQuery, listQuery);
    lookup::Outcome direct;
    QVERIFY(!resolvedExactly(lookup::fromArguments(args), QStringLiteral("funlib"), direct));
}

void TestLookup::badInputIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a part of the message
    QTest::newRow("empty") << QStringList{"--lookup", ""} << "没有给出要查找的函数名";
    QTest::newRow("blank") << QStringList{"--lookup", "  "} << "没有给出要查找的函数名";
    // A missing value gets its own message, unlike an empty or blank one.
    QTest::newRow("no value") << QStringList{"--lookup"} << "缺少要查找的函数名";
    QTest::newRow("library only") << QStringList{"--lookup", "php:"} << "没有给出要查找的函数名";
    QTest::newRow("10000 characters") << QStringList{"--lookup", QString(10000, QLatin1Char('a'))} << "太长";
    QTest::newRow("newline") << QStringList{"--lookup", "str\npad"} << "控制字符";
    QTest::newRow("escape") << QStringList{"--lookup", "str\x1b[2Jpad"} << "控制字符";
    // The explicit length 7 keeps the embedded NUL, which a plain literal would cut off.
    QTest::newRow("NUL") << QStringList{"--lookup", QString::fromLatin1("str\0pad", 7)} << "控制字符";
    QTest::newRow("unknown library") << QStringList{"--lookup", "cobol:MOVE"} << "没有名为“cobol”的函数库";
    QTest::newRow("link, unknown library") << QStringList{"lexorin://lookup/cobol/MOVE"} << "没有名为“cobol”的函数库";
    QTest::newRow("link, broken escape") << QStringList{"lexorin://lookup/str%zzpad"} << "百分号编码有误";
    QTest::newRow("link, cut escape") << QStringList{"lexorin://lookup/str%2"} << "百分号编码有误";
    // The escapes are well formed, but the bytes they give are not whole UTF-8.
    QTest::newRow("link, not UTF-8") << QStringList{"lexorin://lookup/%E5%8F"} << "百分号编码有误";
    QTest::newRow("link, encoded control") << QStringList{"lexorin://lookup/a%0Ab"} << "控制字符";
    QTest::newRow("link, empty") << QStringList{"lexorin://lookup/"} << "没有给出要查找的函数名";
    QTest::newRow("link, empty name") << QStringList{"lexorin://lookup/php/"} << "没有给出要查找的函数名";
    QTest::newRow("link, other") << QStringList{"lexorin://open/x"} << "无法识别的链接";
    QTest::newRow("link, 10000 characters") << QStringList{"lexorin://lookup/" + QString(10000, QLatin1Char('a'))} << "太长";
    // Three thousand bare percent signs are reported as a bad escape rather than as too long.
    QTest::newRow("link, long escapes") << QStringList{"lexorin://lookup/" + QString(3000, QLatin1Char('%'))} << "百分号编码有误";
}

void TestLookup::badInputIsRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const lookup::Request r = lookup::fromArguments(args);
    // Refused input still counts as asked; the refusal is carried in Outcome::error.
    QVERIFY(r.asked);
    const lookup::Outcome o = lookup::resolve(sources->refresh(), r, QStringLiteral("funlib"));
    QVERIFY(!o.found);
    QVERIFY2(o.error.contains(message), qPrintable(o.error));
    // A refused look-up opens no list.
    QCOMPARE(o.listQuery, QString());
    lookup::Outcome direct;
    // The quick path never decides refused input.
    QVERIFY(!resolvedExactly(r, QStringLiteral("funlib"), direct));
}

// QTEST_GUILESS_MAIN: these tests create no widgets.
QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
