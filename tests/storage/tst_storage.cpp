/*
 * Tests the storage layer against real database files. Covered are the data modules Tsqdm and Tdm,
 * which open a function library or the user database, the Connection and Query wrappers with their
 * DbError, the mytklib.ini catalogue, file identities that make a replaced file be reopened, kept
 * in-memory copies and the library check. Most tests build a ProgramFolder, add a library or the
 * user database, open it through a module and compare query results with what was written.
 * Function names are stored enciphered: tests cipher a name with Tmylib::myDecrypt mode 1 and read
 * one back with mode 0. Several tests change a file behind an open connection.
 */
#include "fixture.h"
#include "storage/catalogue.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "storage/fileidentity.h"
#include "storage/keptcopy.h"
#include "storage/libfile.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

// QtTest pairs each name_data slot with the slot called name and runs that slot once per row it
// adds.
class TestStorage : public QObject
{
    Q_OBJECT
private slots:
    void openconnxe_data();
    void openconnxe();
    void folderNamedLikeLibraryFailsAtStatement();
    void libraryRoundTrip_data();
    void libraryRoundTrip();
    void libraryNeedsItsPassword();
    void truncatedLibraryIsAnEngineError();
    void boundValuesKeepQuotes();
    void missingUserDatabaseIsNotCreated();
    void userDatabaseTables();
    void catalogueRead();
    void catalogueAddNeverReplaces_data();
    void catalogueAddNeverReplaces();
    void catalogueMissing();
    void replacedFileIsReopened_data();
    void replacedFileIsReopened();
    void pinnedFixtureKeepsOpening();
    void catalogueAddKeepsGbkAndComments();
    void copiedRowsKeepTypesAndBytes();
    void keptCopyFollowsTheFile();
    void lockedFileIsWaitedFor();
    void readOnlyHandleIsReopened();
    void libraryCheck_data();
    void libraryCheck();
};

namespace {

// Builds a library with one category and one function named name in it, so two libraries can be
// told apart by the name a query returns.
LibContent oneFunction(const QString &name)
{
    LibContent c;
    c.categories = QStringList{QStringLiteral("类")};
    FunRecord r;
    r.name = name;
    r.category = c.categories.first();
    c.functions << r;
    return c;
}

} // namespace

// openconnxe trims blanks around the name and opens syslib/<name>.lib. It refuses empty or blank
// names, a missing file, and names that would leave syslib or are absolute.
void TestStorage::openconnxe_data()
{
    QTest::addColumn<QString>("mdb");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << QStringLiteral("funlib") << true;
    QTest::newRow("surrounded by blanks") << QStringLiteral("  funlib \t") << true;
    QTest::newRow("blanks") << QStringLiteral("   ") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("missing") << QStringLiteral("nolib") << false;
    QTest::newRow("leaves syslib") << QStringLiteral("../syslib/funlib") << false;
    QTest::newRow("absolute") << QStringLiteral("/tmp/funlib") << false;
}

void TestStorage::openconnxe()
{
    QFETCH(QString, mdb);
    QFETCH(bool, ok);
    ProgramFolder pf;
    pf.addLibrary(QStringLiteral("funlib"), sampleLibrary());
    Tsqdm m;
    QCOMPARE(m.openconnxe(mdb), ok);
    if (ok) {
        m.FDQuery1.open(QStringLiteral("select * from xefun"));
        QCOMPARE(m.FDQuery1.recordCount(), sampleLibrary().functions.size());
        // The connection's file is the library inside the fixture's syslib folder, not some other
        // file that merely has the same name.
        QCOMPARE(m.FDConnection1.file(), pf.file(QStringLiteral("syslib/funlib.lib")));
    } else {
        // A refused name leaves the connection unconnected rather than half open.
        QVERIFY(!m.FDConnection1.isConnected());
    }
    // The message for a missing library keeps its fixed opening text whatever name is passed.
    QVERIFY(Tsqdm::missingMessage(QStringLiteral("x")).startsWith(QStringLiteral("函数库文件不存在或无法打开：")));
}

