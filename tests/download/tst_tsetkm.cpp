/*
 * Tests the Tsetkm download window against a ScriptServer that scripts the catalogue, account,
 * descriptor and file replies. init() builds a fresh server, program folder, message recorder and
 * window for every test, and cleanup() deletes them. The restart hook and the URL opener are
 * replaced once in initTestCase, so restarts and opened links are counted instead of carried out.
 * Tests call the window's click handlers directly. Those handlers run their requests and downloads
 * to the end before returning, so the table, list, pages, messages and files can be checked right
 * afterwards. downloadThrough() supplies the accepted account and descriptor shared by the
 * download and install tests.
 */
#include "download/tmydown.h"
#include "download/tsetkm.h"
#include "fixture.h"
#include "largestcatalogue.h"
#include "platform/msg.h"
#include "scriptserver.h"
#include "util/gbk.h"
#include "util/inifile.h"
#include "util/settings.h"
#include "util/shell.h"
#include "storage/db.h"
#include "storage/libfile.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

// Registered so that Answer can serve as a QTest data column.
Q_DECLARE_METATYPE(ScriptServer::Answer)

namespace {

// Replies are sent as GBK bytes, and the window is expected to show them as the original Chinese
// text.
QByteArray gbk(const QString &s)
{
    return lexorin::toGbk(s);
}

// Lower-case hex SHA-256, the form the descriptor's <sha256> list is given in.
QString sha(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// The bytes of a sound library file; `dropCategories` leaves out the category table.
QByteArray libraryBytes(bool dropCategories = false)
{
    // The library is built in a temporary folder and read back before the folder disappears on
    // return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.lib"));
    LibFile::create(path, sampleLibrary());
    if (dropCategories) {
        Connection c;
        c.setFile(path, Settings::libraryPassword(), true);
        // Dropping xelb keeps a valid database that lacks the category table.
        Query(&c).exec(QStringLiteral("drop table xelb"));
        c.disconnect();
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Byte i is seed + 7·i, wrapping. The same n and seed always give the same bytes, so checksums can
// be computed ahead of time.
QByteArray payload(int n, char seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

} // namespace

class TestTsetkm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void prepared();
    void catalogue_data();
    void catalogue();
    void searchKeyword();
    void transportError();
    void choosing_data();
    void choosing();
    void account_data();
    void account();
    void downloads_data();
    void downloads();
    void descriptorWithoutMdbname();
    void closeRefusedWhileRunningAndCancel();
    void partialThenMovingOn();
    void sharedNames_data();
    void sharedNames();
    void notALibrary_data();
    void notALibrary();
    void richTextRefusal();
    void largestCatalogue();
    void workerWaitsForStart();
    void install();
    void installKeepsExistingLibrary();
    void installWithoutCatalogue();
    void buyLink_data();
    void buyLink();

private:
    // Serves the descriptor and its files, runs the account check and the downloads.
    void downloadThrough(const QString &descriptor);
    QString row(int r, int c) const { return w->lv1->topLevelItem(r)->text(c); }
    QStringList files(const QString &folder) const
    {
        // Hidden files are listed too, so an expected empty folder also rules out dot-files.
        return QDir(pf->file(folder)).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir trash;
    // Created in init() and deleted in cleanup(), once per test.
    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    ScriptServer *srv = nullptr;
    Tsetkm *w = nullptr;
    // Counts calls to the restart hook; init() resets it.
    int restarts = 0;
    QList<QUrl> opened;
};

void TestTsetkm::initTestCase()
{
    // The installer empties mytm into the desktop trash: keep it away from the user's.
    qputenv("XDG_DATA_HOME", trash.path().toUtf8());
    // These replacements last for the whole run, so they capture `this` rather than per-test
    // objects.
    Tsetkm::restartHook() = [this] { ++restarts; };
    lexorin::setUrlOpener([this](const QUrl &u) {
        opened << u;
        return true;
    });
}

void TestTsetkm::init()
{
    srv = new ScriptServer;
    pf = new ProgramFolder;
    // Points the client at this test's server. Settings::reload() is needed for the new base to be
    // read.
    pf->writeFile(QStringLiteral("lexorin.ini"), "[server]\nbase=" + srv->base().toUtf8() + "\n");
    Settings::reload();
    // Item2 has an empty kmname and Item1's name has blanks around it, so the box shows only the
    // trimmed "示例库".
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname= 示例库 \nmdbname=sample\n[Item2]\nkmname=\nmdbname=x\n"));
    rec = new platform::MessageRecorder;
    w = new Tsetkm;
    w->myini();
    restarts = 0;
    opened.clear();
}

void TestTsetkm::cleanup()
{
    // Deletion runs in reverse of creation, with the window first.
    delete w;
    delete rec;
    delete pf;
    delete srv;
}

void TestTsetkm::prepared()
{
    QCOMPARE(w->windowTitle(), QStringLiteral("函数库下载"));
    QCOMPARE(w->cb1->count(), 1);
    QCOMPARE(w->cb1->itemText(0), QStringLiteral("示例库"));
    // Only page 0 is visible at the start; pages 1 to 3 stay hidden until they are reached.
    QCOMPARE(w->visiblePage(), 0);
    for (int i = 1; i < 4; ++i)
        QVERIFY(!w->pc->isTabVisible(i));
    // Column 4 holds the record's id, which the catalogue test reads back.
    QVERIFY(w->ag1->isColumnHidden(4));
    QCOMPARE(w->ag1->rowCount(), 1);
    QCOMPARE(w->fe2->echoMode(), QLineEdit::Password);
    QCOMPARE(w->Label1->textFormat(), Qt::PlainText);
    QCOMPARE(w->lv1->columnWidth(1), 260);
    QCOMPARE(w->lv1->columnWidth(0), 40);
}

void TestTsetkm::catalogue_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("names");   // column 1 per row
    QTest::addColumn<QStringList>("numbers"); // column 0 per row ("" unnumbered)
    QTest::addColumn<QString>("message");
    QTest::newRow("three sections") << gbk("[a]<br/>title=甲<br/>pay=25<br/>id=1<br/>[b]<br/>title=乙<br/>id=2<br/>"
                                          "[c]\r\ntitle=丙\r\nid=3\r\n")
                                    << QStringList{"甲", "乙", "丙"} << QStringList{"1", "2", "3"} << QString();
    // A reply with no titled section leaves one blank row, the same as nodata or an empty reply.
    QTest::newRow("no title") << QByteArray("[a]<br/>pay=3<br/>id=9<br/>") << QStringList{""} << QStringList{""}
                              << QString();
    QTest::newRow("one record") << gbk("[a]<br/>title=甲<br/>") << QStringList{"甲"} << QStringList{"1"} << QString();
    QTest::newRow("nodata capitals") << QByteArray("  NODATA \r\n") << QStringList{""} << QStringList{""}
                                     << QStringLiteral("未找到任何数据");
    // An empty reply is treated like a network failure.
    QTest::newRow("empty reply") << QByteArray() << QStringList{""} << QStringList{""}
                                 << QStringLiteral("服务器读取数据出错，或网络无法连接，请稍后再试");
}

void TestTsetkm::catalogue()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, names);
    QFETCH(QStringList, numbers);
    QFETCH(QString, message);
    srv->set("/dt/getfunlib.asp", reply);
    w->sb1Click();
    // The catalogue button posts an empty keyword, form-encoded and declared as gb2312.
    QCOMPARE(srv->lastBody("/dt/getfunlib.asp"), QByteArray("keyword="));
    QVERIFY(srv->contentTypes.last().contains("application/x-www-form-urlencoded"));
    QVERIFY(srv->contentTypes.last().contains("charset=gb2312"));
    QCOMPARE(w->ag1->rowCount(), names.size());
    auto text = [&](int r, int c) { return w->ag1->text(r, c); };
    for (int r = 0; r < names.size(); ++r) {
        QCOMPARE(text(r, 1), names[r]);
        QCOMPARE(text(r, 0), numbers[r]);
    }
    QCOMPARE(rec->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    // The button is enabled again after its request.
    QVERIFY(w->sb1->isEnabled());
    if (names.size() == 3) {
        // A record without pay shows "0" in column 2.
        QCOMPARE(text(1, 2), QStringLiteral("0")); // no pay
        QCOMPARE(text(0, 4), QStringLiteral("1"));
    }
}

void TestTsetkm::searchKeyword()
{
    w->dsb1Click();
    // With no keyword, a message parented to the window appears and no request is sent.
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("请输入要搜索的关键字哦")});
    QCOMPARE(rec->last().parent, w); // above the download window
    QCOMPARE(srv->requests.size(), 0);
    QVERIFY(w->dsb1->isEnabled());
    srv->set("/dt/getfunlib.asp", gbk("[x]<br/>title=中文库<br/>"));
    // The keyword is trimmed before encoding, so this gives the same body as "中" alone.
    w->Edit1->setText(QStringLiteral(" 中 "));
    w->dsb1Click();
    QCOMPARE(srv->lastBody("/dt/getfunlib.asp"), QByteArray("keyword=%25D6%25D0"));
    QCOMPARE(w->ag1->text(0, 1), QStringLiteral("中文库"));
    // Enter in the keyword field searches; it does not reach "关闭".
    w->show();
    w->Edit1->setText(QStringLiteral("a b"));
    // Return in the keyword field runs a search and leaves the window open.
    QTest::keyClick(w->Edit1, Qt::Key_Return);
    QCOMPARE(srv->lastBody("/dt/getfunlib.asp"), QByteArray("keyword=a%2Bb"));
    QVERIFY(w->isVisible());
}

