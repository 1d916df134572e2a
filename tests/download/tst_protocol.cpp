/*
 * Table-driven checks of the pure helpers in the Download namespace, which need no network or
 * window. Covered are form-body encoding, the keyword's double encoding, the nodata reply, price
 * text, catalogue parsing with its working copy on disk, splitting of list values, descriptor
 * reading, mapping a file address to a path under mytm, and filing by file kind. Each check pairs
 * a _data table with a function that fetches one row and compares a single helper's result.
 */
#include "download/protocol.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Download;

class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void formEncoding_data();
    void formEncoding();
    void keywordTwiceEncoded_data();
    void keywordTwiceEncoded();
    void noData_data();
    void noData();
    void price_data();
    void price();
    void catalogueRecords();
    void catalogueLongAndRepeated();
    void listSplitting_data();
    void listSplitting();
    void descriptor_data();
    void descriptor();
    void targets_data();
    void targets();
    void filing_data();
    void filing();
};

void TestProtocol::formEncoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("body");
    // Letters, digits and *-._ pass unchanged.
    QTest::newRow("kept") << "keyword" << "Az09*-._" << QByteArray("keyword=Az09*-._");
    // A blank becomes '+', while '+', '&', '=' and '%' are percent-escaped so they cannot be
    // mistaken for separators.
    QTest::newRow("blank and signs") << "password" << "a b+c&d=e%" << QByteArray("password=a+b%2Bc%26d%3De%25");
    // A non-ASCII character turns into the escapes of its UTF-8 bytes.
    QTest::newRow("utf-8 bytes") << "name" << QStringLiteral("中") << QByteArray("name=%E4%B8%AD");
    QTest::newRow("empty") << "keyword" << "" << QByteArray("keyword=");
}

void TestProtocol::formEncoding()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QByteArray, body);
    QCOMPARE(formBody({{name, value}}), body);
    // Several pairs are joined with '&' in the order given, without sorting.
    QCOMPARE(formBody({{QStringLiteral("password"), QStringLiteral("p")}, {QStringLiteral("name"), QStringLiteral("n")},
                       {QStringLiteral("selid"), QStringLiteral("3")}}),
             QByteArray("password=p&name=n&selid=3"));
}

void TestProtocol::keywordTwiceEncoded_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QByteArray>("body");
    // keywordValue escapes the keyword's GBK bytes, and formBody escapes the result again. Each
    // '%' therefore becomes "%25": %D6%D0 turns into %25D6%25D0.
    QTest::newRow("gbk") << QStringLiteral("中") << QByteArray("keyword=%25D6%25D0");
    // The first pass turns the blank into '+', and the second pass escapes that '+' as %2B.
    QTest::newRow("blank") << "a b" << QByteArray("keyword=a%2Bb");
    // The first pass leaves these characters alone, so only formBody escapes them.
    QTest::newRow("kept by the first pass only") << "@$!'()" << QByteArray("keyword=%40%24%21%27%28%29");
}

void TestProtocol::keywordTwiceEncoded()
{
    QFETCH(QString, keyword);
    QFETCH(QByteArray, body);
    QCOMPARE(formBody({{QStringLiteral("keyword"), keywordValue(keyword)}}), body);
}

void TestProtocol::noData_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("nodata");
    // The match ignores case and surrounding blanks but needs the whole word: "nodata!" and the
    // empty reply do not count.
    QTest::newRow("plain") << "nodata" << true;
    QTest::newRow("capitals") << "NODATA" << true;
    QTest::newRow("blanks") << "  NoData \r\n" << true;
    QTest::newRow("more") << "nodata!" << false;
    QTest::newRow("empty") << "" << false;
}

void TestProtocol::noData()
{
    QFETCH(QString, reply);
    QFETCH(bool, nodata);
    QCOMPARE(isNoData(reply), nodata);
}

void TestProtocol::price_data()
{
    QTest::addColumn<QString>("pay");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << "25" << "25";
    QTest::newRow("fraction") << "9.9" << "9.9";
    // Trailing zeros are dropped; text that is not a number, or an empty value, shows as "0".
    QTest::newRow("trailing zeros") << "12.50" << "12.5";
    QTest::newRow("not a number") << "免费" << "0";
    QTest::newRow("empty") << "" << "0";
}

void TestProtocol::price()
{
    QFETCH(QString, pay);
    QFETCH(QString, shown);
    QCOMPARE(priceText(pay), shown);
}

