/*
 * Tests the notice worker, the main window's start-up notices, the upgrade check and the updater.
 * Each runs against a lexorin-server child process, a scripted in-process HTTP server or a port
 * with nothing listening. Every row gets a fresh ProgramFolder and MessageRecorder from init. It
 * points the program at a server by writing lexorin.ini and reloading Settings. It then judges the
 * result by the notice slots, the recorded message boxes, and the URL and launcher hooks installed
 * once in initTestCase. Updater rows copy the updater out of the program's resources and run it as
 * a separate process against a package made by hand or by upgrade::writePackage, judging it by
 * exit code and by the files left in the program folder.
 */
#include "app/sortthread.h"
#include "app/browser.h"
#include "app/tform1.h"
#include "app/upgrade.h"
#include "fixture.h"
#include "platform/msg.h"
#include "app/updater/package.h"
#include "app/updater/signing.h"
#include "codelib/codepage.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/shell.h"
#include "widgets/mainstate.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// lexorin-server on 127.0.0.1 with a data folder of its own.
class VendorServer
{
public:
    // Gives the server's www folder a home page before it starts, since the online check asks for
    // "/" (the scripted server answers "/" for the same reason).
    VendorServer()
    {
        writeFile(dir.filePath(QStringLiteral("www/index.html")), "<html><body>home</body></html>");
    }
    // Stops a server still running so it does not outlive the test; the wait after the termination
    // request is capped at five seconds.
    ~VendorServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
    // Path inside the server's data folder, used to write notices.ini or files under www before
    // start().
    QString file(const QString &rel) const { return dir.filePath(rel); }
    // Starts the program named by LEXORIN_SERVER on a port the system picks, then reads its first
    // output line. Only a line beginning "listening on " counts, and the rest of that line becomes
    // base. Returns false if the program does not start or no full line arrives within ten seconds
    // of a wait.
    bool start()
    {
        process.start(qEnvironmentVariable("LEXORIN_SERVER"),
                      {QStringLiteral("--data"), dir.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        if (!process.waitForStarted(10000))
            return false;
        // canReadLine guards against a partial first line: waiting goes on until a newline has
        // arrived.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QString prefix = QStringLiteral("listening on ");
        if (!line.startsWith(prefix))
            return false;
        base = line.mid(prefix.size());
        return true;
    }

    // Members are destroyed in reverse order, so the process goes before this folder and its
    // contents are removed.
    QTemporaryDir dir;
    QProcess process;
    // Empty until start() succeeds.
    QString base;
};

// A scripted server for what lexorin-server does not do (failing notice requests): answers each
// path with the status and body given, and notes every request.
class ScriptedServer : public QObject
{
public:
    // Status code and body sent back for one path.
    struct Answer {
        int status;
        QByteArray body;
    };
    // Listens on a free localhost port; each accepted socket is served whenever its data arrives.
    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Drains all pending connections, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *s = server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        });
    }
    // Built from the port the listener was given in the constructor.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    // Keyed by the exact request path; a path with no entry gets status 404 with the body
    // "missing".
    QMap<QString, Answer> answers;
    QStringList requests;   // "METHOD path"
    // Request bodies in the same order as requests, empty for a request without Content-Length.
    QList<QByteArray> bodies;

private:
    // Buffers bytes per socket until the header block and the Content-Length body are complete,
    // then logs the request, answers it once and closes the connection. Example: headers ending at
    // byte 120 with Content-Length: 11 are answered only when the buffer holds 135 bytes (120 + 4
    // + 11).
    void serve(QTcpSocket *s)
    {
        QByteArray &buf = pending[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        // Headers not complete yet: the partial data stays in pending for the next readyRead.
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        int length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // Header names are matched case-insensitively; 15 is the length of "content-length:",
            // so the rest is the number.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        }
        if (buf.size() < end + 4 + length)
            return;
        // The request line, e.g. "POST /dt/getmsg.asp HTTP/1.1", split on spaces: method first,
        // path second.
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        const QString path = QString::fromLatin1(first.value(1));
        requests << QString::fromLatin1(first.value(0)) + QLatin1Char(' ') + path;
        bodies << buf.mid(end + 4, length);
        // The request is complete, so its buffer is dropped.
        pending.remove(s);
        const Answer a = answers.value(path, Answer{404, "missing"});
        // Each reply declares charset GBK, the encoding the non-ASCII test bodies are written in;
        // Connection: close and the disconnect mean one request per connection.
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Type: text/html; charset=GBK\r\n"
                           "Connection: close\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n";
        // A HEAD reply keeps the Content-Length of the body it would have sent but carries no
        // body.
        if (first.value(0) != "HEAD")
            reply += a.body;
        s->write(reply);
        s->disconnectFromHost();
    }
    QTcpServer server;
    // Unfinished requests, keyed by socket.
    QMap<QTcpSocket *, QByteArray> pending;
};

// A port on 127.0.0.1 where nothing listens.
QString closedBase()
{
    // Port 0 lets the system choose a free port; closing the probe right away leaves nothing
    // listening on it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Writes lexorin.ini with [server] base set to the given address, followed verbatim by `more`.
// Callers pass `more` starting with its own section header, e.g. "[upgrade]\npublickey=...".
// Settings::reload makes the new file visible to code that reads settings afterwards.
void pointAt(ProgramFolder &folder, const QString &base, const QByteArray &more = QByteArray())
{
    folder.writeFile(QStringLiteral("lexorin.ini"), "[server]\nbase=" + base.toUtf8() + "\n" + more);
    Settings::reload();
}

// Runs the notice worker for one program tag on its own thread and waits up to 20 seconds for it
// to finish, so the notices are final when this returns.
void runWorker(const QString &tag, const std::shared_ptr<NoticeSlots> &notices)
{
    TSortThread worker(true, tag, notices);
    QSignalSpy done(&worker, &QThread::finished);
    worker.start();
    QVERIFY(done.wait(20000));
}

} // namespace

// QTest runs the private slots in declaration order, each *_data slot feeding rows to the test of
// the same name, with init and cleanup around every row.
class TestNotices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void workerAgainstServer_data();
    void workerAgainstServer();
    void workerStopsAtFirstFailure_data();
    void workerStopsAtFirstFailure();
    void workerOffline();
    void mainWindowShowsNotices_data();
    void mainWindowShowsNotices();

    void toolbarCheckTellsNoUpdate();
    void versionsByNumber_data();
    void versionsByNumber();
    void upgradeCheckOutcomes_data();
    void upgradeCheckOutcomes();
    void upgradeInstalledByUpdater();
    void installedProgramIsUpgradedByPackage_data();
    void installedProgramIsUpgradedByPackage();
    void upgradeRefused_data();
    void upgradeRefused();
    void updaterChecksPackageAgain_data();
    void updaterChecksPackageAgain();
    void updaterKeepsUserData();
    void updaterWaitsForProgramToEnd();
    void updaterPutsBackAfterFailedRename_data();
    void updaterPutsBackAfterFailedRename();
    void installedVersionCounts_data();
    void installedVersionCounts();
    void upgradeAsksAboutUnsavedArticle_data();
    void upgradeAsksAboutUnsavedArticle();
    void packFolder_data();
    void packFolder();