void TestTsetkm::transportError()
{
    const quint16 port = srv->server.serverPort();
    // The freed port now refuses connections, so the fetch fails at the transport level.
    srv->server.close();
    pf->writeFile(QStringLiteral("lexorin.ini"), "[server]\nbase=http://127.0.0.1:" + QByteArray::number(port) + "\n");
    Settings::reload();
    w->sb1Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("服务器读取数据出错，或网络无法连接，请稍后再试")});
    rec->clear();
    w->Edit1->setText(QStringLiteral("x"));
    w->dsb1Click();
    // The search shows two messages, while the catalogue button above shows only the common one.
    QCOMPARE(rec->texts().size(), 2); // the error's own text, then the common message
    QVERIFY(!rec->texts().first().isEmpty());
    QCOMPARE(rec->texts().last(), QStringLiteral("服务器读取数据出错，或网络无法连接，请稍后再试"));
    // Every button is enabled again after the failure.
    QVERIFY(w->sb1->isEnabled() && w->dsb1->isEnabled() && w->sb30->isEnabled());
}

void TestTsetkm::choosing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("select"); // 1: the test selects row 1, 0: as the fill left it, -1: none
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("label");
    // On success the label reads the title, three blanks and then the price.
    QTest::newRow("chosen") << gbk("[a]<br/>title=甲库<br/>pay=9.9<br/>id=7<br/>buyurl=http://shop/a<br/>") << 1
                            << true << QString() << 3 << QStringLiteral("甲库   该题库售价为:9.9");
    // A record without an id gets "0" and can still be chosen.
    QTest::newRow("no id is 0 and can be chosen") << gbk("[a]<br/>title=乙库<br/>") << 1 << true << QString() << 3
                                                  << QStringLiteral("乙库   该题库售价为:0");
    QTest::newRow("answered no") << gbk("[a]<br/>title=甲库<br/>id=7<br/>") << 1 << false << QString() << 0
                                 << QString();
    // The dem value matches the closed marker after trimming.
    QTest::newRow("closed") << gbk("[a]<br/>title=VB<br/>dem= 暂未开放下载 <br/>") << 1 << true
                            << QStringLiteral("该函数库暂未开放下载,请联系客服询问一下详情吧!") << 0 << QString();
    QTest::newRow("nothing selected") << gbk("[a]<br/>title=甲库<br/>") << -1 << true
                                      << QStringLiteral("您没有选定任何要下载的题库哦") << 0 << QString();
    // A row without a title counts as nothing selected.
    QTest::newRow("row without title") << QByteArray("[a]<br/>id=3<br/>") << 1 << true
                                       << QStringLiteral("您没有选定任何要下载的题库哦") << 0 << QString();
    // A quoted blank id gives the system error message.
    QTest::newRow("blank id") << gbk("[a]<br/>title=甲库<br/>id=\" \"<br/>") << 1 << true
                              << QStringLiteral("系统出错,无法下载选定的题库,请联系客服人员或开发商,联系QQ:123456") << 0
                              << QString();
    // With select 0 the test selects nothing, and row 0, made current by the fill, is the one
    // chosen.
    QTest::newRow("row 1 current after the fill") << gbk("[a]<br/>title=甲库<br/>id=7<br/>[b]<br/>title=乙库<br/>") << 0
                                                  << true << QString() << 3 << QStringLiteral("甲库   该题库售价为:0");
}

