/*
 * Exercises the utility layer with QtTest: trimming text and cutting it between markers, resolving
 * the home path, creating folders, building the mail link, packing program bodies into zlib,
 * reading and writing INI files, and the settings built on them. Every file is written into a
 * QTemporaryDir, so each test starts from nothing and leaves nothing behind. The settings tests
 * point the home variable at a temporary directory and call Settings::reload so the new home is
 * read. At the end they unset it and reload again, so later tests see the normal home.
 */
#include "fixture.h"
#include "util/body.h"
#include "util/gbk.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/shell.h"
#include "util/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <zlib.h>

// QtTest runs each private slot as a test. A slot ending in _data fills the table that its
// same-named test reads through QFETCH, and the test then runs once per row.
class TestUtil : public QObject
{
    Q_OBJECT
private slots:
    void trimText_data();
    void trimText();
    void copyab_data();
    void copyab();
    void dels1tos2_data();
    void dels1tos2();
    void getpathHonoursHome();
    void mycreate();
    void contactUrl();
    void body_data();
    void body();
    void bodyRejectsWhatDoesNotInflate_data();
    void bodyRejectsWhatDoesNotInflate();
    void iniReadsUtf8AndGbk_data();
    void iniReadsUtf8AndGbk();
    void iniKeepsOrderAndQuotedBlanks();
    void iniSaveFailureLeavesFile();
    void iniLookupsAcrossDuplicatesAndCase();
    void settingsDefaultsAndOverrides();
    void bodyCapHoldsAgainstBombs_data();
    void bodyCapHoldsAgainstBombs();
    void iniWritesBackAsRead_data();
    void iniWritesBackAsRead();
    void settingsBlankMeansDefault_data();
    void settingsBlankMeansDefault();
};

// Control codes, the ASCII blank and a trailing NUL are removed from both ends. Inner blanks and
// the non-ASCII spaces U+00A0 and U+3000 are kept.
void TestUtil::trimText_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("abc");
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows
    // it; \x01abc would be read as a single character.
    QTest::newRow("controls and blanks") << QStringLiteral("\t\r\n \x01" "abc \x1f") + QChar(0) << QStringLiteral("abc");
    QTest::newRow("inner kept") << QStringLiteral("  a b  ") << QStringLiteral("a b");
    QTest::newRow("unicode space kept") << QString(QChar(0x3000)) + QStringLiteral("中 ") << QString(QChar(0x3000)) + QStringLiteral("中");
    QTest::newRow("nbsp kept") << QString(QChar(0xA0)) << QString(QChar(0xA0));
    // A text made only of blanks trims to nothing.
    QTest::newRow("all blank") << QStringLiteral(" \t ") << QString();
}

void TestUtil::trimText()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(lexorin::trimText(in), out);
}

// Each row gives the source, the opening and closing markers, and the text copyab should return
// with the markers included.
void TestUtil::copyab_data()
{
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("out");
    QTest::newRow("body") << QStringLiteral("<html><body>text</body></html>") << QStringLiteral("<body>")
                          << QStringLiteral("</body>") << QStringLiteral("<body>text</body>");
    // Each span from a Before to its After is kept with both markers, and the spans are joined by
    // CRLF twice. The y between the spans is dropped.
    QTest::newRow("two spans") << QStringLiteral("x<b>1</b>y<b>2</b>z") << QStringLiteral("<b>") << QStringLiteral("</b>")
                               << QStringLiteral("<b>1</b>\r\n\r\n<b>2</b>");
    // the first pass runs even without markers: it copies from the start up to len(After)
    QTest::newRow("no markers") << QStringLiteral("plain text") << QStringLiteral("<b>") << QStringLiteral("</b>")
                                << QStringLiteral("plai");
}

void TestUtil::copyab()
{
    QFETCH(QString, src);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, out);
    QCOMPARE(Tmylib::copyab(src, before, after), out);
}