void TestStorage::folderNamedLikeLibraryFailsAtStatement()
{
    ProgramFolder pf;
    QDir().mkpath(pf.file(QStringLiteral("syslib/dir.lib")));
    Tsqdm m;
    // openconnxe accepts a folder named like a library, so opening is deferred; the failure
    // appears as a DbError at the first statement.
    QVERIFY(m.openconnxe(QStringLiteral("dir")));
    QVERIFY_EXCEPTION_THROWN(m.FDQuery1.open(QStringLiteral("select * from xefun")), DbError);
}

// Runs the round trip once with the narrow xefun schema and once with the wide one.
void TestStorage::libraryRoundTrip_data()
{
    QTest::addColumn<bool>("wide");
    QTest::newRow("narrow") << false;
    QTest::newRow("wide") << true;
}

void TestStorage::libraryRoundTrip()
{
    QFETCH(bool, wide);
    ProgramFolder pf;
    const LibContent src = sampleLibrary();
    pf.addLibrary(QStringLiteral("funlib"), src, wide);
    Tsqdm m;
    QVERIFY(m.openconnxe(QStringLiteral("funlib")));
    Query &q = m.FDQuery1;
    q.open(QStringLiteral("select sql from sqlite_master where name='xefun'"));
    QString expected = wide ? LibFile::createXefunWide() : LibFile::createXefun();
    expected.chop(1); // the stored statement has no closing semicolon
    // The schema stored in the file is exactly the statement LibFile uses to create xefun.
    QCOMPARE(q.field(QStringLiteral("sql")), expected);

    q.open(QStringLiteral("select * from xefun"));
    QCOMPARE(q.recordCount(), src.functions.size());
    int i = 0;
    for (q.first(); !q.eof(); q.next(), ++i) {
        const QString cipher = q.field(QStringLiteral("funname"));
        // funname holds the cipher text, which must not contain the plain name.
        QVERIFY(!cipher.contains(src.functions[i].name));
        QCOMPARE(Tmylib::myDecrypt(cipher, 0), src.functions[i].name);
        QCOMPARE(q.field(QStringLiteral("LB")), src.functions[i].category);
        QCOMPARE(lexorin::unpackBody(q.blob(QStringLiteral("example"))), src.functions[i].example);
    }
    // An unknown column throws instead of yielding an empty value.
    QVERIFY_EXCEPTION_THROWN(q.field(QStringLiteral("nosuchcolumn")), DbError);
    q.close();

    // a lookup by name compares cipher texts
    q.open(QStringLiteral("select * from xefun where funname=?"), {Tmylib::myDecrypt(QStringLiteral("GetTab"), 1)});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.field(QStringLiteral("fundem")), QStringLiteral("取得制表符"));

    q.open(QStringLiteral("select title from xelb"));
    // The category table xelb holds the two categories of the sample library.
    QCOMPARE(q.recordCount(), 2);
}

void TestStorage::libraryNeedsItsPassword()
{
    ProgramFolder pf;
    pf.addLibrary(QStringLiteral("funlib"), sampleLibrary());
    Connection plain;
    // With no key the file is read as a plain database, which the encrypted library is not.
    plain.setFile(pf.file(QStringLiteral("syslib/funlib.lib")), QString(), false);
    try {
        // handle() opens the file on first use, so this is where the error appears.
        plain.handle();
        QFAIL("an encrypted file opened without its key");
    } catch (const DbError &e) {
        // message() keeps the engine's text verbatim; 26 is SQLite's SQLITE_NOTADB.
        QCOMPARE(e.message(), QStringLiteral("file is encrypted or is not a database"));
        // the user reads a Chinese sentence first, the engine's text after it
        QCOMPARE(e.code(), 26);
        // what() joins the explanation for the code and the engine's text with a newline.
        QVERIFY(QString::fromUtf8(e.what()).startsWith(DbError::explain(26) + QStringLiteral("\nfile is encrypted")));
    }
    Connection wrong;
    wrong.setFile(pf.file(QStringLiteral("syslib/funlib.lib")), QStringLiteral("qe480tk5w36"), true);
    // A wrong key fails the same way as no key.
    QVERIFY_EXCEPTION_THROWN(wrong.handle(), DbError);
}