void TestTsetkm::choosing()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, select);
    QFETCH(bool, yes);
    QFETCH(QString, message);
    QFETCH(int, page);
    QFETCH(QString, label);
    srv->set("/dt/getfunlib.asp", reply);
    w->sb1Click();
    if (select > 0)
        w->ag1->selectRow(0);
    else if (select < 0)
        w->ag1->clearSelection();
    rec->answerNext(yes);
    w->sb30Click();
    if (message.isEmpty()) {
        // Without an expected message, the only message is the confirmation question, which `yes`
        // answers.
        QCOMPARE(rec->last().caption, QStringLiteral("下载确认"));
        QVERIFY(rec->last().text.startsWith(QStringLiteral("确定要下载选定的题库")));
    } else {
        QCOMPARE(rec->texts(), QStringList{message});
    }
    QCOMPARE(w->visiblePage(), page);
    // Tab 0 is visible only while page 0 is the current page; reaching page 3 hides it.
    QCOMPARE(w->pc->isTabVisible(0), page == 0);
    QCOMPARE(w->Label1->text(), label);
    QVERIFY(w->sb30->isEnabled());
}

void TestTsetkm::account_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");
    // A blank name or password is rejected before any request, as the final branch checks.
    QTest::newRow("no account") << " " << "pw" << QByteArray() << QStringLiteral("尚未输入用户名");
    QTest::newRow("no password") << "demo" << " " << QByteArray() << QStringLiteral("尚未输入密码");
    QTest::newRow("refused") << "demo" << "pw" << gbk("账号或密码错误") << QStringLiteral("账号或密码错误");
    // "OK" in capitals is not taken as acceptance: the reply is shown like a refusal and nothing
    // is listed.
    QTest::newRow("OK in capitals") << "demo" << "pw" << QByteArray("OK|http://127.0.0.1:1/d")
                                    << QStringLiteral("OK|http://127.0.0.1:1/d");
    // A lowercase "ok" followed by nothing, no bar, or a file: address gives the generic error.
    QTest::newRow("ok and blanks") << "demo" << "pw" << QByteArray("ok|   \r\n")
                                   << QStringLiteral("出错啦!请联系客服QQ或微信哦");
    QTest::newRow("ok without bar") << "demo" << "pw" << QByteArray("ok") << QStringLiteral("出错啦!请联系客服QQ或微信哦");
    QTest::newRow("ok with a local file") << "demo" << "pw" << QByteArray("ok|file:///etc/passwd")
                                          << QStringLiteral("出错啦!请联系客服QQ或微信哦");
}