private:
    // New for every row in init; holds lexorin.ini and the files the checks and the updater read
    // and write.
    ProgramFolder *folder = nullptr;
    // Records each message box shown during a row and gives the answers queued with answerNext and
    // chooseNext.
    platform::MessageRecorder *recorder = nullptr;
    // URLs the program asked the desktop to open, collected by the hook set in initTestCase.
    QList<QUrl> opened;
    // Each command the upgrade tried to launch, program first and then its arguments; the hook
    // reports success without running anything.
    QList<QStringList> launched;
};

// Runs once before all rows. Both hooks capture this, so opened and launched belong to the test
// object and no browser or updater is started by the program itself.
void TestNotices::initTestCase()
{
    OnlineChecks::setEnabled(false); // on only where a test points the program at its server
    // No web engine: a page is judged by the URL the browser was given, not by loading it.
    TWebBrowser::setEngineEnabled(false);
    // Every URL the program would hand to the desktop is recorded instead and reported as opened.
    lexorin::setUrlOpener([this](const QUrl &u) {
        opened << u;
        return true;
    });
    TAutoUpgrade::setLauncher([this](const QString &program, const QStringList &args) {
        launched << (QStringList{program} + args);
        return true;
    });
    // Every server-backed row depends on LEXORIN_SERVER naming an executable, so its absence fails
    // here once rather than row by row.
    QVERIFY(QFileInfo(qEnvironmentVariable("LEXORIN_SERVER")).isExecutable());
}

// A new folder and recorder for each row keep files and recorded boxes from carrying over between
// rows.
void TestNotices::init()
{
    folder = new ProgramFolder;
    recorder = new platform::MessageRecorder;
    opened.clear();
    launched.clear();
}

void TestNotices::cleanup()
{
    // Rows that switch online checks on leave them on, so they are turned off again after every
    // row.
    OnlineChecks::setEnabled(false);
    delete recorder;
    delete folder;
    recorder = nullptr;
    folder = nullptr;
}

// Each row is one program tag with its own section of notices.ini.
void TestNotices::workerAgainstServer_data()
{
    // Rows give the worker the [t1] section; the [default] section in the test body supplies
    // getmsg and getdv1.
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("slot3");
    QTest::addColumn<QString>("slot6"); // "{base}" stands for the server's address

    // Values without lowercase "http", such as none or 暂无, leave both page slots empty.
    QTest::newRow("no pages") << QByteArray("getadurl2=none\ngettaoad=暂无\n") << QString() << QString();
    QTest::newRow("https popup") << QByteArray("getadurl2=https://pop.test/a.html\ngettaoad=\n")
                                 << QStringLiteral("https://pop.test/a.html") << QString();
    QTest::newRow("panel page") << QByteArray("getadurl2=\ngettaoad={base}/notice/panel.html\n") << QString()
                                << QStringLiteral("{base}/notice/panel.html");
    // "http" anywhere, case-sensitive, is what makes a page.
    QTest::newRow("HTTP in capitals") << QByteArray("getadurl2=HTTP://pop.test/\ngettaoad=see http\n") << QString()
                                      << QStringLiteral("see http");
}

// Checks all ten slots after one run: 0 is the client's address as the server sees it, 1 the
// message, 2 the version, 3 the popup page and 6 the panel page; the other five must stay empty.
void TestNotices::workerAgainstServer()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, slot3);
    QFETCH(QString, slot6);
    VendorServer server;
    // The message holds Chinese text, so the check covers its way from the server's file to the
    // slot unchanged.
    writeFile(server.file(QStringLiteral("notices.ini")),
              "[default]\ngetmsg=欢迎使用Lexorin函数参考词典\ngetdv1=5.0\ngetadurl2=none\ngettaoad=none\n[t1]\n" + section);
    QVERIFY(server.start());
    // base is known only after start(), so lexorin.ini is written afterwards.
    pointAt(*folder, server.base);

    // A fresh set whose untouched slots the loop below expects to be empty.
    auto notices = MainState::newNotices();
    runWorker(QStringLiteral("t1"), notices);
    QCOMPARE((*notices)[0], QStringLiteral("127.0.0.1"));
    QCOMPARE((*notices)[1], QStringLiteral("欢迎使用Lexorin函数参考词典"));
    QCOMPARE((*notices)[2], QStringLiteral("5.0"));
    QCOMPARE((*notices)[3], slot3);
    // {base} is replaced by the running server's address before comparing, so the row can name a
    // page on a server whose port is not known in advance.
    QCOMPARE((*notices)[6], slot6.replace(QStringLiteral("{base}"), server.base));
    for (int i : {4, 5, 7, 8, 9})
        QVERIFY((*notices)[i].isEmpty());
}

// Each row turns one scripted answer into a 500; the expected lists show which slots the worker
// wrote before it stopped. Slots 4, 5, 7, 8 and 9 are "keep" in every row, so the worker leaves
// them alone.
void TestNotices::workerStopsAtFirstFailure_data()
{
    QTest::addColumn<int>("failing");   // index into the request order; -1: none fails
    QTest::addColumn<QStringList>("expected"); // the ten notices afterwards

    const QString keep = QStringLiteral("keep");
    const QStringList all{QStringLiteral("10.1.2.3"), QStringLiteral("消息"), QStringLiteral("5.1"),
                          QStringLiteral("https://pop.test/"), keep, keep, QStringLiteral("http://panel.test/"),
                          keep, keep, keep};
    // getmsg failing: only the address from getip, which comes first, was written; the other nine
    // slots keep their prior value.
    QStringList getmsgFails = QStringList{QStringLiteral("10.1.2.3")} + QVector<QString>(9, keep).toList();
    QStringList getipFails = all;
    getipFails[0] = QStringLiteral("127.0.0.0");
    QStringList adFails = all;
    // getadurl2 failing stops the run before gettaoad, so both page slots keep their old value
    // while the message and version were already written.
    adFails[3] = keep;
    adFails[6] = keep;
    QTest::newRow("all answer") << -1 << all;
    QTest::newRow("getip fails, the run goes on") << 0 << getipFails;
    QTest::newRow("getmsg fails") << 1 << getmsgFails;
    QTest::newRow("getadurl2 fails") << 3 << adFails;
}