void TestStorage::truncatedLibraryIsAnEngineError()
{
    ProgramFolder pf;
    pf.addLibrary(QStringLiteral("funlib"), sampleLibrary());
    QFile f(pf.file(QStringLiteral("syslib/funlib.lib")));
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The file is cut to a third of its size plus 100 bytes, keeping the header but losing pages.
    QVERIFY(f.resize(f.size() / 3 + 100));
    f.close();
    Tsqdm m;
    // Opening still succeeds; the damage shows only when a statement reads the lost pages.
    QVERIFY(m.openconnxe(QStringLiteral("funlib")));
    QVERIFY_EXCEPTION_THROWN(m.FDQuery1.open(QStringLiteral("select * from xefun")), DbError);
}

void TestStorage::boundValuesKeepQuotes()
{
    ProgramFolder pf;
    pf.addUserDb();
    Tdm d;
    d.openconnuser();
    // Quotes, a semicolon and a comment marker in a bound value must reach the database as data,
    // not as SQL.
    const QString title = QStringLiteral("It's a \"quoted\"; drop table myfun; --");
    d.ADOQuery1.exec(QStringLiteral("insert into userlb1(title) values(?)"), {title});
    d.ADOQuery1.open(QStringLiteral("select * from userlb1 where title=?"), {title});
    QCOMPARE(d.ADOQuery1.recordCount(), 1);
    QCOMPARE(d.ADOQuery1.field(QStringLiteral("title")), title);
    // Jet compares text without regard to case; so does the stand-in
    d.ADOQuery1.open(QStringLiteral("select * from myfun where title=?"), {QStringLiteral("delphi函数")});
    QCOMPARE(d.ADOQuery1.recordCount(), 1);
    // A placeholder with no bound value is an error, not a match against null.
    QVERIFY_EXCEPTION_THROWN(d.ADOQuery1.open(QStringLiteral("select * from myfun where title=?")), DbError);
}

void TestStorage::missingUserDatabaseIsNotCreated()
{
    ProgramFolder pf;
    Tdm d;
    // openconnuser does not create the user database when it is missing.
    d.openconnuser();
    try {
        d.ADOQuery1.open(QStringLiteral("select * from myfun"));
        QFAIL("a missing user database was opened");
    } catch (const DbError &e) {
        // The first statement fails with the engine's message instead of creating an empty file.
        QVERIFY(e.message().contains(QStringLiteral("unable to open database file")));
    }
    QVERIFY(!QFile::exists(Tdm::userPath()));
    // gettable answers an empty list and createtable false, and neither call creates the file.
    QVERIFY(d.gettable(QString()).isEmpty());
    QVERIFY(!d.createtable(QString(), QStringLiteral("create table t(a)")));
    QVERIFY(!QFile::exists(Tdm::userPath()));
}

void TestStorage::userDatabaseTables()
{
    ProgramFolder pf;
    pf.addUserDb();
    Tdm d;
    // A blank database name means the default user database.
    const QStringList tables = d.gettable(QStringLiteral("  "));
    for (const char *t : {"myfun", "userlb1", "userfun5", "mytree", "mydoc"})
        QVERIFY2(tables.contains(QString::fromLatin1(t)), t);
    QVERIFY(d.createtable(QString(), QStringLiteral("create table extra(id integer)")));
    // Creating an existing table returns false rather than throwing.
    QVERIFY(!d.createtable(QString(), QStringLiteral("create table extra(id integer)")));
    QVERIFY(d.gettable(QString()).contains(QStringLiteral("extra")));
    d.openconnuser();
    d.ADOQuery1.open(QStringLiteral("select * from myfun"));
    // The user database template holds five myfun rows.
    QCOMPARE(d.ADOQuery1.recordCount(), 5);
    QCOMPARE(d.ADOQuery1.field(QStringLiteral("title")), QStringLiteral("Delphi函数"));
    d.closedb();
    QVERIFY(!d.ADOConnection1.isConnected());
}