void TestTsetkm::account()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    srv->set("/dt/getfunbuy.asp", reply);
    w->selid = QStringLiteral("7");
    w->fe1->setText(name);
    w->fe2->setText(password);
    w->rbClick();
    QCOMPARE(rec->texts(), QStringList{message});
    QVERIFY(w->rb->isEnabled());
    QCOMPARE(w->lv1->topLevelItemCount(), 0);
    if (!reply.isEmpty())
        QCOMPARE(srv->lastBody("/dt/getfunbuy.asp"), "password=" + password.toUtf8() + "&name=" + name.toUtf8() + "&selid=7");
    else
        QCOMPARE(srv->count("/dt/getfunbuy.asp"), 0);
}

void TestTsetkm::downloadThrough(const QString &descriptor)
{
    // Acceptance points at the descriptor on the same server; the server ignores the query when
    // matching.
    srv->set("/dt/getfunbuy.asp", "ok|" + srv->url(QStringLiteral("/dt/getdown.asp?t=1")).toUtf8());
    srv->set("/dt/getdown.asp", gbk(descriptor));
    w->selid = QStringLiteral("1");
    // pubkmname becomes the kmname of the new catalogue section at install.
    w->pubkmname = QStringLiteral("下载库");
    w->fe1->setText(QStringLiteral("demo"));
    w->fe2->setText(QStringLiteral("pw"));
    w->rbClick();
}

void TestTsetkm::downloads_data()
{
    QTest::addColumn<ScriptServer::Answer>("answer");
    QTest::addColumn<QString>("path"); // the file's address below the server
    QTest::addColumn<bool>("badSum");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("done");
    // The file is 300000 bytes.
    const QByteArray body = payload(300000, 3);
    QTest::newRow("whole") << ScriptServer::Answer{200, body} << "/t/lib.rar" << false << "down ok" << " 下载完毕";
    // closeAfter is 150000: the connection is reset half way through the body.
    QTest::newRow("closed half way") << ScriptServer::Answer{200, body, true, 150000} << "/t/lib.rar" << false
                                     << "下载出错" << "正在下载..";
    QTest::newRow("no announced size") << ScriptServer::Answer{200, body, false} << "/t/lib.rar" << false << "下载出错"
                                       << "正在下载..";
    QTest::newRow("zero length") << ScriptServer::Answer{200, QByteArray()} << "/t/lib.rar" << false << "下载出错"
                                 << "正在下载..";
    QTest::newRow("not found") << ScriptServer::Answer{404, "gone"} << "/t/lib.rar" << false << "下载出错"
                               << "正在下载..";
    // All bytes arrive but the checksum differs. Column 5 then reads " 下载失败" instead of the
    // "正在下载.." left by a transfer that never finished.
    QTest::newRow("wrong sha-256") << ScriptServer::Answer{200, body} << "/t/lib.rar" << true << "下载出错"
                                   << " 下载失败";
    // An address with two folders, or one containing "..", is refused before any request is made.
    QTest::newRow("two folders") << ScriptServer::Answer{200, body} << "/t/x/lib.rar" << false << "下载出错"
                                 << "正在下载..";
    QTest::newRow("dot dot") << ScriptServer::Answer{200, body} << "/t/..%2F..%2Flib.rar/.." << false << "下载出错"
                             << "正在下载..";
    ScriptServer::Answer gzipped{200, body};
    gzipped.gzipIfAccepted = true;
    // gzip is used only if accepted. The client sends "identity", so the plain body arrives with
    // its size.
    QTest::newRow("compressing server") << gzipped << "/t/lib.rar" << false << "down ok" << " 下载完毕";
    // No size and no end: the worker stops at once instead of writing on.
    QTest::newRow("no size, left open") << ScriptServer::Answer{200, body, false, -1, 100000} << "/t/lib.rar" << false
                                        << "下载出错" << "正在下载..";
}