// Runs the worker against the scripted server with the row's request failing, then checks the
// slots and the exact requests sent.
void TestNotices::workerStopsAtFirstFailure()
{
    QFETCH(int, failing);
    QFETCH(QStringList, expected);
    // Request paths in the order the worker sends them; index 0 goes as GET, the rest as POST.
    const QStringList paths{QStringLiteral("/getip.asp"), QStringLiteral("/dt/getmsg.asp"), QStringLiteral("/dt/getdv1.asp"),
                            QStringLiteral("/dt/getadurl2.asp"), QStringLiteral("/dt/gettaoad.asp")};
    ScriptedServer server;
    server.answers[QStringLiteral("/")] = {200, "home"};
    // The address is read from the body: tags go, case and blanks do not matter.
    server.answers[paths[0]] = {200, "<HTML><HEAD><TITLE>ip</TITLE></HEAD><BODY>\r\n <P>10.1.2.3</P> </BODY></HTML>"};
    server.answers[paths[1]] = {200, "\xcf\xfb\xcf\xa2"}; // "消息" in GBK
    server.answers[paths[2]] = {200, "5.1"};
    server.answers[paths[3]] = {200, "https://pop.test/"};
    server.answers[paths[4]] = {200, "http://panel.test/"};
    // The 500 replaces the chosen answer; -1 leaves every answer at 200.
    if (failing >= 0)
        server.answers[paths[failing]] = {500, "error"};
    pointAt(*folder, server.base());

    // Filled with "keep" so a slot the worker never writes can be told apart from one it clears.
    auto notices = std::make_shared<NoticeSlots>();
    notices->fill(QStringLiteral("keep"));
    // The tag comes back in every POST body as myid, checked below.
    runWorker(QStringLiteral("201608"), notices);
    QCOMPARE(QStringList(notices->begin(), notices->end()), expected);

    // The online check, then the requests in order up to the failing one; later ones are not made.
    QStringList sent{QStringLiteral("HEAD /"), QStringLiteral("GET ") + paths[0]};
    // Trace: failing -1 or 0 sends all four POSTs, since a getip failure does not stop the run;
    // failing 3 sends POSTs for indices 1 to 3 and never asks for gettaoad.
    for (int i = 1; i < paths.size() && (failing < 1 || i <= failing); ++i)
        sent << QStringLiteral("POST ") + paths[i];
    QCOMPARE(server.requests, sent);
    // Bodies 0 and 1 belong to HEAD / and GET getip, which carry none; every POST carries the tag.
    for (int i = 2; i < server.bodies.size(); ++i)
        QCOMPARE(server.bodies[i], QByteArray("myid=201608"));
}

// With nothing listening, the online check fails: the address slot is cleared and the other nine
// keep their values, so no later request changed them.
void TestNotices::workerOffline()
{
    pointAt(*folder, closedBase());
    auto notices = std::make_shared<NoticeSlots>();
    notices->fill(QStringLiteral("keep"));
    runWorker(QStringLiteral("201608"), notices);
    QVERIFY((*notices)[0].isEmpty());
    for (int i = 1; i < 10; ++i)
        QCOMPARE((*notices)[i], QStringLiteral("keep"));
}

// The whole start: the worker runs, Myshow1 opens the popup through the desktop hook and shows
// the panel; the quiet upgrade check beside it says nothing.
void TestNotices::mainWindowShowsNotices_data()
{
    QTest::addColumn<QString>("server");      // "vendor", "scripted" or "offline"
    QTest::addColumn<QByteArray>("section");  // [201608] of notices.ini for lexorin-server
    QTest::addColumn<QString>("popup");       // the page opened, or empty
    QTest::addColumn<QString>("panel");       // the panel's page; "local" for addtool2.htm

    // Offline: no notices arrive, so the panel falls back to addtool2.htm in the program folder.
    QTest::newRow("offline") << QStringLiteral("offline") << QByteArray() << QString() << QStringLiteral("local");
    QTest::newRow("no popup, server panel")
        << QStringLiteral("vendor") << QByteArray("getadurl2=none\ngettaoad={base}/notice/panel.html\n") << QString()
        << QStringLiteral("{base}/notice/panel.html");
    // The popup goes through the desktop hook; gettaoad none leaves the panel on the local page.
    QTest::newRow("https popup, no panel page")
        << QStringLiteral("vendor") << QByteArray("getadurl2=https://pop.test/n.html\ngettaoad=none\n")
        << QStringLiteral("https://pop.test/n.html") << QStringLiteral("local");
    // Text with "http" that is no web address opens nothing, in the browser or the panel.
    QTest::newRow("script, not a page")
        << QStringLiteral("vendor")
        << QByteArray("getadurl2=javascript:alert('http')\ngettaoad=file:///etc/passwd?http\n") << QString()
        << QStringLiteral("local");
    // The scripted server answers getmsg with 503, so the worker stops there and neither the popup
    // nor the panel page is used, although both would answer.
    QTest::newRow("getmsg fails") << QStringLiteral("scripted") << QByteArray() << QString() << QStringLiteral("local");
}

// Builds the main window against the chosen server and waits until it settles: the panel shown,
// the upgrade check idle and the worker gone.
void TestNotices::mainWindowShowsNotices()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, section);
    QFETCH(QString, popup);
    QFETCH(QString, panel);
    // On here so the form's start-up work goes to the server; cleanup turns it off again.
    OnlineChecks::setEnabled(true);
    // Both servers exist in every row, but only the one chosen is started or given answers.
    VendorServer vendor;
    ScriptedServer scripted;
    QString base;
    if (server == QLatin1String("vendor")) {
        writeFile(vendor.file(QStringLiteral("notices.ini")), "[default]\ngetmsg=m\ngetdv1=5.0\n[201608]\n" + section);
        // Version 5.0 is the program's own, so the quiet upgrade check running beside the worker
        // has nothing to show.
        writeFile(vendor.file(QStringLiteral("www/myup/tmylib.inf")), "[upgrade]\nversion=5.0\n");
        QVERIFY(vendor.start());
        base = vendor.base;
    } else if (server == QLatin1String("scripted")) {
        scripted.answers[QStringLiteral("/")] = {200, "home"};
        scripted.answers[QStringLiteral("/getip.asp")] = {200, "<body>10.0.0.1</body>"};
        scripted.answers[QStringLiteral("/dt/getmsg.asp")] = {503, "busy"};
        scripted.answers[QStringLiteral("/dt/getdv1.asp")] = {200, "5.0"};
        scripted.answers[QStringLiteral("/dt/getadurl2.asp")] = {200, "https://pop.test/"};
        scripted.answers[QStringLiteral("/dt/gettaoad.asp")] = {200, "https://panel.test/"};
        base = scripted.base();
    } else {
        base = closedBase();
    }
    pointAt(*folder, base);

    {
        // Constructing the form starts both the worker and the upgrade check, as the next two
        // checks require.
        TForm1 form;
        QVERIFY(form.SortThread);
        QVERIFY(form.au1);
        // The panel stays hidden until the worker is done; the wait below allows 20 seconds.
        QVERIFY(form.Panel4->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!form.Panel4->isHidden(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.au1->busy(), 20000);
        // SortThread is reset to null once the worker has finished.
        QVERIFY(!form.SortThread);
        // At most one URL goes to the desktop, and only for a popup that is a web address.
        QCOMPARE(opened, popup.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(popup)});
        const QUrl expected = panel == QLatin1String("local")
                                  ? QUrl::fromLocalFile(folder->file(QStringLiteral("addtool2.htm")))
                                  : QUrl(QString(panel).replace(QStringLiteral("{base}"), base));
        // The panel's browser location shows which page it was given: a local file URL for
        // addtool2.htm or the server page with {base} filled in.
        QCOMPARE(form.ad->LocationURL(), expected);
        // No message box of any kind: neither the notices nor the quiet upgrade check show one.
        QCOMPARE(recorder->texts(), QStringList());
    }
}

