/*
 * Starts the real server program from the build tree on its own copy of the demo data, then drives
 * a Tsetkm window against it. The flow goes from catalogue and search through choosing a library,
 * a refused and an accepted account, downloading, and installing. At the end, a fresh TFunPage
 * browses the installed library. The server process is started once in initTestCase, its address
 * comes from the first line it prints, and it is terminated in cleanupTestCase. wholeRoad relies
 * on the button handlers finishing their network work before click() returns, so each check
 * directly follows its click.
 */
#include "download/tsetkm.h"
#include "fixture.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "util/inifile.h"
#include "util/settings.h"
#include "util/shell.h"
#include "widgets/browsetree.h"
#include "widgets/mainstate.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

// The whole road of a download against the vendor server on a free loopback port: catalogue,
// search, choice, refused and accepted account, downloads, installation, restart, browsing.
class TestDownloadEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeRoad();

private:
    // Holds the server's writable data; `trash` stands in for the desktop trash through
    // XDG_DATA_HOME.
    QTemporaryDir data;
    QTemporaryDir trash;
    QProcess server;
    QString base;
};

// Recurses into folders and stops at the first failing copy. QFile::copy does not overwrite, so
// the target should be new, as a fresh QTemporaryDir is.
static bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QFileInfo &fi : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir() ? !copyTree(fi.filePath(), target) : !QFile::copy(fi.filePath(), target))
            return false;
    }
    return true;
}