void TestTsetkm::downloads()
{
    QFETCH(ScriptServer::Answer, answer);
    QFETCH(QString, path);
    QFETCH(bool, badSum);
    QFETCH(QString, status);
    QFETCH(QString, done);
    const QByteArray pic = payload(5000, 9);
    srv->set(path.toUtf8(), answer);
    srv->set("/t/pic.gif", pic);
    // A bad checksum is the SHA-256 of "other" instead of the body's.
    const QString sum = badSum ? sha("other") : sha(answer.body);
    QElapsedTimer took;
    took.start();
    // The sha256 list follows row order: the database first, then pic.gif.
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>2020-01-02</date><url>%1</url><List>%2</List>"
                                   "<mdbname>dl</mdbname><sha256>%3,%4</sha256>")
                        .arg(srv->url(path), srv->url(QStringLiteral("/t/pic.gif")), sum, sha(pic)));
    QCOMPARE(w->visiblePage(), 1);
    QCOMPARE(w->lv1->topLevelItemCount(), 2);
    QCOMPARE(row(0, 0), QStringLiteral("1"));
    QCOMPARE(row(0, 2), status);
    QCOMPARE(row(0, 5), done);
    // The second file comes whatever happened to the first.
    QCOMPARE(row(1, 2), QStringLiteral("down ok"));
    QCOMPARE(row(1, 3), QStringLiteral("5000"));
    QCOMPARE(row(1, 4), QStringLiteral("5000"));
    // Half the read time-out as an upper bound shows that every failure, the stalled one included,
    // was detected without waiting for the time-out.
    QVERIFY(took.elapsed() < Tmydown::readTimeoutMs / 2); // no row waited for its time-out
    // Every request asked for the body as it is, so that its size is announced.
    QVERIFY(!srv->acceptEncodings.isEmpty());
    for (const QByteArray &e : qAsConst(srv->acceptEncodings))
        QCOMPARE(e, QByteArray("identity"));
    const bool whole = status == QLatin1String("down ok");
    const QString failedDb = QStringLiteral("有1个文件下载失败，函数库文件没有下载完整，无法安装，请关闭窗口后重新下载");
    // There is one message: either everything finished, or the database failed.
    QCOMPARE(rec->texts(), QStringList{whole ? QStringLiteral("全部下载完毕") : failedDb});
    // sb3 offers the next step only when the database arrived; otherwise it offers to start the
    // download again.
    QCOMPARE(w->sb3->text(), whole ? QStringLiteral("下一步") : QStringLiteral("开始下载"));
    // Nothing but whole files in mytm, nothing anywhere else.
    const QStringList expected = status == QLatin1String("down ok") ? QStringList{"lib.rar", "pic.gif"}
                                                                     : QStringList{"pic.gif"};
    QCOMPARE(files(QStringLiteral("mytm")), expected);
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("lib.rar"))));
    if (status == QLatin1String("down ok")) {
        QCOMPARE(row(0, 3), QString::number(answer.body.size()));
        QFile f(pf->file(QStringLiteral("mytm/lib.rar")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), answer.body);
        return;
    }
    if (path.contains(QLatin1String("/x/")) || path.contains(QLatin1String("..")))
        QCOMPARE(srv->count(path.toUtf8()), 0); // never asked for
    // Starting again retries nothing and still tells the failure; there is no way on to installing.
    rec->clear();
    // Pressing start again fetches nothing and repeats the database failure.
    w->sb3Click();
    QCOMPARE(rec->texts(), QStringList{failedDb});
    QCOMPARE(w->visiblePage(), 1);
    // The installation itself refuses a library whose database did not arrive.
    rec->clear();
    // Installing is refused too: no library, the catalogue keeps its two sections from init(), and
    // there is no restart.
    w->sb9Click();
    QCOMPARE(rec->texts().size(), 1);
    QVERIFY(rec->texts().first().contains(QStringLiteral("未安装")));
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("syslib/dl.lib"))));
    QCOMPARE(IniFile(pf->file(QStringLiteral("mytklib.ini"))).sections().size(), 2);
    QCOMPARE(restarts, 0);
    w->show();
    // Closing works once no transfer is running.
    w->SpeedButton4->click();
    QVERIFY(!w->isVisible());
}

void TestTsetkm::descriptorWithoutMdbname()
{
    srv->set("/t/lib.rar", payload(1000, 1));
    srv->set("/t/a.gif", payload(10, 1));
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><List>%2</List>")
                        .arg(srv->url(QStringLiteral("/t/lib.rar")), srv->url(QStringLiteral("/t/a.gif"))));
    // A missing mdbname brings the parse error, yet the database row alone is downloaded and the
    // List is dropped. Installing then writes no library and asks for no restart.
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("数据解析出错,请联系客服QQ123456或微信号"),
                                        QStringLiteral("全部下载完毕")}));
    QCOMPARE(w->lv1->topLevelItemCount(), 1);
    QCOMPARE(row(0, 2), QStringLiteral("down ok"));
    QVERIFY(w->mdbname.isEmpty());
    w->sb3Click();
    w->sb9Click();
    QVERIFY(QDir(pf->file(QStringLiteral("syslib"))).entryList({QStringLiteral("*.lib")}).isEmpty());
    QCOMPARE(restarts, 0);
}

