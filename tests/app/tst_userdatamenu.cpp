/*
 * Drives the user-data menu of the real main window through its actions, with the file dialogs,
 * the list choice, the conflict question and the restart swapped for lambdas in
 * TUserData::dialogs(), and every message box caught by a MessageRecorder. init builds a fresh
 * program folder with a user database, the data modules, the recorder and the form before each
 * test, and cleanup deletes them, the form first, and puts the saved dialogs back. Results are
 * checked by reading the user database directly through exec and names, never through the form.
 */
#include "app/browser.h"
#include "app/sortthread.h"
#include "app/tform1.h"
#include "app/userdatamenu.h"
#include "fixture.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "userdata/backup.h"
#include "util/body.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

// The menu commands that keep the user's data, driven through the real main window. With
// LEXORIN_SHOTS naming a folder, the menu, the progress bar and the conflict question are
// saved there as pictures.
class TestUserDataMenu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void menuEntries();
    void backupThenRestoreRestarts();
    void fullBackupTakesEveryLibrary();
    void damagedArchiveIsRefused();
    void importAsksOnceOnClashes();
    void automaticBackupRunsOffTheWindow();

private:
    QStringList names(const QString &sql);
    ProgramFolder *folder = nullptr;
    platform::MessageRecorder *recorder = nullptr;
    TForm1 *form = nullptr;
    TUserData *menu = nullptr;
    TUserData::Dialogs saved;
    QString shots;
};

namespace {

// Runs one statement on a connection of its own to the file Tdm::userPath() names, opened and
// closed within the call.
void exec(const QString &sql, const QVariantList &params = {})
{
    Connection c;
    c.setFile(Tdm::userPath(), QString(), false);
    Query(&c).exec(sql, params);
}

// Pictures are saved only when LEXORIN_SHOTS named a folder; with an empty folder or a null widget
// nothing is written.
void shoot(QWidget *w, const QString &folder, const QString &name)
{
    if (!folder.isEmpty() && w)
        w->grab().save(folder + QLatin1Char('/') + name);
}

} // namespace

// Returns the first column of each row the query gives, in its order, read over a connection of
// its own; no rows give an empty list.
QStringList TestUserDataMenu::names(const QString &sql)
{
    Connection c;
    c.setFile(Tdm::userPath(), QString(), false);
    Query q(&c);
    q.open(sql);
    QStringList out;
    for (q.first(); !q.eof(); q.next())
        out << q.at(0).toString();
    return out;
}

void TestUserDataMenu::initTestCase()
{
    // The window is built without the web engine and without online checks, so no page loads and
    // nothing goes out during the tests.
    TWebBrowser::setEngineEnabled(false);
    OnlineChecks::setEnabled(false);
    // The real dialogs are kept once, before any test replaces them, so init and cleanup can copy
    // them back.
    saved = TUserData::dialogs();
    shots = qEnvironmentVariable("LEXORIN_SHOTS");
    if (!shots.isEmpty())
        QDir().mkpath(shots);
}

void TestUserDataMenu::init()
{
    folder = new ProgramFolder;
    folder->writeFile(QStringLiteral("wel.htm"), "<html><title>w</title></html>");
    folder->addUserDb();
    createDataModules();
    recorder = new platform::MessageRecorder;
    form = new TForm1;
    // The menu is found among the form's children by type; without one the test stops here.
    menu = form->findChild<TUserData *>();
    QVERIFY(menu);
    TUserData::dialogs() = saved;
    // A test that reaches a restart without putting its own hook in place fails.
    TUserData::dialogs().restart = [] { QFAIL("restarted"); };
}

void TestUserDataMenu::cleanup()
{
    delete form;
    destroyDataModules();
    delete recorder;
    delete folder;
    // The replaced dialogs capture the ended test's locals by reference, so they are put back
    // before another test could call them.
    TUserData::dialogs() = saved;
}