void TestProtocol::catalogueRecords()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("myget.ini"));
    // <br/> and real line breaks mixed; defaults for pay and id; a section without title.
    const QString reply = QStringLiteral("[a]<br/>title=Delphi函数库<br/>dem=常用<br/>buyurl=http://x/y<br/>"
                                         "[b]\r\ntitle=  \r\npay=3\r\n[c]<br/>title=Java<br/>pay=25<br/>id=17<br/>");
    const QVector<CatalogueRecord> r = readCatalogue(reply, ini);
    // Section [b] has only a blank title and is dropped, so r[1] is [c].
    QCOMPARE(r.size(), 2);
    QCOMPARE(r[0].title, QStringLiteral("Delphi函数库"));
    // A missing pay or id reads as "0".
    QCOMPARE(r[0].pay, QStringLiteral("0"));
    QCOMPARE(r[0].id, QStringLiteral("0"));
    QCOMPARE(r[0].dem, QStringLiteral("常用"));
    QCOMPARE(r[0].buyurl, QStringLiteral("http://x/y"));
    QCOMPARE(r[1].pay, QStringLiteral("25"));
    QCOMPARE(r[1].id, QStringLiteral("17"));
    // The working copy holds the reply with real line breaks.
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString copy = QString::fromUtf8(f.readAll());
    QVERIFY(copy.contains(QStringLiteral("title=Delphi函数库\r\n")));
    QVERIFY(!copy.contains(QStringLiteral("<br/>")));
}

// A character outside the BMP across the point where the working copy is written in pieces
// keeps both halves; a section named again adds the keys its first block lacks.
void TestProtocol::catalogueLongAndRepeated()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("myget.ini"));
    const QString head = QStringLiteral("[a]\r\ntitle=");
    // The head is 11 characters, so the title holds 65524 x's and the x's fill indexes 11 to
    // 65534. The emoji's high surrogate lands at 65535 and its low surrogate at 65536, one on each
    // side of a 65536-unit piece.
    const QString title = QString(65535 - head.size(), QLatin1Char('x')) + QStringLiteral("😀");
    const QString reply = head + title + QStringLiteral("\r\n[b]\r\ntitle=t\r\n[A]\r\ntitle=late\r\npay=9\r\n");
    QVERIFY(reply.at(65535).isHighSurrogate());
    const QVector<CatalogueRecord> r = readCatalogue(reply, ini);
    QCOMPARE(r.size(), 2);
    // The title comes back whole, with both surrogates.
    QCOMPARE(r[0].title, title);
    // [A] joins [a] regardless of case. It adds pay=9, which the first block lacked, but its title
    // does not replace the first one.
    QCOMPARE(r[0].pay, QStringLiteral("9"));
    QCOMPARE(r[1].title, QStringLiteral("t"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The reply already uses CRLF, so the file holds exactly its UTF-8 bytes.
    QCOMPARE(f.readAll(), reply.toUtf8());
}

void TestProtocol::listSplitting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("entries");
    // Commas, blanks, tabs and line breaks all separate entries, and a run of them counts as one
    // separator.
    QTest::newRow("comma and blank") << "a,b c" << QStringList{"a", "b", "c"};
    QTest::newRow("runs count once") << " ,a,, \t b\r\n" << QStringList{"a", "b"};
    // Quotes group an entry and are removed from it.
    QTest::newRow("quoted keeps blanks") << "\"x y.gif\",z" << QStringList{"x y.gif", "z"};
    QTest::newRow("quoted comma") << "\"p,q\" r" << QStringList{"p,q", "r"};
    // Quoted entries that are empty or blank are dropped.
    QTest::newRow("empty quoted dropped") << "\"\" , \" \"" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestProtocol::listSplitting()
{
    QFETCH(QString, value);
    QFETCH(QStringList, entries);
    QCOMPARE(splitList(value), entries);
}

void TestProtocol::descriptor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("mdbname");
    const QString head = QStringLiteral("<Buyurl>http://s/</Buyurl><date>2016-07-05</date><url>http://s/t/a.rar</url>");
    // An empty List still yields one row, the database address from <url>.
    QTest::newRow("empty list: one row") << head + "<List></List><mdbname>funlib</mdbname>" << true
                                         << QStringList{"http://s/t/a.rar"} << "funlib";
    QTest::newRow("list rows in order") << head + "<List>http://s/t/b.gif, http://s/t/c.htm</List><mdbname>m</mdbname>"
                                        << true << QStringList{"http://s/t/a.rar", "http://s/t/b.gif", "http://s/t/c.htm"}
                                        << "m";
    // Without mdbname, ok is false but rows() still gives the database address, and the List is
    // ignored.
    QTest::newRow("no mdbname: database row only") << head + "<List>http://s/t/b.gif</List>" << false
                                                   << QStringList{"http://s/t/a.rar"} << "";
    // An mdbname with a slash, a backslash or only ".." is rejected and left empty.
    QTest::newRow("mdbname with a path") << head + "<mdbname>../evil</mdbname>" << false
                                         << QStringList{"http://s/t/a.rar"} << "";
    QTest::newRow("mdbname with a separator") << head + "<mdbname>a\\b</mdbname>" << false
                                              << QStringList{"http://s/t/a.rar"} << "";
    QTest::newRow("mdbname dots") << head + "<mdbname>..</mdbname>" << false << QStringList{"http://s/t/a.rar"} << "";
    // Without <date> or <Buyurl>, nothing is read and rows() is empty.
    QTest::newRow("no date: nothing") << "<Buyurl>x</Buyurl><url>u</url><mdbname>m</mdbname>" << false << QStringList{}
                                      << "";
    QTest::newRow("no buy link: nothing") << "<date>d</date><url>u</url><mdbname>m</mdbname>" << false
                                          << QStringList{} << "";
    // <buyurl> in lower case is not recognised.
    QTest::newRow("tags are case-sensitive") << "<buyurl>x</buyurl><date>d</date><mdbname>m</mdbname>" << false
                                             << QStringList{} << "";
}