void TestTsetkm::closeRefusedWhileRunningAndCancel()
{
    ScriptServer::Answer stall{200, payload(100000, 5)};
    // The server sends 40000 of 100000 bytes, then stays silent.
    stall.stallAfter = 40000;
    srv->set("/t/lib.rar", stall);
    srv->set("/t/b.gif", payload(10, 1));
    w->show();
    bool refused = false, cancelShown = false;
    // The timer fires while downloadThrough is still inside rbClick, because the window serves
    // events during the transfer. It tries to close, which is refused with a message, checks that
    // cancel is shown and sb3 is disabled, then cancels.
    QTimer::singleShot(500, this, [&] {
        w->SpeedButton4->click();
        refused = w->isVisible() && rec->texts().contains(QStringLiteral("正在下载中暂时不能关闭"));
        cancelShown = w->sbCancel->isVisible() && !w->sb3->isEnabled();
        // The window is live: the byte counts moved.
        QCOMPARE(row(0, 4), QStringLiteral("40000"));
        w->sbCancel->click();
    });
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><List>%2</List><mdbname>m</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/lib.rar")), srv->url(QStringLiteral("/t/b.gif"))));
    QVERIFY(refused);
    QVERIFY(cancelShown);
    QCOMPARE(row(0, 2), QStringLiteral("下载出错"));
    // The second row never starts after the cancel.
    QVERIFY(row(1, 2).isEmpty()); // not started after the cancel
    // The partial database file is removed.
    QVERIFY(files(QStringLiteral("mytm")).isEmpty());
    QVERIFY(!w->sbCancel->isVisible());
    QVERIFY(!w->workerRunning());
    QCOMPARE(w->stbPanel1->text(), QStringLiteral("下载已取消"));
    QVERIFY(!rec->texts().contains(QStringLiteral("全部下载完毕")));
    // Going on after the cancel fetches the rest and tells that the database is missing.
    rec->clear();
    // Going on fetches only the rows not yet done; the failed database row is not retried.
    w->sb3Click();
    QCOMPARE(row(1, 2), QStringLiteral("down ok"));
    QCOMPARE(row(0, 2), QStringLiteral("下载出错"));
    QCOMPARE(rec->texts(),
             QStringList{QStringLiteral("有1个文件下载失败，函数库文件没有下载完整，无法安装，请关闭窗口后重新下载")});
    QCOMPARE(w->sb3->text(), QStringLiteral("开始下载"));
    w->SpeedButton4->click();
    QVERIFY(!w->isVisible());
}

void TestTsetkm::partialThenMovingOn()
{
    // Real library bytes, so only the failed picture is missing.
    srv->set("/t/lib.rar", libraryBytes());
    srv->set("/t/a.gif", ScriptServer::Answer{404, "gone"});
    srv->set("/t/b.htm", "page");
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><List>%2,%3</List><mdbname>p</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/lib.rar")), srv->url(QStringLiteral("/t/a.gif")),
                             srv->url(QStringLiteral("/t/b.htm"))));
    // When a file other than the database fails, the message differs and installing stays
    // possible.
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("有1个文件下载失败，其余文件已下载完毕")});
    QCOMPARE(w->stbPanel1->text(), QStringLiteral("有1个文件下载失败，请点击下一步按钮安装已下载的文件"));
    QCOMPARE(row(1, 2), QStringLiteral("下载出错"));
    QCOMPARE(row(1, 5), QStringLiteral("正在下载.."));
    w->sb3Click();
    QCOMPARE(w->visiblePage(), 2);
    QCOMPARE(w->Memo1->toPlainText(), QStringLiteral("有1个文件下载失败，请点击升级数据按钮安装已下载的文件"));
    QCOMPARE(w->stbPanel1->text(), w->Memo1->toPlainText());
    QCOMPARE(row(1, 2), QStringLiteral("下载出错")); // not retried
    // The failed file was requested exactly once.
    QCOMPARE(srv->count("/t/a.gif"), 1);
}

void TestTsetkm::sharedNames_data()
{
    QTest::addColumn<QString>("second"); // the second row's address below the server
    QTest::addColumn<ScriptServer::Answer>("answer");
    // The later row's file name clashes with the database's lib.rar, in one row only by case. The
    // whole descriptor is then refused before anything is fetched.
    QTest::newRow("fails after the database") << "/u/lib.rar" << ScriptServer::Answer{404, "gone"};
    QTest::newRow("replaces the database") << "/u/lib.rar" << ScriptServer::Answer{200, "other bytes"};
    QTest::newRow("differs in case only") << "/u/LIB.rar" << ScriptServer::Answer{200, "other bytes"};
}

void TestTsetkm::sharedNames()
{
    QFETCH(QString, second);
    QFETCH(ScriptServer::Answer, answer);
    srv->set("/t/lib.rar", libraryBytes());
    srv->set(second.toUtf8(), answer);
    srv->set("/t/pic.gif", "gif");
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><List>%2,%3</List><mdbname>s</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/lib.rar")), srv->url(QStringLiteral("/t/pic.gif")),
                             srv->url(second)));
    // Refused whole: nothing is listed, fetched or installed, and the download page stays hidden.
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("数据解析出错,请联系客服QQ123456或微信号")});
    QCOMPARE(w->lv1->topLevelItemCount(), 0);
    QVERIFY(!w->pc->isTabVisible(1));
    QCOMPARE(srv->count("/t/lib.rar") + srv->count(second.toUtf8()), 0);
    QVERIFY(files(QStringLiteral("mytm")).isEmpty());
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("syslib/s.lib"))));
}

void TestTsetkm::notALibrary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Random bytes, and a database without xelb, are both refused at install, along with
    // everything downloaded with them.
    QTest::newRow("not a database") << payload(4096, 2);
    QTest::newRow("database without categories") << libraryBytes(true);
}