// The same check at start says nothing; "升级检测" tells the outcome.
void TestNotices::toolbarCheckTellsNoUpdate()
{
    // Start-up with the program's own version: the quiet check must stay silent, then the toolbar
    // action runs the check by hand and reports the outcome.
    OnlineChecks::setEnabled(true);
    VendorServer vendor;
    writeFile(vendor.file(QStringLiteral("www/myup/tmylib.inf")), "[upgrade]\nversion=5.0\nurl=\n");
    QVERIFY(vendor.start());
    pointAt(*folder, vendor.base);
    {
        TForm1 form;
        // Waits until both start-up jobs are done, so the empty recorder is final.
        QTRY_VERIFY_WITH_TIMEOUT(!form.au1->busy() && !form.SortThread, 20000);
        QVERIFY(recorder->records.isEmpty());
        QAction *check = nullptr;
        // Finds the action by its visible text; if none matches, check stays null and the next
        // check fails.
        for (QAction *a : form.tb1->actions()) {
            if (a->text() == QStringLiteral("升级检测"))
                check = a;
        }
        QVERIFY(check);
        check->trigger();
        // The manual check reports asynchronously, so the recorded texts are polled; exactly one
        // box is expected.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->texts(), QStringList{QStringLiteral("当前已是最新版本（5.0），没有可用的升级。")},
                                  20000);
        QCOMPARE(recorder->last().caption, QStringLiteral("升级检测"));
    }
}

void TestNotices::versionsByNumber_data()
{
    // Versions compare part by part as numbers, e.g. "5.10" beats "5.9" because 10 > 9; a part
    // that is not plain digits, an empty string or a sign makes the result invalid.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("ok");
    QTest::newRow("higher minor") << "5.1" << "5.0" << 1 << true;
    QTest::newRow("by number, not text") << "5.10" << "5.9" << 1 << true;
    QTest::newRow("missing part is 0") << "5" << "5.0" << 0 << true;
    QTest::newRow("lower") << "4.99" << "5.0" << -1 << true;
    QTest::newRow("text") << "5.x" << "5.0" << 0 << false;
    QTest::newRow("empty") << "" << "5.0" << 0 << false;
    QTest::newRow("signed") << "+6.0" << "5.0" << 0 << false;
}

void TestNotices::versionsByNumber()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected flag, so the row passes only if compareVersions
    // writes it.
    bool good = !ok;
    // On invalid input the result is 0, as the text, empty and signed rows show.
    QCOMPARE(TAutoUpgrade::compareVersions(a, b, &good), result);
    QCOMPARE(good, ok);
}

void TestNotices::upgradeCheckOutcomes_data()
{
    QTest::addColumn<QByteArray>("inf");     // "<none>": no information file; "<offline>": no server
    QTest::addColumn<bool>("manual");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");    // empty: nothing shown

    const QString none = QStringLiteral("当前已是最新版本（5.0），没有可用的升级。");
    const QString noInfo = QStringLiteral("服务器上没有可用的升级信息。");
    const QString offline = QStringLiteral("无法连接升级服务器，请检查网络连接后再试。");
    // In every row a quiet check shows nothing, whatever the outcome; each manual row tells it,
    // with the current version in the no-update text.
    QTest::newRow("quiet, same version") << QByteArray("[upgrade]\nversion=5.0\n") << false << int(TAutoUpgrade::NoUpdate) << QString();
    QTest::newRow("manual, same version") << QByteArray("[upgrade]\nversion=5.0\n") << true << int(TAutoUpgrade::NoUpdate) << none;
    // An older server version is NoUpdate as well, since 4.2.1 < 5.0; nothing is offered as a
    // downgrade.
    QTest::newRow("manual, older") << QByteArray("[upgrade]\nversion=4.2.1\n") << true << int(TAutoUpgrade::NoUpdate) << none;
    QTest::newRow("quiet, no file") << QByteArray("<none>") << false << int(TAutoUpgrade::NoInfoFile) << QString();
    QTest::newRow("manual, no file") << QByteArray("<none>") << true << int(TAutoUpgrade::NoInfoFile) << noInfo;
    // A version that does not parse counts as missing information rather than as no update.
    QTest::newRow("manual, no version") << QByteArray("[upgrade]\nversion=next\n") << true << int(TAutoUpgrade::NoInfoFile) << noInfo;
    QTest::newRow("quiet, offline") << QByteArray("<offline>") << false << int(TAutoUpgrade::HostUnreachable) << QString();
    QTest::newRow("manual, offline") << QByteArray("<offline>") << true << int(TAutoUpgrade::HostUnreachable) << offline;
}

// Runs one check against the row's server and checks the outcome carried by finished, the boxes
// shown, and that nothing was launched.
void TestNotices::upgradeCheckOutcomes()
{
    QFETCH(QByteArray, inf);
    QFETCH(bool, manual);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    VendorServer server;
    // Offline rows never start the server and point at a closed port instead.
    if (inf == "<offline>") {
        pointAt(*folder, closedBase());
    } else {
        if (inf != "<none>")
            writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), inf);
        QVERIFY(server.start());
        pointAt(*folder, server.base);
    }
    // No parent: the object lives on the stack for this row only.
    TAutoUpgrade au1(nullptr);
    QSignalSpy done(&au1, &TAutoUpgrade::finished);
    au1.check(manual);
    QVERIFY(done.wait(20000));
    // The first argument of the first finished emission is the outcome.
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::Outcome(outcome));
    QCOMPARE(recorder->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QVERIFY(launched.isEmpty());
}