void TestProtocol::descriptor()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, rows);
    QFETCH(QString, mdbname);
    const Descriptor d = readDescriptor(text);
    QCOMPARE(d.ok, ok);
    QCOMPARE(d.rows(), rows);
    QCOMPARE(d.mdbname, mdbname);
}

void TestProtocol::targets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("target"); // relative to mytm, empty: refused
    // The file keeps only its name when the address has at most one folder segment; the host and
    // port play no part.
    QTest::newRow("one folder segment") << "http://h:80/dt/abc.rar" << "abc.rar";
    QTest::newRow("token folder") << "http://h/Zm9v.YmFy/delphi-intro.htm" << "delphi-intro.htm";
    // Two folder segments, a ".." anywhere, a backslash or a missing name all give an empty
    // result.
    QTest::newRow("two folder segments") << "http://h/x/y/z.gif" << "";
    QTest::newRow("dot dot") << "http://h/dt/.." << "";
    QTest::newRow("dot dot inside") << "http://h/dt/../../etc/passwd" << "";
    QTest::newRow("backslash") << "http://h/dt/..\\..\\x" << "";
    QTest::newRow("no file name") << "http://h/dt/" << "";
    QTest::newRow("no folder") << "http://h/abc.rar" << "abc.rar";
}

void TestProtocol::targets()
{
    QFETCH(QString, url);
    QFETCH(QString, target);
    // An empty column means a null QString is expected; otherwise the expected path is the base
    // plus the target.
    QCOMPARE(targetPath(QStringLiteral("/p/mytm/"), url), target.isEmpty() ? QString() : "/p/mytm/" + target);
    QCOMPARE(unurl(QStringLiteral("http://h/x/y/z.gif")), QStringLiteral("y/z.gif"));
}

void TestProtocol::filing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    // Only row 0 with a rar extension, in any case, is the Database. A zip in row 0 or a rar in a
    // later row files as Other.
    QTest::newRow("database upper case") << 0 << "http://h/d/abc.RAR" << int(FileKind::Database);
    QTest::newRow("row 1 zip") << 0 << "http://h/d/abc.zip" << int(FileKind::Other);
    QTest::newRow("second rar") << 1 << "http://h/d/b.rar" << int(FileKind::Other);
    QTest::newRow("jpeg") << 1 << "http://h/d/photo.jpeg" << int(FileKind::Picture);
    QTest::newRow("gif") << 2 << "http://h/d/a.GIF" << int(FileKind::Picture);
    QTest::newRow("html") << 1 << "http://h/d/index.html" << int(FileKind::Page);
    QTest::newRow("js") << 1 << "http://h/d/app.js" << int(FileKind::Page);
    // Backslashes split the address the same way slashes do, so the name "s.css" is found.
    QTest::newRow("css") << 1 << "http://h\\d\\s.css" << int(FileKind::Page);
    QTest::newRow("no extension") << 1 << "http://h/d/readme" << int(FileKind::Other);
}

void TestProtocol::filing()
{
    QFETCH(int, row);
    QFETCH(QString, url);
    QFETCH(int, kind);
    // Name, then extension, then kind: each helper feeds the next.
    QCOMPARE(int(kindOf(row, extensionOf(fileNameOf(url)))), kind);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