void TestTsetkm::notALibrary()
{
    QFETCH(QByteArray, bytes);
    srv->set("/t/lib.rar", bytes);
    srv->set("/t/pic.gif", "gif");
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><List>%2</List><mdbname>bad</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/lib.rar")), srv->url(QStringLiteral("/t/pic.gif"))));
    QCOMPARE(row(0, 2), QStringLiteral("down ok"));
    w->sb3Click();
    rec->clear();
    w->sb9Click();
    QCOMPARE(rec->texts().size(), 1);
    QVERIFY(rec->texts().first().startsWith(QStringLiteral("下载的函数库文件不是可用的函数库")));
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("syslib/bad.lib"))));
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("pubpic/pic.gif"))));
    QCOMPARE(IniFile(pf->file(QStringLiteral("mytklib.ini"))).sections().size(), 2);
    QCOMPARE(w->cb1->count(), 1);
    QCOMPARE(restarts, 0);
    // The install button is hidden after the refusal.
    QVERIFY(!w->sb9->isVisible());
}

// The server's refusal reaches a real box, as plain text, above the download window.
void TestTsetkm::richTextRefusal()
{
    // The refusal carries markup and must appear exactly as sent, as plain text.
    const QString refusal = QStringLiteral("<a href=\"file:///etc/passwd\">账号已停用</a><b>!</b>");
    srv->set("/dt/getfunbuy.asp", gbk(refusal));
    // Without a recorder, the message goes to a real QMessageBox. A new recorder is made
    // afterwards so that cleanup() can delete it.
    delete rec;
    rec = nullptr;
    QString shown;
    int format = -1;
    QWidget *owner = nullptr;
    QTimer poll;
    // Every 20 ms the timer looks for a modal box. It reads the text through the label's object
    // name, records the parent, then closes the box.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            shown = label->text();
            format = int(label->textFormat());
        }
        owner = box->parentWidget();
        box->done(0);
    });
    poll.start(20);
    w->show();
    w->selid = QStringLiteral("7");
    w->fe1->setText(QStringLiteral("demo"));
    w->fe2->setText(QStringLiteral("pw"));
    w->rbClick();
    poll.stop();
    rec = new platform::MessageRecorder;
    QCOMPARE(shown, refusal);
    QCOMPARE(format, int(Qt::PlainText));
    QCOMPARE(owner, w);
}

// The largest reply the cap lets through, in the smallest sections: every one is shown, and the
// window serves its events meanwhile.
void TestTsetkm::largestCatalogue()
{
    int sections = 0;
    const QByteArray reply = largestCatalogueReply(&sections);
    // The cap allows more than 200000 of the smallest sections.
    QVERIFY(sections > 200000);
    srv->set("/dt/getfunlib.asp", reply);
    int ticks = 0;
    QTimer timer;
    // Ticks during the fill show that the event loop kept running.
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(20);
    w->show();
    w->sb1Click();
    timer.stop();
    QVERIFY(ticks > 0);
    QCOMPARE(w->ag1->rowCount(), sections);
    QCOMPARE(w->ag1->text(sections - 1, 0), QString::number(sections));
    QCOMPARE(w->ag1->text(sections - 1, 1), QStringLiteral("t"));
    // After the fill, the first row is selected.
    QCOMPARE(w->ag1->selectionModel()->selectedRows().value(0).row(), 0);
    QVERIFY(rec->texts().isEmpty());
    QVERIFY(w->sb1->isEnabled());
}

void TestTsetkm::install()
{
    // Item1 and Item3: the free-section rule writes Item4 and keeps Item3.
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=示例库\nmdbname=sample\n[Item3]\nkmname=丙\nmdbname=c\n"));
    // Row 0, abc.RAR, is the database. The rest file as pictures, pages or other; p.GIF meets an
    // existing file.
    const QStringList names{"abc.RAR", "photo.jpeg", "index.html", "app.js", "readme", "second.rar", "p.GIF"};
    QStringList urls;
    const QByteArray library = libraryBytes();
    for (const QString &n : names) {
        srv->set("/t/" + n.toUtf8(), n == names.first() ? library : n.toUtf8());
        urls << srv->url("/t/" + n);
    }
    QDir().mkpath(pf->file(QStringLiteral("pubpic")));
    // The existing picture must survive: installing does not overwrite it.
    pf->writeFile(QStringLiteral("pubpic/p.GIF"), "kept");
    // The date's surrounding blanks are trimmed, giving daver "2021-05-06".
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date> 2021-05-06 </date><url>%1</url><List>%2</List>"
                                   "<mdbname>newlib</mdbname>")
                        .arg(urls.first(), urls.mid(1).join(QLatin1Char(','))));
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(row(i, 2), QStringLiteral("down ok"));
    w->sb3Click();
    QCOMPARE(w->visiblePage(), 2);
    QCOMPARE(w->Memo1->toPlainText(), QStringLiteral("全部数据已下载完毕，请点击升级数据按钮进行处理"));
    rec->clear();
    w->sb9Click();
    auto content = [&](const QString &rel) {
        QFile f(pf->file(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    QCOMPARE(content(QStringLiteral("syslib/newlib.lib")), library);
    QCOMPARE(content(QStringLiteral("pubpic/photo.jpeg")), QByteArray("photo.jpeg"));
    QCOMPARE(content(QStringLiteral("pubpic/p.GIF")), QByteArray("kept"));
    QCOMPARE(content(QStringLiteral("pubhtm/index.html")), QByteArray("index.html"));
    QCOMPARE(content(QStringLiteral("pubhtm/app.js")), QByteArray("app.js"));
    QCOMPARE(content(QStringLiteral("other/readme")), QByteArray("readme"));
    QCOMPARE(content(QStringLiteral("other/second.rar")), QByteArray("second.rar"));
    QVERIFY(files(QStringLiteral("mytm")).isEmpty());
    const IniFile ini(pf->file(QStringLiteral("mytklib.ini")));
    QCOMPARE(ini.sections(), (QStringList{"Item1", "Item3", "Item4"}));
    QCOMPARE(ini.value("Item3", "kmname"), QStringLiteral("丙"));
    QCOMPARE(ini.value("Item4", "kmname"), QStringLiteral("下载库"));
    QCOMPARE(ini.value("Item4", "mdbname"), QStringLiteral("newlib"));
    QCOMPARE(ini.value("Item4", "daver"), QStringLiteral("2021-05-06"));
    // The box now shows Item1, Item3 and Item4.
    QCOMPARE(w->cb1->count(), 3);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("函数库下载完毕,重启软件始可生效")});
    QVERIFY(w->Memo1->toPlainText().endsWith(QStringLiteral("数据处理完毕,正在刷新已下载函数库列表")));
    QVERIFY(!w->sb9->isVisible());
    QCOMPARE(restarts, 1);
}