void TestUserDataMenu::menuEntries()
{
    QMenu *m = form->N8;
    QStringList captions;
    for (QAction *a : m->actions())
        if (!a->isSeparator())
            captions << a->text();
    // Captions are compared in menu order, separators left out.
    QCOMPARE(captions, (QStringList{QStringLiteral("发行者基本信息"), QStringLiteral("备份用户数据"), QStringLiteral("完整备份"),
                                    QStringLiteral("恢复用户数据"), QStringLiteral("启动时自动备份"),
                                    QStringLiteral("导出用户函数库"), QStringLiteral("导入用户函数库"),
                                    QStringLiteral("导出代码库"), QStringLiteral("导入代码库")}));
    // The switch of the automatic backup is the setting in lexorin.ini.
    QVERIFY(menu->autoAction->isChecked());
    // Unticking and ticking the action writes the setting at once; it is read back from the
    // folder's own files.
    menu->autoAction->setChecked(false);
    QVERIFY(!userdata::autoBackupEnabled(folder->path()));
    menu->autoAction->setChecked(true);
    QVERIFY(userdata::autoBackupEnabled(folder->path()));
    if (!shots.isEmpty()) {
        form->show();
        // The menu pops up just under the menu bar and gets 50 ms to draw before it is pictured.
        m->popup(form->mapToGlobal(QPoint(0, form->menuBar()->height())));
        QTest::qWait(50);
        shoot(m, shots, QStringLiteral("userdata-menu.png"));
        m->hide();
    }
}

void TestUserDataMenu::backupThenRestoreRestarts()
{
    exec(QStringLiteral("insert into userfun1(funname) values('备份前')"));
    const QString archive = folder->file(QStringLiteral("a.lxbak"));
    TUserData::dialogs().saveFile = [&](QWidget *, const QString &, const QString &path, const QString &) {
        // QVERIFY returns void when it fails, so it runs in a lambda called at once while the
        // outer one still returns a QString.
        [&] { QVERIFY(path.endsWith(QStringLiteral(".lxbak"))); }();
        return archive;
    };
    if (!shots.isEmpty()) {
        // Enough data that the bar shows (it waits 300 ms), pictured half way.
        QByteArray noise(8 << 20, '\0');
        QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        for (int i = 0; i < 12; ++i)
            exec(QStringLiteral("insert into userfun1(funname,example) values(?,?)"), {QStringLiteral("大%1").arg(i), noise});
        form->show();
        QTimer grab;
        // The timer fires every 20 ms while the backup runs; once the dialog named
        // userDataProgress is visible with a value above 100 it is pictured, and the timer stops
        // so there is only one picture.
        QObject::connect(&grab, &QTimer::timeout, [&] {
            auto *bar = form->findChild<QProgressDialog *>(QStringLiteral("userDataProgress"));
            if (bar && bar->isVisible() && bar->value() > 100) {
                shoot(bar, shots, QStringLiteral("userdata-progress.png"));
                grab.stop();
            }
        });
        grab.start(20);
        menu->backupAction->trigger();
    } else {
        menu->backupAction->trigger();
    }
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY2(recorder->last().text.startsWith(QStringLiteral("备份完成")), qPrintable(recorder->last().text));
    // The closing message must belong to the main window.
    QCOMPARE(recorder->last().parent, form);

    // A row added after the backup: the restore must drop it and bring back the row written
    // before.
    exec(QStringLiteral("insert into userfun1(funname) values('备份后')"));
    int restarts = 0;
    TUserData::dialogs().openFile = [&](QWidget *, const QString &, const QString &) { return archive; };
    TUserData::dialogs().restart = [&] { ++restarts; };
    // Answers yes to the question the restore asks before it overwrites the data.
    recorder->answerNext(true);
    menu->restoreAction->trigger();
    QCOMPARE(restarts, 1);
    QCOMPARE(recorder->last().text, QStringLiteral("恢复完成，程序将重新启动。"));
    QVERIFY(names(QStringLiteral("select funname from userfun1")).contains(QStringLiteral("备份前")));
    QVERIFY(!names(QStringLiteral("select funname from userfun1")).contains(QStringLiteral("备份后")));
}