namespace {

// A program folder's worth of new files, packed, signed and put on the server as version 5.1.
struct Release {
    // Private key in PEM form, the matching public key for lexorin.ini, the packed release and the
    // text of tmylib.inf.
    QByteArray privatePem, publicKey, package, inf;
};

Release makeRelease(const QString &work, const QString &version = QStringLiteral("5.1"))
{
    Release r;
    upgrade::makeKeyPair(&r.privatePem, &r.publicKey);
    const QString src = work + QStringLiteral("/release");
    writeFile(src + QStringLiteral("/wel.htm"), "<html><title>new</title></html>");
    writeFile(src + QStringLiteral("/pages/extra.htm"), "extra");
    writeFile(src + QStringLiteral("/lexorin"), "#!/bin/sh\n");
    // The executable bit is set so a test can see that the updater keeps it.
    QFile::setPermissions(src + QStringLiteral("/lexorin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString error;
    const QString pkg = work + QStringLiteral("/release.lxup");
    // A packing error is only logged here.
    if (!upgrade::writePackage(src, pkg, &error))
        qWarning() << error;
    QFile f(pkg);
    f.open(QIODevice::ReadOnly);
    // The hash covers the package file as written, the same bytes later served to the program.
    const QByteArray sha = upgrade::sha256Hex(&f);
    r.package = readFile(pkg);
    r.inf = "[upgrade]\nversion=" + version.toUtf8() + "\nurl=/myup/lexorin-5.1.lxup\nsha256=" + sha
            + "\nsignature=" + upgrade::sign(r.privatePem, upgrade::signedMessage(version, sha)) + "\n";
    return r;
}

// One file of a package, written by hand so that a test can break the format.
QByteArray packageEntry(const QByteArray &path, const QByteArray &data)
{
    // Layout of one entry: a 4-byte path length, the path, 4 bytes of flags (zero here), an 8-byte
    // data size, then the data, integers in this machine's byte order. Example: path "b.txt" with
    // data "b" gives 4 + 5 + 4 + 8 + 1 = 22 bytes. A package is "LXUPKG1\n" followed by entries.
    QByteArray e;
    const quint32 n = quint32(path.size());
    e.append(reinterpret_cast<const char *>(&n), 4);
    e += path;
    const quint32 flags = 0;
    e.append(reinterpret_cast<const char *>(&flags), 4);
    const quint64 size = quint64(data.size());
    e.append(reinterpret_cast<const char *>(&size), 8);
    return e + data;
}

// The updater carried by the program, written out into `work`, with the package beside it;
// returns its arguments for `target` (without waiting or restarting).
QStringList prepareUpdater(const QTemporaryDir &work, const QByteArray &package, const QString &target,
                           QString *updater, const QByteArray &sha256 = QByteArray())
{
    // The package goes into work as p.lxup; the updater is copied from the :/MYKTZUP resource to
    // work/updater and made readable and executable by its owner.
    const QString pkg = work.filePath(QStringLiteral("p.lxup"));
    writeFile(pkg, package);
    *updater = work.filePath(QStringLiteral("updater"));
    QFile::copy(QStringLiteral(":/MYKTZUP"), *updater);
    QFile::setPermissions(*updater, QFile::ReadOwner | QFile::ExeOwner);
    // An empty sha256 means the package's real hash; a caller passes another hex hash so the
    // updater is handed a package that does not match it.
    const QByteArray sha = sha256.isEmpty() ? QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex() : sha256;
    QString home = target;
    // A trailing slash is dropped from the target, e.g. "/tmp/x/" becomes "/tmp/x".
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return {QStringLiteral("--package"), pkg, QStringLiteral("--sha256"), QString::fromLatin1(sha),
            QStringLiteral("--target"), home};
}

// Runs the updater to completion and returns its exit code; QProcess::execute gives -2 if it
// cannot start and -1 if it crashes. The work folder with the package and the updater copy is
// removed on return.
int runUpdater(const QByteArray &package, const QString &target, const QByteArray &sha256 = QByteArray())
{
    QTemporaryDir work;
    QString updater;
    const QStringList args = prepareUpdater(work, package, target, &updater, sha256);
    return QProcess::execute(updater, args);
}

} // namespace

// End to end: the quiet check finds 5.1, the user says yes, and the command the program launched
// is then run against the program folder.
void TestNotices::upgradeInstalledByUpdater()
{
    VendorServer server;
    const Release r = makeRelease(server.dir.path());
    writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), r.inf);
    writeFile(server.file(QStringLiteral("www/myup/lexorin-5.1.lxup")), r.package);
    QVERIFY(server.start());
    // The public key in [upgrade] is the one the program checks the signature against.
    pointAt(*folder, server.base, "[upgrade]\npublickey=" + r.publicKey + "\n");
    folder->writeFile(QStringLiteral("wel.htm"), "old");
    // mytklib.ini holds user data that the update must leave as it is.
    folder->writeFile(QStringLiteral("mytklib.ini"), "[Item1]\nkmname=x\n");

    TAutoUpgrade au1(nullptr);
    QSignalSpy done(&au1, &TAutoUpgrade::finished);
    // The next question is answered yes, so the upgrade goes ahead.
    recorder->answerNext(true);
    au1.check(false);   // quiet: the question is the only box
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::Started);
    QCOMPARE(recorder->records.size(), 1);
    QCOMPARE(recorder->records[0].kind, platform::BoxKind::Question);
    QVERIFY(recorder->records[0].text.contains(QStringLiteral("5.1")));
    QCOMPARE(launched.size(), 1);

    // The updater as the program started it, except: the program it waits for is this test,
    // and the restart is a script that leaves a mark.
    QStringList args = launched[0];
    const QString updater = args.takeFirst();
    QVERIFY(QFileInfo(updater).isExecutable());
    QCOMPARE(readFile(updater), readFile(QStringLiteral(":/MYKTZUP")));
    // --wait names this test process, which keeps running, so it is replaced by 0 before the
    // updater runs.
    const int wait = args.indexOf(QStringLiteral("--wait"));
    QCOMPARE(args.value(wait + 1), QString::number(QCoreApplication::applicationPid()));
    args[wait + 1] = QStringLiteral("0");
    // --restart names this test's own executable; it is swapped for a script that writes its
    // working directory into marks/restarted.
    const int restart = args.indexOf(QStringLiteral("--restart"));
    QCOMPARE(args.value(restart + 1), QCoreApplication::applicationFilePath());
    QTemporaryDir marks;
    const QString script = marks.filePath(QStringLiteral("restart.sh"));
    writeFile(script, "#!/bin/sh\npwd > \"" + marks.filePath(QStringLiteral("restarted")).toUtf8() + "\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    args[restart + 1] = script;
    // The cleanup folder exists now and must be gone once the updater has run.
    const QString cleanup = args.value(args.indexOf(QStringLiteral("--cleanup")) + 1);
    QVERIFY(QFileInfo(cleanup).isDir());

    // Exit code 0 means success, as in the updater rows below.
    QCOMPARE(QProcess::execute(updater, args), 0);
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("<html><title>new</title></html>"));
    QCOMPARE(readFile(folder->file(QStringLiteral("pages/extra.htm"))), QByteArray("extra"));
    QVERIFY(QFileInfo(folder->file(QStringLiteral("lexorin"))).isExecutable());
    QCOMPARE(readFile(folder->file(QStringLiteral("mytklib.ini"))), QByteArray("[Item1]\nkmname=x\n"));
    // No file with either working suffix remains beside the replaced page.
    QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("wel.htm.lxup-new"))));
    QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("wel.htm.lxup-old"))));
    // The updater records the version it installed, with a newline, in upgrade-version.
    QCOMPARE(readFile(folder->file(QStringLiteral("upgrade-version"))), QByteArray("5.1\n"));
    QVERIFY(!QFileInfo::exists(cleanup));
    // Polled, since the restart script may write its mark after the updater has exited; the mark
    // must show that it ran inside the program folder.
    QTRY_VERIFY(QFileInfo::exists(marks.filePath(QStringLiteral("restarted"))));
    QCOMPARE(QDir(QString::fromUtf8(readFile(marks.filePath(QStringLiteral("restarted"))).trimmed())),
             QDir(folder->path()));
}