void TestStorage::catalogueRead()
{
    ProgramFolder pf;
    // Sections are deliberately out of order and padded with blanks. Item1 has a blank kmname.
    pf.writeCatalogue(QStringLiteral("[Item2]\nkmname= VC函数库 \nmdbname=vclib\n"
                                     "[Item1]\nkmname=  \nmdbname=hidden\n"
                                     "[Item3]\nkmname=Delphi函数库\nmdbname=funlib\ndaver=2026-01-01\n"));
    const QList<CatalogueEntry> e = Catalogue::read();
    // Entries come in file order, not section-number order; values are trimmed and entries with a
    // blank kmname are dropped.
    QCOMPARE(e.size(), 2);
    QCOMPARE(e[0].kmname, QStringLiteral("VC函数库"));
    QCOMPARE(e[0].mdbname, QStringLiteral("vclib"));
    QCOMPARE(e[1].section, QStringLiteral("Item3"));
    QCOMPARE(e[1].daver, QStringLiteral("2026-01-01"));
}

void TestStorage::catalogueAddNeverReplaces_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("section");
    // add numbers the new section one past the highest ItemN present and never fills a gap. With
    // Item1 and Item3 it gives Item4, with Item1 and Item2 Item3, on an empty file Item1, and with
    // only Item2 Item3.
    QTest::newRow("gap") << QStringLiteral("[Item1]\nkmname=a\n[Item3]\nkmname=c\n") << QStringLiteral("Item4");
    QTest::newRow("dense") << QStringLiteral("[Item1]\nkmname=a\n[Item2]\nkmname=b\n") << QStringLiteral("Item3");
    QTest::newRow("empty file") << QString() << QStringLiteral("Item1");
    QTest::newRow("gap at start") << QStringLiteral("[Item2]\nkmname=b\n") << QStringLiteral("Item3");
}

void TestStorage::catalogueAddNeverReplaces()
{
    QFETCH(QString, existing);
    QFETCH(QString, section);
    ProgramFolder pf;
    pf.writeCatalogue(existing);
    const int before = Catalogue::read().size();
    // add trims both names and returns the section it wrote.
    QCOMPARE(Catalogue::add(QStringLiteral(" Java函数库 "), QStringLiteral(" javalib "), QStringLiteral("2026-12-01")),
             section);
    const QList<CatalogueEntry> after = Catalogue::read();
    QCOMPARE(after.size(), before + 1);
    // The new entry reads back as the last one.
    QCOMPARE(after.last().kmname, QStringLiteral("Java函数库"));
    QCOMPARE(after.last().mdbname, QStringLiteral("javalib"));
}

void TestStorage::catalogueMissing()
{
    ProgramFolder pf;
    QVERIFY(!Catalogue::exists());
    // With no catalogue, read yields nothing and add returns an empty section without creating the
    // file.
    QVERIFY(Catalogue::read().isEmpty());
    QVERIFY(Catalogue::add(QStringLiteral("x"), QStringLiteral("y"), QString()).isEmpty());
    QVERIFY(!QFile::exists(Catalogue::path()));
    QVERIFY(Catalogue::missingMessage().startsWith(QStringLiteral("您当前使用的软件不完全请到官网http")));
    // a catalogue that is neither UTF-8 nor sensible GBK still reads without a crash
    pf.writeFile(QStringLiteral("mytklib.ini"), QByteArray("[Item1]\nkmname=\xFF\xFE\x80\x81\nmdbname=x\n"));
    // The entry still counts even though its name cannot be decoded sensibly.
    QCOMPARE(Catalogue::read().size(), 1);
}