// dels1tos2 replaces each span from < to the next > with one space and then trims the ends.
void TestUtil::dels1tos2_data()
{
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("out");
    QTest::newRow("tags") << QStringLiteral("<body>text</body>") << QStringLiteral("text");
    // The closed tag <b> becomes one space, giving a c<d. The last < has no > after it and is left
    // as written.
    QTest::newRow("unterminated stays") << QStringLiteral("a<b>c<d") << QStringLiteral("a c<d");
    // Without any tag, only the trim applies.
    QTest::newRow("none") << QStringLiteral("  abc ") << QStringLiteral("abc");
    // The four tags leave two spaces on each side of x, and the trim removes them.
    QTest::newRow("adjacent") << QStringLiteral("<p><i>x</i></p>") << QStringLiteral("x");
}

void TestUtil::dels1tos2()
{
    QFETCH(QString, src);
    QFETCH(QString, out);
    QCOMPARE(Tmylib::dels1tos2(src, QStringLiteral("<"), QStringLiteral(">")), out);
}

// With the home variable set, getpath returns that directory with a '/' added. Without the
// variable, the result still ends in '/', so callers can append file names directly.
void TestUtil::getpathHonoursHome()
{
    QTemporaryDir d;
    qputenv("LEXORIN_HOME", d.path().toUtf8());
    QCOMPARE(Tmylib::getpath(), d.path() + QLatin1Char('/'));
    // Unset here so that later calls do not resolve into d, which is deleted when it goes out of
    // scope.
    qunsetenv("LEXORIN_HOME");
    QVERIFY(Tmylib::getpath().endsWith(QLatin1Char('/')));
}

void TestUtil::mycreate()
{
    QTemporaryDir d;
    const QString s = d.path() + QLatin1Char('/');
    // The name may carry a trailing '/'; the folder is created without it.
    Tmylib::mycreate(s, QStringLiteral("mytm/"));
    QVERIFY(QFileInfo(s + QStringLiteral("mytm")).isDir());
    // This file inside the folder shows whether the next call recreates or empties the folder.
    QFile marker(s + QStringLiteral("mytm/keep"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    Tmylib::mycreate(s, QStringLiteral("mytm")); // exists: nothing happens to its content
    QVERIFY(marker.exists());
    Tmylib::mycreate(s + QStringLiteral("missing/"), QStringLiteral("x")); // a failure is ignored
}

void TestUtil::contactUrl()
{
    QList<QUrl> opened;
    // The hook stands in for the launcher, so the built mailto URL is captured here instead of
    // being opened.
    lexorin::setUrlOpener([&](const QUrl &u) { opened << u; return true; });
    Tmylib::contactus(QStringLiteral("help@lexorin.cn"), QStringLiteral("反馈 & 建议"),
                      QStringLiteral("a=b#c+d\n第二行"));
    // Reset so the lambda, which refers to the local list, is never called after this test
    // returns.
    lexorin::setUrlOpener(nullptr);
    QCOMPARE(opened.size(), 1);
    const QUrl u = opened.first();
    QCOMPARE(u.scheme(), QStringLiteral("mailto"));
    QCOMPARE(u.path(), QStringLiteral("help@lexorin.cn"));
    const QUrlQuery q(u);
    // Only subject and Body exist. The text's own separators are percent-encoded, so they cannot
    // split the query into more fields.
    QCOMPARE(q.queryItems().size(), 2); // '&' and '=' in the text add no fields
    // Values are read back still encoded and then decoded here, so the check covers '#', '+', '&',
    // '=' and the newline, all of which have to be encoded to survive in a query.
    QCOMPARE(QUrl::fromPercentEncoding(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyEncoded).toLatin1()),
             QStringLiteral("反馈 & 建议"));
    QCOMPARE(QUrl::fromPercentEncoding(q.queryItemValue(QStringLiteral("Body"), QUrl::FullyEncoded).toLatin1()),
             QStringLiteral("a=b#c+d\n第二行"));
    // Spaces in the subject appear as %20, never raw.
    QVERIFY(!u.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
}

// Each row pairs the text given to packBody with the text unpackBody returns. Surrounding blanks
// and line breaks are trimmed before storing, while indentation, CJK text and a surrogate pair
// come back unchanged.
void TestUtil::body_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii") << QStringLiteral("begin\n  WriteLn(1);\nend.") << QStringLiteral("begin\n  WriteLn(1);\nend.");
    QTest::newRow("trimmed") << QStringLiteral("\r\n  x := 1; \r\n") << QStringLiteral("x := 1;");
    QTest::newRow("chinese and astral") << QStringLiteral("// 中文注释 ") + QString::fromUcs4(U"\U0001F600")
                                        << QStringLiteral("// 中文注释 ") + QString::fromUcs4(U"\U0001F600");
}

void TestUtil::body()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const QByteArray blob = lexorin::packBody(text);
    QCOMPARE(lexorin::unpackBody(blob), stored);
    // one zlib stream of the UTF-16LE bytes, at the default level
    QByteArray raw(stored.size() * 2 + 16, '\0');
    // The buffer holds the expected UTF-16 bytes plus 16 spare ones. For the row x := 1; that is 7
    // characters, 14 bytes and a 30-byte buffer, and uncompress writes the real length into len.
    uLongf len = uLongf(raw.size());
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(raw.data()), &len,
                        reinterpret_cast<const Bytef *>(blob.constData()), uLong(blob.size())), Z_OK);
    // Shrinking to len drops the spare bytes, so the comparison sees only the inflated data.
    raw.resize(int(len));
    QCOMPARE(raw, QByteArray(reinterpret_cast<const char *>(stored.utf16()), stored.size() * 2));
    // 0x78 0x9C is the zlib header for a 32 KiB window at the default level. A stream packed at
    // another level fails here even though it would inflate.
    QCOMPARE(quint8(blob.at(0)), quint8(0x78));
    QCOMPARE(quint8(blob.at(1)), quint8(0x9C));
}