void TestNotices::installedProgramIsUpgradedByPackage_data()
{
    QTest::addColumn<bool>("manual");
    QTest::newRow("quiet check") << false;
    QTest::newRow("manual check") << true;
}

// A program the package manager installed is told of the newer version and how to get its
// package; nothing is downloaded and the updater is never run over the installation.
void TestNotices::installedProgramIsUpgradedByPackage()
{
    QFETCH(bool, manual);
    qRegisterMetaType<TAutoUpgrade::Outcome>();
    VendorServer server;
    const Release r = makeRelease(server.dir.path());
    writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), r.inf);
    QVERIFY(server.start());
    pointAt(*folder, server.base, "[upgrade]\npublickey=" + r.publicKey + "\n[vendor]\nsoftpage=https://soft.example/lexorin\n");
    QTemporaryDir program;
    // An empty file with Tmylib's installed-marker name makes this temporary folder count as a
    // package-manager installation.
    writeFile(program.filePath(QLatin1String(Tmylib::kInstalledMarker)), "");
    Tmylib::setProgramDir(program.path());
    // The scope guard resets the program folder even when a check returns early.
    auto restore = qScopeGuard([] { Tmylib::setProgramDir(QString()); });

    TAutoUpgrade au1(nullptr);
    QSignalSpy done(&au1, &TAutoUpgrade::finished);
    au1.check(manual);
    QVERIFY(done.wait(20000));
    // PackageManaged gives exactly one box in either mode, naming the new and current versions,
    // the package manager and the softpage from [vendor].
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::PackageManaged);
    QCOMPARE(recorder->records.size(), 1);
    QCOMPARE(recorder->records[0].caption, QStringLiteral("升级检测"));
    const QString text = recorder->records[0].text;
    QVERIFY2(text.contains(QStringLiteral("发现新版本 5.1（当前版本 5.0）")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("软件包管理器")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("https://soft.example/lexorin")), qPrintable(text));
    QVERIFY(launched.isEmpty());
}

void TestNotices::upgradeRefused_data()
{
    // Each row breaks one link from the signed inf to the package. Only the changed-package row
    // passes the signature check, so it alone reaches the question, and the download then fails
    // its hash.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("asked"); // the question comes only when the information itself holds
    QTest::addColumn<bool>("manual");
    // The check at start tells a refusal only once the user has consented to the upgrade.
    QTest::newRow("package changed on the server") << QStringLiteral("package") << true << false;
    QTest::newRow("signed with another key") << QStringLiteral("key") << false << false;
    QTest::newRow("version raised after signing") << QStringLiteral("version") << false << false;
    QTest::newRow("hash changed with the package") << QStringLiteral("hash") << false << false;
    QTest::newRow("signed with another key, manual check") << QStringLiteral("key") << false << true;
}

void TestNotices::upgradeRefused()
{
    QFETCH(QString, fault);
    QFETCH(bool, asked);
    QFETCH(bool, manual);
    VendorServer server;
    Release r = makeRelease(server.dir.path());
    QByteArray key = r.publicKey;
    if (fault == QLatin1String("package")) {
        // Changes a byte near the end, inside the last entry's data, while the inf still names the
        // original hash.
        r.package[r.package.size() - 3] = '!';
    } else if (fault == QLatin1String("key")) {
        QByteArray otherPem;
        // A new key pair: lexorin.ini gets the new public key, so the release's signature does not
        // verify.
        upgrade::makeKeyPair(&otherPem, &key);
    } else if (fault == QLatin1String("version")) {
        // The signature was made over 5.1, so the raised version no longer matches it.
        r.inf.replace("version=5.1", "version=9.0");
    } else {
        // The package is changed and its new hash written into the inf, so the hash matches but
        // the signature covers the old one. 7 skips "sha256=", and 64 is the length of a SHA-256
        // hex digest.
        r.package[r.package.size() - 3] = '!';
        const QByteArray sha = QCryptographicHash::hash(r.package, QCryptographicHash::Sha256).toHex();
        const int at = r.inf.indexOf("sha256=") + 7;
        r.inf.replace(at, 64, sha);
    }
    writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), r.inf);
    writeFile(server.file(QStringLiteral("www/myup/lexorin-5.1.lxup")), r.package);
    QVERIFY(server.start());
    pointAt(*folder, server.base, "[upgrade]\npublickey=" + key + "\n");
    folder->writeFile(QStringLiteral("wel.htm"), "old");

    TAutoUpgrade au1(nullptr);
    QSignalSpy done(&au1, &TAutoUpgrade::finished);
    recorder->answerNext(true);
    au1.check(manual);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::Refused);
    // A refusal is shown when the user was asked or the check was manual. Examples: key row,
    // quiet: 0 boxes; key row, manual: 1; package row, quiet: question plus refusal, 2.
    const bool told = asked || manual;
    QCOMPARE(recorder->records.size(), (asked ? 1 : 0) + (told ? 1 : 0));
    if (told)
        QCOMPARE(recorder->last().text,
                 QStringLiteral("升级包校验失败（文件摘要或签名不符），已拒绝安装，程序文件未作任何改动。"));
    QVERIFY(launched.isEmpty());
    // The program folder is untouched: the old page stays and the release's pages folder never
    // appears.
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("pages"))));
}

// The updater trusts nothing it is handed: a package replaced after the check, or one whose
// paths leave the program folder, replaces nothing.
void TestNotices::updaterChecksPackageAgain_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("rightHash");
    QTest::addColumn<int>("exitCode");

    // packageEntry under a shorter name for the rows below.
    const auto entry = packageEntry;
    const QByteArray good = "LXUPKG1\n" + entry("wel.htm", "new") + entry("b.txt", "b");
    // Same bytes, but the updater is handed the hash of other content: exit 4. Each malformed
    // package below exits 5.
    QTest::newRow("replaced after the check") << good << false << 4;
    QTest::newRow("path leaves the folder") << QByteArray("LXUPKG1\n" + entry("wel.htm", "new") + entry("../out.txt", "x")) << true << 5;
    QTest::newRow("absolute path") << QByteArray("LXUPKG1\n" + entry("/tmp/out.txt", "x")) << true << 5;
    // The last data byte is cut off, so the declared size reaches past the end.
    QTest::newRow("size beyond the end") << QByteArray("LXUPKG1\n" + entry("wel.htm", "new").chopped(1)) << true << 5;
    // No LXUPKG1 header at all.
    QTest::newRow("not a package") << QByteArray("PK\3\4") << true << 5;
    // zz arrives as a file, and then zz/b needs it to be a folder.
    QTest::newRow("a file where a folder must be") << QByteArray("LXUPKG1\n" + entry("lexorin", "new") + entry("zz", "a")
                                                                 + entry("zz/b", "b")) << true << 5;
    // zz/b makes zz a folder before zz arrives as a file.
    QTest::newRow("a folder where a file must be") << QByteArray("LXUPKG1\n" + entry("zz/b", "b") + entry("zz", "a"))
                                                   << true << 5;
    // A path ending in the updater's own .lxup-new suffix.
    QTest::newRow("the updater's own names") << QByteArray("LXUPKG1\n" + entry("wel.htm", "new")
                                                           + entry("wel.htm.lxup-new", "x")) << true << 5;
    QTest::newRow("sound") << good << true << 0;
}