void TestDownloadEndToEnd::initTestCase()
{
    // Files that the installer moves to the trash land inside this temporary folder.
    qputenv("XDG_DATA_HOME", trash.path().toUtf8());
    const QString build = qEnvironmentVariable("LEXORIN_BUILD_DIR");
    QVERIFY2(!build.isEmpty(), "LEXORIN_BUILD_DIR not set");
    // A private copy of the demo data: the server writes its token secret there.
    QVERIFY(copyTree(build + QStringLiteral("/server-data"), data.path()));
    // No copied secret.key remains, so the server writes its own into the private copy.
    QFile::remove(data.filePath(QStringLiteral("secret.key")));
    server.setProgram(build + QStringLiteral("/bin/lexorin-server"));
    // Listening on port 0 lets the system choose, so the real port is known only from the server's
    // output.
    server.setArguments({QStringLiteral("--data"), data.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    QVERIFY(server.waitForStarted());
    // The first line must arrive within 10 s and must be the listening announcement.
    QVERIFY(server.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    QVERIFY2(line.startsWith(QLatin1String("listening on http://127.0.0.1:")), qPrintable(line));
    base = line.mid(QStringLiteral("listening on ").size());
}

void TestDownloadEndToEnd::cleanupTestCase()
{
    server.terminate();
    // Waits at most 5 s for the process to exit.
    server.waitForFinished(5000);
}

void TestDownloadEndToEnd::wholeRoad()
{
    ProgramFolder pf;
    // Points the client at the spawned server. Settings::reload() makes the new base take effect.
    pf.writeFile(QStringLiteral("lexorin.ini"), "[server]\nbase=" + base.toUtf8() + "\n");
    Settings::reload();
    pf.addLibrary(QStringLiteral("sample"), sampleLibrary());
    pf.writeCatalogue(QStringLiteral("[Item1]\nkmname=示例库\nmdbname=sample\n"));
    platform::MessageRecorder rec;
    int restarts = 0;
    // The hook counts restarts instead of restarting, so the test can check that exactly one is
    // asked for.
    Tsetkm::restartHook() = [&] { ++restarts; };

    Tsetkm w;
    w.myini();
    // The one entry comes from the catalogue written above.
    QCOMPARE(w.cb1->count(), 1);

    // The catalogue, then a search for a Chinese word.
    w.sb1->click();
    // An empty recorder means the catalogue arrived without any message box.
    QVERIFY2(rec.texts().isEmpty(), qPrintable(rec.texts().join('|')));
    QVERIFY(w.ag1->rowCount() >= 2);
    QStringList titles;
    for (int r = 0; r < w.ag1->rowCount(); ++r) {
        // Column 0 numbers the rows from 1.
        QCOMPARE(w.ag1->text(r, 0), QString::number(r + 1));
        titles << w.ag1->text(r, 1);
    }
    QVERIFY(titles.contains(QStringLiteral("Delphi函数库")));
    QVERIFY(titles.contains(QStringLiteral("VB函数库")));
    w.Edit1->setText(QStringLiteral("常用函数"));
    w.dsb1->click();
    // The search leaves exactly one matching library.
    QCOMPARE(w.ag1->rowCount(), 1);
    QCOMPARE(w.ag1->text(0, 1), QStringLiteral("Delphi函数库"));

    // Choose it.
    w.ag1->selectRow(0);
    // The recorder says yes to the confirmation question that sb30 asks.
    rec.answerNext(true);
    w.sb30->click();
    // Page 3 shows the chosen title with its price, and selid takes that row's id.
    QCOMPARE(w.visiblePage(), 3);
    QCOMPARE(w.Label1->text(), QStringLiteral("Delphi函数库   该题库售价为:0"));
    QCOMPARE(w.selid, QStringLiteral("1"));

    // A wrong password is refused with the server's own words.
    rec.clear();
    w.fe1->setText(QStringLiteral("trial"));
    w.fe2->setText(QStringLiteral("wrong"));
    w.rb->click();
    QCOMPARE(rec.texts().size(), 1);
    // Exactly one message, the server's own refusal text; the page does not change and nothing is
    // listed.
    QVERIFY(!rec.texts().first().startsWith(QLatin1String("ok")));
    QVERIFY(!rec.texts().first().trimmed().isEmpty());
    QCOMPARE(w.visiblePage(), 3);
    QCOMPARE(w.lv1->topLevelItemCount(), 0);

    // The right one starts the downloads.
    rec.clear();
    w.fe2->setText(QStringLiteral("lexorin-trial"));
    w.rb->click();
    // The whole download finishes inside click() and ends with one message.
    QCOMPARE(rec.texts(), QStringList{QStringLiteral("全部下载完毕")});
    QCOMPARE(w.visiblePage(), 1);
    // Two rows: the database and the single file listed next to it.
    QCOMPARE(w.lv1->topLevelItemCount(), 2);
    const qint64 libSize = QFileInfo(data.filePath(QStringLiteral("libs/funlib.lib"))).size();
    for (int r = 0; r < 2; ++r) {
        QTreeWidgetItem *it = w.lv1->topLevelItem(r);
        QCOMPARE(it->text(2), QStringLiteral("down ok"));
        QCOMPARE(it->text(5), QStringLiteral(" 下载完毕"));
        // Columns 3 and 4 hold the expected and received byte counts, and they match.
        QCOMPARE(it->text(3), it->text(4));
    }
    // Row 0 is the database; its size equals the server's funlib.lib.
    QCOMPARE(w.lv1->topLevelItem(0)->text(3), QString::number(libSize));
    QVERIFY(w.lv1->topLevelItem(0)->text(1).endsWith(QLatin1String("/funlib.rar")));
    QCOMPARE(w.mdbname, QStringLiteral("funlib"));

    // Installation.
    w.sb3->click();
    QCOMPARE(w.visiblePage(), 2);
    rec.clear();
    w.sb9->click();
    // Installing asks for exactly one restart through the hook.
    QCOMPARE(rec.texts(), QStringList{QStringLiteral("函数库下载完毕,重启软件始可生效")});
    QCOMPARE(restarts, 1);
    QCOMPARE(QFileInfo(pf.file(QStringLiteral("syslib/funlib.lib"))).size(), libSize);
    QVERIFY(QFile::exists(pf.file(QStringLiteral("pubhtm/delphi-intro.htm"))));
    // mytm is emptied after installing.
    QVERIFY(QDir(pf.file(QStringLiteral("mytm"))).entryList(QDir::Files).isEmpty());
    const IniFile ini(pf.file(QStringLiteral("mytklib.ini")));
    // The new library goes into the next section after the existing Item1, with daver taken from
    // the descriptor date.
    QCOMPARE(ini.value(QStringLiteral("Item2"), QStringLiteral("kmname")), QStringLiteral("Delphi函数库"));
    QCOMPARE(ini.value(QStringLiteral("Item2"), QStringLiteral("mdbname")), QStringLiteral("funlib"));
    QCOMPARE(ini.value(QStringLiteral("Item2"), QStringLiteral("daver")), QStringLiteral("2016-07-05"));

    // The new instance offers the library: it browses in the function page.
    createDataModules();
    {
        MainState state;
        TFunPage page(&state);
        page.treeWaitMs = 0;
        page.gettklist();
        QCOMPARE(page.sy->count(), 2);
        QCOMPARE(page.sy->itemText(1), QStringLiteral("Delphi函数库"));
        page.sy->setCurrentIndex(1);
        // syChange() is called explicitly after the index change. It switches pubconn to the new
        // library.
        page.syChange();
        QCOMPARE(state.pubconn, QStringLiteral("funlib"));
        int functions = 0;
        for (int i = 0; i < page.tv1->topLevelItemCount(); ++i)
            functions += page.tv1->topLevelItem(i)->childCount();
        // Counts the children of every top-level node; more than 100 shows the real library
        // opened.
        QVERIFY2(functions > 100, qPrintable(QString::number(functions)));
    }
    destroyDataModules();
}

QTEST_MAIN(TestDownloadEndToEnd)
#include "tst_endtoend.moc"