// Every row is a blob that does not inflate to a complete stream. unpackBody must answer each one
// with an empty string, never with partial text.
void TestUtil::bodyRejectsWhatDoesNotInflate_data()
{
    QTest::addColumn<QByteArray>("blob");
    const QByteArray good = lexorin::packBody(QStringLiteral("procedure Test; begin end;"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("not a zlib stream at all");
    // Half of a valid stream: the data stops before the end of the deflate data and the checksum.
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // Only the two header bytes, with no compressed data.
    QTest::newRow("header only") << good.left(2);
    QByteArray bad = good;
    // The last four bytes of a zlib stream are the Adler-32 of the inflated data. XOR with 0x55
    // always changes the last byte, so the data inflates but the check fails.
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x55); // broken checksum
    QTest::newRow("bad checksum") << bad;
}

void TestUtil::bodyRejectsWhatDoesNotInflate()
{
    QFETCH(QByteArray, blob);
    QCOMPARE(lexorin::unpackBody(blob), QString());
}

// The same INI text in four encodings. The reader must detect each one, with or without a byte
// order mark, and give the same names and values.
void TestUtil::iniReadsUtf8AndGbk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("[Item1]\r\nkmname=Delphi函数库\r\nmdbname=funlib\r\n");
    QTest::newRow("utf8") << text.toUtf8();
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    // the same text as Chinese Windows writes it (GBK): 函数库 = BA AF CA FD BF E2
    QTest::newRow("gbk") << QByteArray("[Item1]\r\nkmname=Delphi\xBA\xAF\xCA\xFD\xBF\xE2\r\nmdbname=funlib\r\n");
    // After an FF FE mark, the UTF-16 bytes are taken straight from the QString's code units.
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

void TestUtil::iniReadsUtf8AndGbk()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.ini"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    IniFile ini(p);
    // Section and key lookups ignore case: item1 and KMNAME find Item1 and kmname.
    QCOMPARE(ini.sections(), QStringList{QStringLiteral("Item1")});
    QCOMPARE(ini.value(QStringLiteral("item1"), QStringLiteral("KMNAME")), QStringLiteral("Delphi函数库"));
    QCOMPARE(ini.value(QStringLiteral("Item1"), QStringLiteral("mdbname")), QStringLiteral("funlib"));
}