void TestStorage::replacedFileIsReopened_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::newRow("deleted, another renamed into place") << true;
    QTest::newRow("overwritten in place") << false;
}

void TestStorage::replacedFileIsReopened()
{
    QFETCH(bool, renamed);
    ProgramFolder pf;
    const QString lib = pf.file(QStringLiteral("syslib/x.lib"));
    pf.addLibrary(QStringLiteral("x"), oneFunction(QStringLiteral("Old")));
    // An unchanged file gives the same identity twice; a missing file gives one with exists false.
    const FileIdentity before = fileIdentity(lib);
    QVERIFY(before.exists);
    QCOMPARE(fileIdentity(lib), before);
    QVERIFY(!fileIdentity(pf.file(QStringLiteral("syslib/none.lib"))).exists);

    Tsqdm m;
    auto names = [&m] {
        QStringList r;
        m.FDQuery1.open(QStringLiteral("select funname from xefun"));
        for (m.FDQuery1.first(); !m.FDQuery1.eof(); m.FDQuery1.next())
            r << Tmylib::myDecrypt(m.FDQuery1.field(QStringLiteral("funname")), 0);
        m.FDQuery1.close();
        return r;
    };
    QVERIFY(m.openconnxe(QStringLiteral("x")));
    QCOMPARE(names(), QStringList{QStringLiteral("Old")});
    // our own write keeps the handle
    m.FDQuery1.exec(QStringLiteral("update xefun set useunit='u'"));
    // The inode stays the same after the program's own write, so that write does not count as a
    // replacement.
    QCOMPARE(fileIdentity(lib).inode, before.inode);

    const QString other = pf.file(QStringLiteral("new.lib"));
    LibFile::create(other, oneFunction(QStringLiteral("New")));
    // Remove plus rename gives the path a new inode; an in-place overwrite keeps the inode, yet
    // the identity must still differ, so identity covers more than the inode.
    if (renamed) {
        QVERIFY(QFile::remove(lib));
        QVERIFY(QFile::rename(other, lib));
    } else {
        QFile in(other), out(lib);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.readAll());
    }
    QVERIFY(fileIdentity(lib) != before);
    // openconnxe sees the changed identity and reopens. A handle on the removed file would
    // otherwise keep reading the old data.
    QVERIFY(m.openconnxe(QStringLiteral("x")));
    QCOMPARE(names(), QStringList{QStringLiteral("New")});

    // a write lands in the file that is there now
    m.FDQuery1.exec(QStringLiteral("insert into xefun(funname,lb) values(?,?)"),
                    {Tmylib::myDecrypt(QStringLiteral("Added"), 1), QStringLiteral("类")});
    // Disconnecting and reopening shows the insert was written to the new file.
    m.FDConnection1.disconnect();
    QVERIFY(m.openconnxe(QStringLiteral("x")));
    QCOMPARE(names(), (QStringList{QStringLiteral("New"), QStringLiteral("Added")}));
}