void TestTsetkm::installKeepsExistingLibrary()
{
    // An installed library with the same name is never overwritten: the message says it is already
    // installed, mytm is still emptied, and no restart is asked for.
    pf->writeFile(QStringLiteral("syslib/sample.lib"), "the user's edits");
    srv->set("/t/s.rar", libraryBytes());
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><mdbname>sample</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/s.rar"))));
    w->sb3Click();
    rec->clear();
    w->sb9Click();
    QFile f(pf->file(QStringLiteral("syslib/sample.lib")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("the user's edits"));
    QCOMPARE(IniFile(pf->file(QStringLiteral("mytklib.ini"))).sections().size(), 2);
    QCOMPARE(rec->texts().size(), 1);
    QVERIFY(rec->texts().first().contains(QStringLiteral("已经安装过")));
    QVERIFY(files(QStringLiteral("mytm")).isEmpty());
    QCOMPARE(restarts, 0);
}

void TestTsetkm::installWithoutCatalogue()
{
    srv->set("/t/n.rar", libraryBytes());
    downloadThrough(QStringLiteral("<Buyurl>x</Buyurl><date>d</date><url>%1</url><mdbname>n</mdbname>")
                        .arg(srv->url(QStringLiteral("/t/n.rar"))));
    w->sb3Click();
    // The catalogue goes missing between download and install. The library is still installed, no
    // catalogue is created, and a prompt titled "提示" opens the server's base address.
    QFile::remove(pf->file(QStringLiteral("mytklib.ini")));
    rec->clear();
    w->sb9Click();
    QVERIFY(QFile::exists(pf->file(QStringLiteral("syslib/n.lib"))));
    QVERIFY(!QFile::exists(pf->file(QStringLiteral("mytklib.ini"))));
    QVERIFY(rec->records.size() >= 2);
    QCOMPARE(rec->records.first().caption, QStringLiteral("提示"));
    QVERIFY(rec->records.first().text.startsWith(QStringLiteral("您当前使用的软件不完全请到官网")));
    QVERIFY(opened.contains(QUrl(srv->base() + QStringLiteral("/"))));
    QCOMPARE(restarts, 1);
}

void TestTsetkm::buyLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("handed");
    // Of these links, only the https one is handed to the opener; an empty link, file: and other
    // schemes are not.
    QTest::newRow("web") << "https://shop.example/item?id=1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("local file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
}

void TestTsetkm::buyLink()
{
    QFETCH(QString, link);
    QFETCH(bool, handed);
    w->buyurl = link;
    w->buyClick();
    QCOMPARE(opened.size(), handed ? 1 : 0);
    if (handed)
        QCOMPARE(opened.first(), QUrl(link));
}

// The worker's thread runs only once its creator has connected the signals and started it, so
// a quick transfer's end cannot go unseen.
void TestTsetkm::workerWaitsForStart()
{
    srv->set("/t/w.rar", "w");
    QDir().mkpath(pf->file(QStringLiteral("mytm")));
    // Constructing the worker neither starts its thread nor sends a request.
    Tmydown worker(this, nullptr, srv->url(QStringLiteral("/t/w.rar")), pf->file(QStringLiteral("mytm/w.rar")), nullptr);
    QTest::qWait(100);
    QVERIFY(!worker.isRunning() && !worker.isFinished());
    QCOMPARE(srv->count("/t/w.rar"), 0);
    bool done = false;
    // With BlockingQueuedConnection, the worker thread waits until the test's thread has run the
    // slot, so `done` is set before the worker finishes.
    connect(&worker, &Tmydown::threadDone, this, [&] { done = true; }, Qt::BlockingQueuedConnection);
    worker.start();
    // QTRY_VERIFY spins the event loop, which lets the queued slot run.
    QTRY_VERIFY(worker.isFinished());
    QVERIFY(done);
    QVERIFY(worker.completed());
}

QTEST_MAIN(TestTsetkm)
#include "tst_tsetkm.moc"