// Runs the updater on the row's package and checks that only a sound package changes anything.
void TestNotices::updaterChecksPackageAgain()
{
    QFETCH(QByteArray, package);
    QFETCH(bool, rightHash);
    QFETCH(int, exitCode);
    folder->writeFile(QStringLiteral("wel.htm"), "old");
    // Hash of unrelated bytes, passed in rows where rightHash is false.
    const QByteArray wrong = QCryptographicHash::hash("another", QCryptographicHash::Sha256).toHex();
    QCOMPARE(runUpdater(package, folder->path(), rightHash ? QByteArray() : wrong), exitCode);
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), exitCode == 0 ? QByteArray("new") : QByteArray("old"));
    // The ../ row must not create anything beside the program folder.
    QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("../out.txt"))));
    // Files directly in the folder, in name order: on success b.txt joins wel.htm; on any failure
    // only the old page is there.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files),
             exitCode == 0 ? (QStringList{"b.txt", "wel.htm"}) : QStringList{"wel.htm"});
}

// Libraries the user may have edited, his database and the program's INI files stay his.
void TestNotices::updaterKeepsUserData()
{
    folder->writeFile(QStringLiteral("wel.htm"), "old");
    folder->writeFile(QStringLiteral("syslib/userlib.lib"), "mine");
    folder->writeFile(QStringLiteral("mytklib.ini"), "mine");
    const QByteArray package = "LXUPKG1\n" + packageEntry("wel.htm", "new") + packageEntry("syslib/userlib.lib", "blank")
                               + packageEntry("syslib/funlib.lib", "blank") + packageEntry("mytklib.ini", "blank")
                               + packageEntry("help/mytklib.ini", "help");
    QCOMPARE(runUpdater(package, folder->path()), 0);
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("new"));
    QCOMPARE(readFile(folder->file(QStringLiteral("help/mytklib.ini"))), QByteArray("help"));
    QCOMPARE(readFile(folder->file(QStringLiteral("syslib/userlib.lib"))), QByteArray("mine"));
    QCOMPARE(readFile(folder->file(QStringLiteral("mytklib.ini"))), QByteArray("mine"));
    // A library the user did not have is not added either.
    QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("syslib/funlib.lib"))));
}

// Nothing is replaced while the program still runs; its end (even before its parent collects
// it) lets the updater go on.
void TestNotices::updaterWaitsForProgramToEnd()
{
    folder->writeFile(QStringLiteral("wel.htm"), "old");
    QProcess program;
    // A shell blocked reading one line: it keeps running until the test writes to it.
    program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")});
    QVERIFY(program.waitForStarted());
    QTemporaryDir work;
    QString updater;
    const QStringList args = prepareUpdater(work, "LXUPKG1\n" + packageEntry("wel.htm", "new"), folder->path(), &updater);
    QProcess run;
    // --wait with the shell's pid makes the updater hold off until that process ends.
    run.start(updater, args + QStringList{QStringLiteral("--wait"), QString::number(program.processId())});
    // Half a second later the updater is still running and the page is unchanged.
    QVERIFY(!run.waitForFinished(500));
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("old"));
    // Writing a line ends the shell; the updater must then finish with 0 and the new page in
    // place.
    program.write("end\n");
    QVERIFY(program.waitForFinished());
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("new"));
}

// The updater's renames, the Nth of them failing: whatever was already replaced is put back,
// no file of its own is left, and the failure names the file.
void TestNotices::updaterPutsBackAfterFailedRename_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<QString>("failed");
    // lexorin: 1 aside, 2 in place; pages/new.htm (new): 3 in place; wel.htm: 4 aside, 5 in place.
    QTest::newRow("the first file aside") << 1 << "lexorin";
    QTest::newRow("the first file in place") << 2 << "lexorin";
    QTest::newRow("a new file in place") << 3 << "pages/new.htm";
    QTest::newRow("a later file aside") << 4 << "wel.htm";
    QTest::newRow("the last file in place") << 5 << "wel.htm";
    QTest::newRow("none") << 0 << QString();
}

// Prepares a .lxup-new file for each path, then runs putInPlace with a rename that fails on call
// number failing.
void TestNotices::updaterPutsBackAfterFailedRename()
{
    QFETCH(int, failing);
    QFETCH(QString, failed);
    const QStringList paths{QStringLiteral("lexorin"), QStringLiteral("pages/new.htm"), QStringLiteral("wel.htm")};
    folder->writeFile(QStringLiteral("lexorin"), "old program");
    folder->writeFile(QStringLiteral("wel.htm"), "old page");
    // lexorin and wel.htm exist already; pages/new.htm is new, so it has no old copy to set aside.
    for (const QString &p : paths)
        writeFile(folder->file(p + QLatin1String(upgrade::kNewSuffix)), "new " + p.toUtf8());
    int calls = 0;
    // Calls are counted across the whole run, renames that put files back included; those come
    // after call number failing and so go through. failing 0 never matches, since the count starts
    // at 1. The && skips the real rename on the failing call.
    const upgrade::RenameFile rename = [&](const QString &from, const QString &to) {
        return ++calls != failing && upgrade::renameFile(from, to);
    };
    QString reported;
    // putInPlace returns true only when every rename succeeds, and puts the name of the file whose
    // rename failed in reported.
    QCOMPARE(upgrade::putInPlace(folder->path(), paths, rename, &reported), failing == 0);
    QCOMPARE(reported, failed);
    if (failing == 0) {
        for (const QString &p : paths)
            QCOMPARE(readFile(folder->file(p)), "new " + p.toUtf8());
    } else {
        // After any failure both old files are back, and the new page, which had no old copy, is
        // gone.
        QCOMPARE(readFile(folder->file(QStringLiteral("lexorin"))), QByteArray("old program"));
        QCOMPARE(readFile(folder->file(QStringLiteral("wel.htm"))), QByteArray("old page"));
        QVERIFY(!QFileInfo::exists(folder->file(QStringLiteral("pages/new.htm"))));
    }
    // Hidden files included: no file with either the new or the old suffix may remain anywhere in
    // the folder.
    QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        QVERIFY2(!f.endsWith(QLatin1String(upgrade::kNewSuffix)) && !f.endsWith(QLatin1String(upgrade::kOldSuffix)),
                 qPrintable(f));
    }
}