void TestUserDataMenu::fullBackupTakesEveryLibrary()
{
    // With a second library in syslib, the full backup must hold syslib/other.lib, and a plain
    // backup written over the same archive must not.
    folder->addLibrary(QStringLiteral("other"), sampleLibrary());
    const QString archive = folder->file(QStringLiteral("full.lxbak"));
    TUserData::dialogs().saveFile = [&](QWidget *, const QString &, const QString &, const QString &) { return archive; };
    menu->fullBackupAction->trigger();
    QVERIFY(userdata::checkArchive(archive).files.contains(QStringLiteral("syslib/other.lib")));
    menu->backupAction->trigger();
    QVERIFY(!userdata::checkArchive(archive).files.contains(QStringLiteral("syslib/other.lib")));
}

void TestUserDataMenu::damagedArchiveIsRefused()
{
    const QString archive = folder->file(QStringLiteral("bad.lxbak"));
    // 1000 bytes of 'x' are no archive at all.
    folder->writeFile(QStringLiteral("bad.lxbak"), QByteArray(1000, 'x'));
    TUserData::dialogs().openFile = [&](QWidget *, const QString &, const QString &) { return archive; };
    menu->restoreAction->trigger();
    // One record only: the restore refused before it asked to confirm.
    QCOMPARE(recorder->records.size(), 1); // the refusal, and no question before it
    QCOMPARE(recorder->last().kind, platform::BoxKind::Error);
    QVERIFY(recorder->last().text.contains(QStringLiteral("备份文件")));
}

void TestUserDataMenu::importAsksOnceOnClashes()
{
    // ABS already exists, so the imported abs clashes with it regardless of case, while Copy goes
    // in without a question.
    exec(QStringLiteral("insert into userfun1(funname,example) values('ABS',?)"), {lexorin::packBody(QStringLiteral("旧"))});
    folder->writeFile(QStringLiteral("in.json"),
                      u8R"({"categories": [], "functions": [{"name": "abs"}, {"name": "Copy"}]})");
    TUserData::dialogs().chooseItem = [](QWidget *, const QString &, const QString &, const QStringList &items) {
        // Index 0 picks the first entry, which must be the Delphi functions.
        [&] { QCOMPARE(items.first(), QStringLiteral("1. Delphi函数")); }();
        return 0;
    };
    TUserData::dialogs().openFile = [&](QWidget *, const QString &, const QString &) {
        return folder->file(QStringLiteral("in.json"));
    };
    int asked = 0;
    // The question is asked once for the whole import: one clash, with the form as parent, and
    // articles false since only functions come in.
    TUserData::dialogs().conflict = [&](QWidget *parent, int clashes, bool articles) {
        ++asked;
        [&] {
            QCOMPARE(parent, form);
            QCOMPARE(clashes, 1);
            QVERIFY(!articles);
        }();
        if (shots.isEmpty())
            return userdata::OnConflict::Both;
        // The real question, pictured, then answered.
        QTimer::singleShot(100, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            shoot(box, shots, QStringLiteral("userdata-conflict.png"));
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QStringLiteral("两者都保留"))
                    b->click();
        });
        return TUserData::askConflict(parent, clashes, articles);
    };
    menu->importUserAction->trigger();
    QCOMPARE(asked, 1);
    // Keeping both leaves ABS as it was and adds the imported one as abs（导入）, then Copy, in the
    // order of insertion.
    QCOMPARE(names(QStringLiteral("select funname from userfun1 order by rowid")),
             (QStringList{QStringLiteral("ABS"), QStringLiteral("abs（导入）"), QStringLiteral("Copy")}));
    QVERIFY2(recorder->last().text.startsWith(QStringLiteral("导入完成")), qPrintable(recorder->last().text));
}

void TestUserDataMenu::automaticBackupRunsOffTheWindow()
{
    QObject owner;
    TUserData::startAutomaticBackup(&owner);
    // The archive is written as a .part first; the finished one is what counts.
    const QStringList finished{QStringLiteral("auto-*.lxbak")};
    // QTRY_COMPARE keeps the event loop running until exactly one finished auto-*.lxbak is there,
    // so a .part file does not count.
    QTRY_COMPARE(QDir(userdata::autoBackupFolder(folder->path())).entryList(finished, QDir::Files).size(), 1);
    // Not twice on one day.
    QVERIFY(!userdata::autoBackupDue(folder->path(), QDate::currentDate()));
}

// QTEST_MAIN makes the QApplication that the main window and its menus need.
QTEST_MAIN(TestUserDataMenu)
#include "tst_userdatamenu.moc"