void TestStorage::pinnedFixtureKeepsOpening()
{
    // Written by the program's own library builder; it must open with every engine the
    // program is built with.
    ProgramFolder pf;
    // LEXORIN_TEST_DATA is supplied by the build and points at the checked-in fixture folder.
    QVERIFY(QFile::copy(QStringLiteral(LEXORIN_TEST_DATA "/pinned.lib"), pf.file(QStringLiteral("syslib/pinned.lib"))));
    Tsqdm m;
    QVERIFY(m.openconnxe(QStringLiteral("pinned")));
    Query &q = m.FDQuery1;
    q.open(QStringLiteral("select * from xefun order by Id"));
    QStringList rows;
    for (q.first(); !q.eof(); q.next())
        rows << Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0) + QLatin1Char('|') + q.field(QStringLiteral("lb"))
                    + QLatin1Char('|') + q.field(QStringLiteral("fundem")) + QLatin1Char('|')
                    + lexorin::unpackBody(q.blob(QStringLiteral("example")));
    // Rows come in Id order; the third row has an empty example body.
    QCOMPARE(rows, (QStringList{QStringLiteral("Copy|字符串处理|取子串|s := Copy('abc', 2, 1);"),
                                QStringLiteral("Abs|数学运算|绝对值|x := Abs(-1);"),
                                QStringLiteral("中文名|数学运算|中文开头|")}));
    // the handle runs with the pinned page format
    q.open(QStringLiteral("PRAGMA cipher_page_size"));
    QCOMPARE(q.field(QStringLiteral("cipher_page_size")), QStringLiteral("1024"));
    q.open(QStringLiteral("PRAGMA kdf_iter"));
    QCOMPARE(q.field(QStringLiteral("kdf_iter")), QStringLiteral("64000"));
}

