// Opening what quick find found: the main window asks the page that owns the hit to show it,
// as the user would have reached it by hand.
#include "app/browser.h"
#include "app/appsettings.h"
#include "app/sortthread.h"
#include "app/tform1.h"
#include "codelib/codepage.h"
#include "fixture.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "search/quickfind.h"
#include "storage/datamodules.h"
#include "userlib/userpage.h"
#include "widgets/browsetree.h"
#include "widgets/busywait.h"
#include "widgets/mainstate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

class TestQuickOpen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hitsLandOnTheirPages();
    void unsavedArticleAskedFirst();
    void hitDuringBusyWaitIsShownAfterIt();
    void typedAndOpenedFromTheBox();
    void shortcutsFocusTheBox();

private:
    search::Hit libraryHit(const QString &mdb, const QString &name);
    std::unique_ptr<TForm1> newForm();
    ProgramFolder *folder = nullptr;
    platform::MessageRecorder *recorder = nullptr;
};

void TestQuickOpen::initTestCase()
{
    // Turned off once for the whole run, before any form is built.
    TWebBrowser::setEngineEnabled(false);
    OnlineChecks::setEnabled(false);
}

void TestQuickOpen::init()
{
    folder = new ProgramFolder;
    folder->writeFile(QStringLiteral("wel.htm"), "<html><title>w</title></html>");
    folder->addUserDb();
    folder->addLibrary(QStringLiteral("funlib"), sampleLibrary());
    LibContent other;
    other.categories << QStringLiteral("转换");
    // Two functions share the one category of the second library, so two hits can land in the same
    // tree.
    for (const char *n : {"IntToStr", "StrToInt"}) {
        FunRecord r;
        r.name = QString::fromLatin1(n);
        r.unit = QStringLiteral("SysUtils");
        r.category = other.categories.first();
        r.description = QStringLiteral("说明");
        other.functions << r;
    }
    folder->addLibrary(QStringLiteral("conv"), other);
    // The catalogue lists funlib first and conv second; the tests expect conv at index 1 of sy.
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=Conv函数库\nmdbname=conv\n"));
    Connection db;
    // The user library file is opened directly to add rows before the data modules are created.
    db.setFile(folder->file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    Query q(&db);
    q.exec(QStringLiteral("insert into userlb2(title) values('工具')"));
    // A user function filed under the category inserted just before it, plus a tree node and the
    // article that the article hits open.
    q.exec(QStringLiteral("insert into userfun2(funname,lb,fundem) values('MyTool','工具','我的工具')"));
    q.exec(QStringLiteral("insert into mytree(mtitle,pid,lev) values('笔记',0,1)"));
    q.exec(QStringLiteral("insert into mydoc(title,lb,tm) values('字符串处理','1',NULL)"));
    // Created after every file and row is in place.
    createDataModules();
    // Records every message shown and answers with whatever chooseNext queued;
    // hitsLandOnTheirPages requires that nothing was shown.
    recorder = new platform::MessageRecorder;
}

void TestQuickOpen::cleanup()
{
    // Teardown runs in the reverse order of init.
    destroyDataModules();
    delete recorder;
    delete folder;
    recorder = nullptr;
    folder = nullptr;
}

// A library hit names the library by its mdb name, not by its catalogue title.
search::Hit TestQuickOpen::libraryHit(const QString &mdb, const QString &name)
{
    search::Hit h;
    h.kind = search::Hit::Library;
    h.library = mdb;
    h.name = name;
    return h;
}

std::unique_ptr<TForm1> TestQuickOpen::newForm()
{
    auto form = std::make_unique<TForm1>();
    // Set before show(), so the page is configured before the form first appears.
    form->TabSheet2->treeWaitMs = 0;
    form->show();
    return form;
}

void TestQuickOpen::hitsLandOnTheirPages()
{
    std::unique_ptr<TForm1> form = newForm();
    // The second library: chosen, its tree built, the node revealed and shown.
    form->openHit(libraryHit(QStringLiteral("conv"), QStringLiteral("StrToInt")));
    // The tests expect pc1 index 1 for library hits, 2 for user hits and 3 for articles.
    QCOMPARE(form->pc1->currentIndex(), 1);
    QCOMPARE(form->TabSheet2->sy->currentIndex(), 1);
    QCOMPARE(form->state->pubconn, QStringLiteral("conv"));
    QVERIFY(form->TabSheet2->tv1->currentItem());
    QCOMPARE(form->TabSheet2->tv1->currentItem()->text(0), QStringLiteral("StrToInt"));
    QVERIFY(form->TabSheet2->tv1->currentItem()->parent()->isExpanded());
    QCOMPARE(form->TabSheet2->Edit3->text(), QStringLiteral("StrToInt"));
    QCOMPARE(form->TabSheet2->Memo1->toPlainText(), QStringLiteral("说明"));
    // Another function of the library shown: no new tree.
    QTreeWidgetItem *root = form->TabSheet2->tv1->topLevelItem(8);
    form->openHit(libraryHit(QStringLiteral("conv"), QStringLiteral("IntToStr")));
    // The same item pointer after the second hit shows the tree was not rebuilt.
    QCOMPARE(form->TabSheet2->tv1->topLevelItem(8), root);
    QCOMPARE(form->TabSheet2->Edit3->text(), QStringLiteral("IntToStr"));

    search::Hit user;
    user.kind = search::Hit::User;
    // User library 2 is expected to select ucb1 index 1 and the userfun2 table.
    user.userLibrary = 2;
    user.name = QStringLiteral("MyTool");
    form->openHit(user);
    QCOMPARE(form->pc1->currentIndex(), 2);
    QCOMPARE(form->TabSheet3->ucb1->currentIndex(), 1);
    QCOMPARE(form->state->pubfunlib, QStringLiteral("userfun2"));
    QCOMPARE(form->TabSheet3->Edit5->text(), QStringLiteral("MyTool"));
    QCOMPARE(form->TabSheet3->Memo2->toPlainText(), QStringLiteral("我的工具"));

    // Back to the first library from the user page: the library's own tables again.
    form->openHit(libraryHit(QStringLiteral("funlib"), QStringLiteral("GetTab")));
    QCOMPARE(form->pc1->currentIndex(), 1);
    QCOMPARE(form->state->pubfunlib, QStringLiteral("xefun"));
    QCOMPARE(form->TabSheet2->Edit3->text(), QStringLiteral("GetTab"));

    search::Hit article;
    article.kind = search::Hit::Article;
    article.article = 1;
    article.name = QStringLiteral("字符串处理");
    form->openHit(article);
    QCOMPARE(form->pc1->currentIndex(), 3);
    QVERIFY(form->TabSheet5->editorOpen());
    QCOMPARE(form->TabSheet5->Edit10->text(), QStringLiteral("字符串处理"));
    QVERIFY(!form->TabSheet5->editorModified());
    // On failure, prints the recorded message texts joined by "|".
    QVERIFY2(recorder->records.isEmpty(), qPrintable(recorder->texts().join(QLatin1Char('|'))));
}

void TestQuickOpen::unsavedArticleAskedFirst()
{
    std::unique_ptr<TForm1> form = newForm();
    form->postweb();
    form->TabSheet5->SpeedButton16Click();
    form->TabSheet5->Edit10->setText(QStringLiteral("写了一半"));
    // Cancel on the one question keeps page 3 and the typed title; the hit is not opened.
    recorder->chooseNext(platform::Answer::Cancel);
    form->openHit(libraryHit(QStringLiteral("funlib"), QStringLiteral("GetTab")));
    QCOMPARE(recorder->records.size(), 1);
    QCOMPARE(form->pc1->currentIndex(), 3);
    QCOMPARE(form->TabSheet5->Edit10->text(), QStringLiteral("写了一半"));

    // Another article, the same question; No gives the text up.
    search::Hit article;
    article.kind = search::Hit::Article;
    article.article = 1;
    // No gives up the unsaved title, and the requested article replaces it.
    recorder->chooseNext(platform::Answer::No);
    form->openHit(article);
    QCOMPARE(recorder->records.size(), 2);
    QCOMPARE(form->TabSheet5->Edit10->text(), QStringLiteral("字符串处理"));
}

// A hit that arrives while a tree build waits is not lost: it is shown when the wait ends.
void TestQuickOpen::hitDuringBusyWaitIsShownAfterIt()
{
    std::unique_ptr<TForm1> form = newForm();
    // A zero-delay timer fires inside busyWait's event loop, so the hit arrives while the wait is
    // running.
    QTimer::singleShot(0, [&] { form->openHit(libraryHit(QStringLiteral("conv"), QStringLiteral("IntToStr"))); });
    QVERIFY(busyWait(50));
    // Polled, because the hit is applied only once the wait has ended.
    QTRY_COMPARE(form->TabSheet2->Edit3->text(), QStringLiteral("IntToStr"));
    QCOMPARE(form->pc1->currentIndex(), 1);
    QCOMPARE(form->state->pubconn, QStringLiteral("conv"));
}

void TestQuickOpen::typedAndOpenedFromTheBox()
{
    std::unique_ptr<TForm1> form = newForm();
    // The window must be exposed before keys are typed into the box.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QuickFind *box = form->quickFind;
    QVERIFY(!form->tb1->actions().isEmpty());
    QVERIFY(!form->tb1->isAncestorOf(box)); // beside the toolbar, not one of its items
    box->edit->setFocus();
    QTest::keyClicks(box->edit, QStringLiteral("zfc"));
    // Waits until results for "zfc" are current and the popup shows; Return then opens the
    // article.
    QTRY_VERIFY(box->upToDate() && box->popup->isVisible());
    QTest::keyClick(box->edit, Qt::Key_Return);
    QCOMPARE(form->pc1->currentIndex(), 3);
    QCOMPARE(form->TabSheet5->Edit10->text(), QStringLiteral("字符串处理"));
}

void TestQuickOpen::shortcutsFocusTheBox()
{
    std::unique_ptr<TForm1> form = newForm();
    // The form must be the active window for Ctrl shortcuts to reach it.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->mysoft();
    QLineEdit *keyword = form->TabSheet2->Edit1;
    form->TabSheet2->fpc->setCurrentIndex(1);
    keyword->setFocus();
    // While another search box has the focus, Ctrl+F leaves the focus there; Ctrl+K still moves it
    // to quick find.
    QTest::keyClick(keyword, Qt::Key_F, Qt::ControlModifier); // another search box has the focus
    QVERIFY(keyword->hasFocus());
    QTest::keyClick(keyword, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(form->quickFind->edit->hasFocus());
    // Escape returns the focus to the widget that held it before quick find took it.
    QTest::keyClick(form->quickFind->edit, Qt::Key_Escape); // the focus goes back
    QVERIFY(keyword->hasFocus());
    form->TabSheet2->tv1->setFocus();
    // From the tree, which is not a search box, Ctrl+F moves the focus to quick find.
    QTest::keyClick(form->TabSheet2->tv1, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->quickFind->edit->hasFocus());
}

// QTEST_MAIN supplies main here; no X server is started for these tests.
QTEST_MAIN(TestQuickOpen)
#include "tst_quickopen.moc"