// Sections and keys come back in the order they were first set, not sorted. A value with leading
// and trailing blanks survives the save and the reread.
void TestUtil::iniKeepsOrderAndQuotedBlanks()
{
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.ini"));
    {
        // The inner scope ends before the file is read back, and only save() writes it, as its
        // return value confirms.
        IniFile ini(p);
        QVERIFY(!ini.exists());
        ini.setValue(QStringLiteral("Zeta"), QStringLiteral("b"), QStringLiteral("2"));
        ini.setValue(QStringLiteral("Alpha"), QStringLiteral("pw"), QStringLiteral(" qe480tk5w36   "));
        ini.setValue(QStringLiteral("Zeta"), QStringLiteral("a"), QStringLiteral("中文"));
        QVERIFY(ini.save());
    }
    IniFile back(p);
    QCOMPARE(back.sections(), (QStringList{QStringLiteral("Zeta"), QStringLiteral("Alpha")}));
    QCOMPARE(back.keys(QStringLiteral("Zeta")), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    QCOMPARE(back.value(QStringLiteral("Alpha"), QStringLiteral("pw")), QStringLiteral(" qe480tk5w36   "));
    QCOMPARE(back.value(QStringLiteral("Zeta"), QStringLiteral("a")), QStringLiteral("中文"));
    // A missing key yields the third argument.
    QCOMPARE(back.value(QStringLiteral("Zeta"), QStringLiteral("none"), QStringLiteral("def")), QStringLiteral("def"));
}

// Sections and keys are found by case-folded name; a section named twice answers with the first
// value of a key across both, and edits keep every later lookup right.
void TestUtil::iniLookupsAcrossDuplicatesAndCase()
{
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("dup.ini"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Lib and lib are one section split into two blocks. K repeats k in another case and loses to
    // the first k, and the comment line ends the first block.
    f.write("[Lib]\nk=1\nK=ignored\n; note\n[Ärger]\nSchlüssel=a\n[lib]\nk=2\nonly=second\n[x]\ny=z\n");
    f.close();
    IniFile ini(p);
    // A section seen twice is listed once, under its first spelling.
    QCOMPARE(ini.sections(), (QStringList{"Lib", "Ärger", "x"}));
    // Keys come from both blocks, each once under its first spelling; K folds into k.
    QCOMPARE(ini.keys(QStringLiteral("LIB")), (QStringList{"k", "only"}));
    QCOMPARE(ini.value(QStringLiteral("lib"), QStringLiteral("K")), QStringLiteral("1"));
    QCOMPARE(ini.value(QStringLiteral("LIB"), QStringLiteral("ONLY")), QStringLiteral("second"));
    QCOMPARE(ini.value(QStringLiteral("ärger"), QStringLiteral("SCHLÜSSEL")), QStringLiteral("a"));
    QVERIFY(ini.hasSection(QStringLiteral("ÄRGER")));
    // Every section in one pass, each as values() gives it.
    QStringList each;
    // A missing key takes the default in the same position, so Ärger and x give -,-. Lib merges k
    // from its first block with only from its second.
    ini.forEachSection({"K", "ONLY"}, {"-", "-"}, [&](const QStringRef &section, const QStringList &v) {
        each << section.toString() + QLatin1Char(':') + v.join(QLatin1Char(','));
    });
    QCOMPARE(each, (QStringList{"Lib:1,second", "Ärger:-,-", "x:-,-"}));
    // A new key goes into the first block, before its comment; the lines after it moved.
    ini.setValue(QStringLiteral("lib"), QStringLiteral("new"), QStringLiteral("n"));
    // This edits the first k line, the one lookups read; the K line stays as written.
    ini.setValue(QStringLiteral("LIB"), QStringLiteral("k"), QStringLiteral("one"));
    // only exists in the second block, so its line is edited there.
    ini.setValue(QStringLiteral("lib"), QStringLiteral("only"), QStringLiteral("changed"));
    QCOMPARE(ini.value(QStringLiteral("lib"), QStringLiteral("k")), QStringLiteral("one"));
    QCOMPARE(ini.value(QStringLiteral("lib"), QStringLiteral("new")), QStringLiteral("n"));
    QCOMPARE(ini.value(QStringLiteral("lib"), QStringLiteral("only")), QStringLiteral("changed"));
    // Removing a section drops its header and key lines. The lookups below show that later lines
    // are still found after both the insertion and the removal.
    ini.removeSection(QStringLiteral("ÄRGER"));
    // A section not yet present is appended at the end.
    ini.setValue(QStringLiteral("New"), QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(ini.value(QStringLiteral("x"), QStringLiteral("Y")), QStringLiteral("z"));
    QCOMPARE(ini.value(QStringLiteral("new"), QStringLiteral("A")), QStringLiteral("b"));
    QVERIFY(ini.save());
    QFile back(p);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // new=n lands after K=ignored and before ; note, Ärger is gone, and one blank line precedes
    // the appended [New] block.
    QCOMPARE(back.readAll(), QByteArray("[Lib]\nk=one\nK=ignored\nnew=n\n; note\n[lib]\nk=2\nonly=changed\n[x]\ny=z\n\n"
                                        "[New]\na=b\n"));
}

// The parent folders do not exist, so save() returns false.
void TestUtil::iniSaveFailureLeavesFile()
{
    QTemporaryDir d;
    IniFile ini(d.filePath(QStringLiteral("no/such/dir/a.ini")));
    ini.setValue(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(!ini.save());
}

// With the home pointing at an empty directory there is no settings file, so each accessor gives
// its built-in default.
void TestUtil::settingsDefaultsAndOverrides()
{
    QTemporaryDir d;
    qputenv("LEXORIN_HOME", d.path().toUtf8());
    Settings::reload();
    QCOMPARE(Settings::libraryPassword(), QStringLiteral(" qe480tk5w36   "));
    QCOMPARE(Settings::textKey(), QByteArray("947"));
    QFile f(d.filePath(QStringLiteral("lexorin.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The quotes keep the password's outer blanks and are themselves stripped. textkey is absent
    // from the file and keeps its default.
    f.write("[library]\npassword=\" other \"\n[server]\nbase=http://127.0.0.1:8080/\n");
    f.close();
    Settings::reload();
    QCOMPARE(Settings::libraryPassword(), QStringLiteral(" other "));
    QCOMPARE(Settings::textKey(), QByteArray("947"));
    // The trailing '/' of the server base is removed.
    QCOMPARE(Settings::serverBase(), QStringLiteral("http://127.0.0.1:8080"));
    // Unset and reload so later tests read the normal home again.
    qunsetenv("LEXORIN_HOME");
    Settings::reload();
}

// Each row gives the inflated size in bytes and whether it still reads. A character is two UTF-16
// bytes, so 2 * kBodyMaxChars bytes is exactly the cap, and two more bytes is one character over.
void TestUtil::bodyCapHoldsAgainstBombs_data()
{
    QTest::addColumn<qint64>("rawBytes");
    QTest::addColumn<bool>("reads");
    QTest::newRow("at the cap") << qint64(2) * lexorin::kBodyMaxChars << true;
    QTest::newRow("one character over") << qint64(2) * lexorin::kBodyMaxChars + 2 << false;
    // 64 MiB is 67,108,864 bytes, or 33,554,432 characters, and must be refused.
    QTest::newRow("64 MiB") << qint64(64) * 1024 * 1024 << false;
}

void TestUtil::bodyCapHoldsAgainstBombs()
{
    QFETCH(qint64, rawBytes);
    QFETCH(bool, reads);
    const QByteArray bomb = inflateBomb(rawBytes);
    // The stream is under a five-hundredth of its inflated size, so only a limit on the output,
    // not on the blob, can reject it.
    QVERIFY(bomb.size() < rawBytes / 500);
    const QString text = lexorin::unpackBody(bomb);
    // A body past the cap gives an empty string, never a cut-off text.
    QCOMPARE(text.size(), reads ? int(rawBytes / 2) : 0);
    // what the editors check before storing matches what is read back
    QCOMPARE(lexorin::bodyFits(QString(lexorin::kBodyMaxChars, QLatin1Char('x'))), true);
    QCOMPARE(lexorin::bodyFits(QString(lexorin::kBodyMaxChars + 1, QLatin1Char('x'))), false);
}

// Each row is an INI file in one encoding, paired with the Encoding value the reader should
// report. The rows vary in comments and line endings.
void TestUtil::iniWritesBackAsRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    // 函数库 in GBK: BA AF CA FD BF E2
    QTest::newRow("gbk with comments") << QByteArray("; \xBA\xAF\xCA\xFD\xBF\xE2 catalogue\r\n\r\n[Item1]\r\n"
                                                     "kmname=Delphi\xBA\xAF\xCA\xFD\xBF\xE2\r\n; old\r\nmdbname=funlib\r\n")
                                       << int(IniFile::Encoding::Gbk);
    // LF line endings and a leading comment line. The same text feeds the UTF-8 and UTF-16 rows.
    const QString text = QStringLiteral(";注释\n[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n");
    QTest::newRow("utf8 lf") << text.toUtf8() << int(IniFile::Encoding::Utf8);
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << int(IniFile::Encoding::Utf8Bom);
    // a NUL byte in a comment must not cut off what follows it
    QTest::newRow("utf8 bom with a NUL") << QByteArray("\xEF\xBB\xBF;", 4) + QByteArray(1, '\0') + text.toUtf8()
                                         << int(IniFile::Encoding::Utf8Bom);
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)
                                 << int(IniFile::Encoding::Utf16LE);
    // UTF-16BE is built by hand after an FE FF mark, high byte first for each code unit.
    QByteArray be("\xFE\xFF");
    for (QChar c : text)
        be += char(c.unicode() >> 8), be += char(c.unicode() & 0xFF);
    QTest::newRow("utf16be bom") << be << int(IniFile::Encoding::Utf16BE);
}

// The file is opened through IniFile, a section is added and saved, and the result is checked byte
// by byte and reread. A second edit then checks that existing lines keep their places.
void TestUtil::iniWritesBackAsRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("mytklib.ini"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    {
        IniFile ini(p);
        // encoding() reports what the reader detected; the decode checks below show that save()
        // writes in that same encoding.
        QCOMPARE(int(ini.encoding()), encoding);
        QCOMPARE(ini.value(QStringLiteral("Item1"), QStringLiteral("kmname")), QStringLiteral("Delphi函数库"));
        ini.setValue(QStringLiteral("Item2"), QStringLiteral("kmname"), QStringLiteral("VC函数库"));
        QVERIFY(ini.save());
    }
    // f was closed after writing, so it can be reopened on the same path.
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    f.close();
    // the old bytes stay as they were, comments and line ends included; the new section follows
    QVERIFY2(after.startsWith(bytes), after.toHex().constData());
    // decode returns the text and sets e to the encoding it detected in the bytes.
    IniFile::Encoding e;
    const QString back = IniFile::decode(after, e);
    QCOMPARE(int(e), encoding);
    QVERIFY(back.contains(QStringLiteral("[Item2]")));
    IniFile reread(p);
    QCOMPARE(reread.sections(), (QStringList{QStringLiteral("Item1"), QStringLiteral("Item2")}));
    QCOMPARE(reread.value(QStringLiteral("Item2"), QStringLiteral("kmname")), QStringLiteral("VC函数库"));

    // changing a value keeps its line in place and the comment lines around it
    reread.setValue(QStringLiteral("Item1"), QStringLiteral("mdbname"), QStringLiteral("newlib"));
    QVERIFY(reread.save());
    IniFile::Encoding e2;
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString lines = IniFile::decode(f.readAll(), e2);
    QCOMPARE(int(e2), encoding);
    // The edited value stays in Item1, above the section added earlier.
    QVERIFY(lines.indexOf(QStringLiteral("mdbname=newlib")) < lines.indexOf(QStringLiteral("[Item2]")));
    // The sample values contain no ';', so an equal count shows that no comment line was dropped
    // or added.
    QCOMPARE(lines.count(QLatin1Char(';')), IniFile::decode(bytes).count(QLatin1Char(';')));
}

// Empty values and quoted values made only of blanks both fall back to the defaults.
void TestUtil::settingsBlankMeansDefault_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::newRow("empty values") << QByteArray("[library]\npassword=\ntextkey=\n[server]\nbase=\n");
    QTest::newRow("blank values") << QByteArray("[library]\npassword=\"   \"\ntextkey=\" \"\n[server]\nbase=\"  \"\n");
}

void TestUtil::settingsBlankMeansDefault()
{
    QFETCH(QByteArray, ini);
    QTemporaryDir d;
    qputenv("LEXORIN_HOME", d.path().toUtf8());
    QFile f(d.filePath(QStringLiteral("lexorin.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ini);
    f.close();
    // reload re-reads the settings file from the home just set.
    Settings::reload();
    QCOMPARE(Settings::libraryPassword(), Settings::defaultLibraryPassword());
    QCOMPARE(Settings::textKey(), Settings::defaultTextKey());
    QCOMPARE(Settings::serverBase(), Settings::defaultServerBase());
    qunsetenv("LEXORIN_HOME");
    Settings::reload();
}

QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