void TestStorage::catalogueAddKeepsGbkAndComments()
{
    ProgramFolder pf;
    // 函数库 in GBK: BA AF CA FD BF E2
    const QByteArray gbk("; \xBA\xAF\xCA\xFD\xBF\xE2\r\n[Item1]\r\nkmname=Delphi\xBA\xAF\xCA\xFD\xBF\xE2\r\nmdbname=funlib\r\n");
    pf.writeFile(QStringLiteral("mytklib.ini"), gbk);
    QCOMPARE(Catalogue::add(QStringLiteral("VC函数库"), QStringLiteral("vclib"), QStringLiteral("2026-12-01")),
             QStringLiteral("Item2"));
    QFile f(Catalogue::path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // The new section is appended after a blank line, with CRLF line ends and the Chinese text
    // written in GBK; the comment and the first section are left as they were.
    QCOMPARE(after, gbk + "\r\n[Item2]\r\nkmname=VC\xBA\xAF\xCA\xFD\xBF\xE2\r\nmdbname=vclib\r\ndaver=2026-12-01\r\n");
    QCOMPARE(Catalogue::read().size(), 2);
}

// A LIKE over a copy answers as over the original: every value keeps its type and its bytes,
// text that is not UTF-8 included. Writes to memory move no file's write count.
void TestStorage::copiedRowsKeepTypesAndBytes()
{
    Connection from, to;
    from.setMemory();
    to.setMemory();
    // The rows mix text, a blob cast to text, a raw blob, an integer, nulls, a huge real and LIKE
    // wildcard characters stored as text.
    execScript(from, QStringLiteral("CREATE TABLE t(a text, b); INSERT INTO t VALUES"
                                    "('plain', 1), (CAST(x'41ff4200' AS TEXT), 2.5), (x'00fe', NULL),"
                                    "(42, 'x'), (NULL, 'y'), (1.5e300, '%_');"));
    execScript(to, QStringLiteral("CREATE TABLE c(a, b);"));
    // The count covers all connections; inserting into a memory database must leave it unchanged.
    const quint64 writes = Connection::writeCount();
    QCOMPARE(copyRows(from, QStringLiteral("select a, b from t"), to, QStringLiteral("insert into c values(?,?)")),
             qint64(6));
    QCOMPARE(Connection::writeCount(), writes);

    // typeof and hex compare storage class and exact bytes, and the LIKE column checks that
    // matching behaves identically on the copy.
    const QString look = QStringLiteral("select typeof(a), hex(a), typeof(b), hex(b), a like '%B%' from %1");
    Query qa(&from), qb(&to);
    qa.open(look.arg(QStringLiteral("t")));
    qb.open(look.arg(QStringLiteral("c")));
    QCOMPARE(qb.recordCount(), qa.recordCount());
    for (qa.first(), qb.first(); !qa.eof(); qa.next(), qb.next())
        for (int c = 0; c < 5; ++c)
            QCOMPARE(qb.at(c), qa.at(c));

    // A select of one column into a two-placeholder insert is refused with DbError.
    QVERIFY_EXCEPTION_THROWN(copyRows(from, QStringLiteral("select a from t"), to, QStringLiteral("insert into c values(?,?)")),
                             DbError);
}

// The kept copy answers for the file as it is: after a write of the program's own, and after
// another file of the same size has been renamed into its place.
void TestStorage::keptCopyFollowsTheFile()
{
    ProgramFolder pf;
    const QString path = pf.file(QStringLiteral("a.db"));
    const QString other = pf.file(QStringLiteral("b.db"));
    // Both files get the same table and row, so they have the same size and content to start with.
    for (const QString &p : {path, other}) {
        Connection c;
        c.setFile(p, QString(), false, true);
        execScript(c, QStringLiteral("CREATE TABLE t(name text, fundem text); INSERT INTO t VALUES('one', 'aa');"));
    }
    {
        Connection c;
        c.setFile(other, QString(), false);
        // Changing 'one' to 'new' keeps b.db the same size as a.db but gives it different content.
        execScript(c, QStringLiteral("UPDATE t SET name='new'"));
    }
    // forget drops copies kept by earlier tests so the first call below has to build one.
    keptcopy::forget();
    Connection conn;
    conn.setFile(path, QString(), false);
    const QStringList cols{QStringLiteral("name"), QStringLiteral("fundem")};
    const auto names = [&] {
        QStringList r;
        // keptcopy::of returns a connection whose table d holds the given columns of t, or null. A
        // null copy is reported as the text no copy so the comparison fails visibly.
        Connection *copy = keptcopy::of(conn, QStringLiteral("t"), cols);
        if (!copy)
            return QStringList{QStringLiteral("no copy")};
        Query q(copy);
        q.open(QStringLiteral("select name from d where fundem like '%a%'"));
        for (q.first(); !q.eof(); q.next())
            r << q.at(0).toString();
        return r;
    };
    QCOMPARE(names(), QStringList{QStringLiteral("one")});
    Connection *first = keptcopy::of(conn, QStringLiteral("t"), cols);
    QCOMPARE(keptcopy::of(conn, QStringLiteral("t"), cols), first); // kept, not made again

    Query w(&conn);
    // A write through conn must make the next call rebuild the copy.
    w.exec(QStringLiteral("INSERT INTO t VALUES('two', 'ab')"));
    QCOMPARE(names(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    const FileIdentity before = fileIdentity(path);
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(other, path));
    QVERIFY(fileIdentity(path) != before);
    // The renamed file has the same size, yet the copy follows the new identity.
    QCOMPARE(names(), QStringList{QStringLiteral("new")});
    keptcopy::forget();
}

// A second program holding the file for a moment delays a write instead of failing it.
void TestStorage::lockedFileIsWaitedFor()
{
    ProgramFolder pf;
    pf.addUserDb();
    Connection holder;
    holder.setFile(Tdm::userPath(), QString(), false);
    // The holder's exclusive transaction blocks every other writer until the thread commits 300 ms
    // later.
    Query(&holder).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    QScopedPointer<QThread> release(QThread::create([&holder] {
        QThread::msleep(300);
        Query(&holder).exec(QStringLiteral("COMMIT"));
    }));
    release->start();
    Connection writer;
    writer.setFile(Tdm::userPath(), QString(), false);
    bool written = false;
    try {
        // This write must wait longer than the lock is held rather than fail with a busy error.
        Query(&writer).exec(QStringLiteral("create table waited(a)"));
        written = true;
    } catch (const DbError &e) {
        // Prints the engine's text so a failure explains itself.
        qWarning() << e.what();
    }
    // Joining before the check keeps the thread from outliving holder.
    release->wait();
    QVERIFY(written);
}

// The engine opens a file it may not write read-only; once the file is writable again the next
// write goes through without a restart. (Run as root, the test drops to another user for the
// steps that must meet the permissions.)
void TestStorage::readOnlyHandleIsReopened()
{
    ProgramFolder pf;
    pf.addUserDb();
    const QByteArray file = QFile::encodeName(Tdm::userPath());
    // Root ignores permission bits, so the steps that must meet them run as user 65534.
    const bool root = geteuid() == 0;
    if (root)
        ::chmod(QFile::encodeName(pf.path() + QStringLiteral("syslib")).constData(), 0777);
    ::chmod(QFile::encodeName(pf.path()).constData(), 0755);
    ::chmod(file.constData(), 0444);
    // asUser returns false if switching the effective user fails in either direction, which fails
    // the QVERIFY around it.
    auto asUser = [root](const std::function<void()> &step) {
        if (root && seteuid(65534) != 0)
            return false;
        step();
        return !root || seteuid(0) == 0;
    };
    Connection c;
    c.setFile(Tdm::userPath(), QString(), false);
    int refused = 0;
    bool written = false;
    QVERIFY(asUser([&] {
        Query q(&c);
        // Reading first opens the handle while the file is still read-only, so the engine opens it
        // read-only.
        q.open(QStringLiteral("select count(*) from myfun"));
        try {
            q.exec(QStringLiteral("create table later(a)"));
        } catch (const DbError &e) {
            refused = e.code();
        }
    }));
    ::chmod(file.constData(), 0666);
    QVERIFY(asUser([&] {
        try {
            Query(&c).exec(QStringLiteral("create table later(a)"));
            written = true;
        } catch (const DbError &e) {
            qWarning() << e.what();
        }
        // Disconnecting happens as the same user that opened the handle.
        c.disconnect();
    }));
    QCOMPARE(refused, 8); // SQLITE_READONLY
    QVERIFY(written);
}

void TestStorage::libraryCheck_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("library");
    // Each fault breaks one thing a library needs: the key, the file format, the category table,
    // or a column of the function table.
    QTest::newRow("sound") << QString() << true;
    QTest::newRow("wrong password") << QStringLiteral("password") << false;
    QTest::newRow("not a database") << QStringLiteral("bytes") << false;
    QTest::newRow("no category table") << QStringLiteral("xelb") << false;
    QTest::newRow("function table lacks a column") << QStringLiteral("column") << false;
}

void TestStorage::libraryCheck()
{
    QFETCH(QString, fault);
    QFETCH(bool, library);
    ProgramFolder pf;
    const QString path = pf.file(QStringLiteral("check.lib"));
    if (fault == QLatin1String("bytes")) {
        // 8192 bytes of one letter are not a database file at all.
        pf.writeFile(QStringLiteral("check.lib"), QByteArray(8192, 'x'));
    } else {
        LibFile::create(path, oneFunction(QStringLiteral("f")));
        Connection c;
        c.setFile(path, Settings::libraryPassword(), true);
        if (fault == QLatin1String("password"))
            Query(&c).exec(QStringLiteral("PRAGMA rekey='other'"));
        else if (fault == QLatin1String("xelb"))
            Query(&c).exec(QStringLiteral("drop table xelb"));
        else if (fault == QLatin1String("column"))
            execScript(c, QStringLiteral("create table x2 as select Id,funname,useunit,lb,dt,fundem,dem from xefun;"
                                         "drop table xefun; alter table x2 rename to xefun;"));
        c.disconnect();
    }
    QString why;
    QCOMPARE(LibFile::isLibrary(path, &why), library);
    // isLibrary gives a reason exactly when it rejects the file.
    QCOMPARE(why.isEmpty(), library);
}

QTEST_GUILESS_MAIN(TestStorage)
#include "tst_storage.moc"