// The version the updater noted counts when it is the higher one, so a package that changed no
// program file is not followed by an older one.
void TestNotices::installedVersionCounts_data()
{
    QTest::addColumn<QByteArray>("noted"); // upgrade-version in the program folder ("" none)
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<QString>("message");
    // Trace: noted 5.1 beats the program's 5.0, so the offered 5.0.1 is below the installed
    // version and the message names 5.1.
    QTest::newRow("rollback after a pages-only package") << QByteArray("5.1\n") << QByteArray("5.0.1")
                                                         << QStringLiteral("当前已是最新版本（5.1），没有可用的升级。");
    // The noted value is read with or without a trailing newline.
    QTest::newRow("same as noted") << QByteArray("5.1") << QByteArray("5.1")
                                   << QStringLiteral("当前已是最新版本（5.1），没有可用的升级。");
    // A noted version below the program's own is ignored, and 5.0 counts.
    QTest::newRow("noted lower than the program") << QByteArray("4.0") << QByteArray("5.0")
                                                  << QStringLiteral("当前已是最新版本（5.0），没有可用的升级。");
    // Noted text that is not a version is ignored as well.
    QTest::newRow("noted text is no version") << QByteArray("new") << QByteArray("5.0")
                                              << QStringLiteral("当前已是最新版本（5.0），没有可用的升级。");
}

void TestNotices::installedVersionCounts()
{
    QFETCH(QByteArray, noted);
    QFETCH(QByteArray, offered);
    QFETCH(QString, message);
    VendorServer server;
    writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), "[upgrade]\nversion=" + offered + "\n");
    QVERIFY(server.start());
    pointAt(*folder, server.base);
    folder->writeFile(QStringLiteral("upgrade-version"), noted);
    TAutoUpgrade au1(nullptr);
    QSignalSpy done(&au1, &TAutoUpgrade::finished);
    // A manual check, so the message naming the version in force is recorded.
    au1.check(true);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::NoUpdate);
    QCOMPARE(recorder->texts(), QStringList{message});
    QVERIFY(launched.isEmpty());
}

// Consenting to an upgrade ends the program: unsaved article text is asked about first, as when
// the window closes, and Cancel keeps the text and the program.
void TestNotices::upgradeAsksAboutUnsavedArticle_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("outcome");
    QTest::newRow("cancel") << int(platform::Answer::Cancel) << int(TAutoUpgrade::Abandoned);
    QTest::newRow("no: the text is given up") << int(platform::Answer::No) << int(TAutoUpgrade::Started);
}

// The release is genuine, so the only thing between consent and the launch is the question about
// the unsaved article.
void TestNotices::upgradeAsksAboutUnsavedArticle()
{
    QFETCH(int, answer);
    QFETCH(int, outcome);
    VendorServer server;
    const Release r = makeRelease(server.dir.path());
    writeFile(server.file(QStringLiteral("www/myup/tmylib.inf")), r.inf);
    writeFile(server.file(QStringLiteral("www/myup/lexorin-5.1.lxup")), r.package);
    writeFile(server.file(QStringLiteral("notices.ini")), "[default]\ngetmsg=m\n");
    QVERIFY(server.start());
    pointAt(*folder, server.base, "[upgrade]\npublickey=" + r.publicKey + "\n");
    TForm1 form;
    form.show();
    TCodePage *c = form.TabSheet5;
    // Clicks SpeedButton16, then types into Edit10 and rd1, so the page holds unsaved text.
    c->SpeedButton16->click();
    c->Edit10->setText(QStringLiteral("写了一半"));
    c->rd1->setPlainText(QStringLiteral("正文"));
    OnlineChecks::setEnabled(true);
    // The first box, the upgrade question, gets yes; the second, about saving, gets the row's
    // answer.
    recorder->answerNext(true); // upgrade now
    recorder->chooseNext(platform::Answer(answer));
    // doupsoft runs the check, whose finished signal is then awaited through form.au1.
    form.doupsoft();
    QVERIFY(form.au1);
    QSignalSpy done(form.au1, &TAutoUpgrade::finished);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().value<TAutoUpgrade::Outcome>(), TAutoUpgrade::Outcome(outcome));
    // Exactly two boxes: the upgrade question and then the save question.
    QCOMPARE(recorder->records.size(), 2);
    QCOMPARE(recorder->records[1].kind, platform::BoxKind::Question);
    QVERIFY(recorder->records[1].text.contains(QStringLiteral("是否先保存")));
    // Cancel: nothing launched, the window stays up, and both texts are as typed.
    if (outcome == TAutoUpgrade::Abandoned) {
        QVERIFY(launched.isEmpty());
        QVERIFY(form.isVisible());
        QVERIFY(c->editorOpen());
        QCOMPARE(c->Edit10->text(), QStringLiteral("写了一半"));
        QCOMPARE(c->rd1->toPlainText(), QStringLiteral("正文"));
    } else {
        // No: the updater is launched and the editor is closed, the text given up.
        QCOMPARE(launched.size(), 1);
        QVERIFY(!c->editorOpen());
    }
}

// lexorin-pack packs a folder named relative to where it runs, and refuses names the updater
// could not put in place.
void TestNotices::packFolder_data()
{
    QTest::addColumn<QString>("extra"); // a further file in the folder ("" none)
    QTest::addColumn<bool>("packed");
    QTest::newRow("relative folder") << QString() << true;
    QTest::newRow("the updater's own name") << QStringLiteral("wel.htm.lxup-old") << false;
}

// writePackage gets relative names, so the current directory is moved into work and restored
// before any check; a failed check then does not leave it inside a folder about to be deleted.
void TestNotices::packFolder()
{
    QFETCH(QString, extra);
    QFETCH(bool, packed);
    QTemporaryDir work;
    writeFile(work.filePath(QStringLiteral("stage/wel.htm")), "w");
    writeFile(work.filePath(QStringLiteral("stage/pages/a.htm")), "a");
    if (!extra.isEmpty())
        writeFile(work.filePath(QStringLiteral("stage/") + extra), "x");
    const QString here = QDir::currentPath();
    QDir::setCurrent(work.path());
    QString error;
    const bool ok = upgrade::writePackage(QStringLiteral("stage/"), QStringLiteral("p.lxup"), &error);
    QDir::setCurrent(here);
    QCOMPARE(ok, packed);
    if (!packed) {
        // The refusal names the offending file.
        QVERIFY(error.contains(extra));
        return;
    }
    QFile f(work.filePath(QStringLiteral("p.lxup")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QList<upgrade::PackageEntry> entries;
    // Entries are read back in package order, pages/a.htm before wel.htm, and the trailing slash
    // of "stage/" adds nothing to the paths.
    QVERIFY2(upgrade::readEntries(&f, &entries, &error), qPrintable(error));
    QStringList paths;
    for (const upgrade::PackageEntry &e : entries)
        paths << e.path;
    QCOMPARE(paths, (QStringList{"pages/a.htm", "wel.htm"}));
}

// QTEST_MAIN creates the application object and runs every private slot of TestNotices; the moc
// include supplies the code for its Q_OBJECT.
QTEST_MAIN(TestNotices)
#include "tst_notices.moc"
