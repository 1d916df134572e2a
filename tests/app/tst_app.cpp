/*
 * Drives the main window TForm1 and its command windows through Qt Test: menus, toolbar,
 * shortcuts, remembered layout, unsaved-work prompts, status-bar hints, date format, opened
 * addresses, publisher and about windows, help, splash and theme. initTestCase switches off the
 * browser engine and online checks and sends every address the program opens into `opened`. Each
 * test gets a new ProgramFolder holding wel.htm and a user database, new data modules, and a
 * MessageRecorder that records message boxes and answers them as chooseNext() says. cleanup()
 * destroys these and drops any locale layer. Each data-driven test pairs a _data slot that adds
 * rows with a slot that QFETCHes them.
 */
#include "app/appsettings.h"
#include "app/browser.h"
#include "app/helpform.h"
#include "app/sortthread.h"
#include "app/tform1.h"
#include "search/fulltextwindow.h"
#include "download/tsetkm.h"
#include "app/tform2.h"
#include "app/tform3.h"
#include "app/tform6.h"
#include "app/theme.h"
#include "app/windowlayout.h"
#include "codelib/codepage.h"
#include "fixture.h"
#include "platform/locale.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "widgets/codeeditor.h"
#include "userlib/userpage.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/shell.h"
#include "widgets/busywait.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include "fakelocale.h"

#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrlQuery>

namespace {

// Finds a toolbar command by caption, the first match winning. It returns null when none matches,
// so callers QVERIFY it before use.
QAction *toolbarAction(TForm1 &form, const QString &caption)
{
    for (QAction *a : form.tb1->actions()) {
        if (a->text() == caption)
            return a;
    }
    return nullptr;
}

// Reads a whole file for a byte-for-byte comparison. An absent or unreadable file gives
// "<missing>", so the comparison fails instead of matching an empty array.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Closes the modal window that is about to open and notes its class.
void closeNextModal(QString *className)
{
    // A zero-delay timer fires only once an event loop runs, here the one the modal window runs
    // while open, so activeModalWidget() finds it.
    QTimer::singleShot(0, [className] {
        QWidget *w = QApplication::activeModalWidget();
        // With no modal window up, className is left untouched and the caller's comparison fails.
        if (w) {
            *className = QString::fromLatin1(w->metaObject()->className());
            w->close();
        }
    });
}

} // namespace

// QTEST_MAIN runs each private slot as a test in declaration order, with init() before and
// cleanup() after each run, and once per row where a _data slot exists.
class TestApp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void menuBar();
    void toolbarOrder();
    void toolbarSwitchesPages_data();
    void toolbarSwitchesPages();
    void toolbarShortcuts_data();
    void toolbarShortcuts();
    void layoutIsRemembered();
    void eachCommandStartsItsPageAfresh();
    void unsavedArticleIsNotLeftSilently();
    void clickDuringBusyWaitIsIgnored_data();
    void clickDuringBusyWaitIsIgnored();
    void hintGoesToSecondPanel();
    void statusBarFitsDesignSize();
    void closeFreesLibraryList();
    void dateFormatDecision_data();
    void dateFormatDecision();
    void menuCommandsOpenAddresses_data();
    void menuCommandsOpenAddresses();
    void feedbackMailSubject();
    void publisherReadsFile();
    void publisherRefusals_data();
    void publisherRefusals();
    void publisherSaveWritesAllKeys();
    void aboutCreditLine_data();
    void aboutCreditLine();
    void aboutLinks();
    void commandWindowsAreModalAndFreed_data();
    void commandWindowsAreModalAndFreed();
    void moreOpensDownloadWindow();
    void helpShowsOwnPages();
    void splashWindow();
    void theme();
    void linkLabelsKeepTheirColourUnderTheme();

private:
    // Created in init(), deleted and set to null in cleanup().
    ProgramFolder *folder = nullptr;
    // Records every message box a test causes; chooseNext() sets the answer the next box receives.
    platform::MessageRecorder *recorder = nullptr;
    // Every address the program asked to open, in order; cleared in init().
    QList<QUrl> opened;
};

void TestApp::initTestCase()
{
    // Turns the browser engine off for the whole run.
    TWebBrowser::setEngineEnabled(false);
    OnlineChecks::setEnabled(false);
    // Each address the program opens is recorded here, and returning true reports success to the
    // caller.
    lexorin::setUrlOpener([this](const QUrl &u) {
        opened << u;
        return true;
    });
}

void TestApp::init()
{
    // Each test starts from a new folder holding only wel.htm and a user database. Tests that need
    // lexorin.ini, softinfo.ini or the catalogue write those files themselves.
    folder = new ProgramFolder;
    folder->writeFile(QStringLiteral("wel.htm"), "<html><title>w</title></html>");
    folder->addUserDb();
    // Data modules are made after the user database exists. They are destroyed first in cleanup(),
    // before the folder is deleted.
    createDataModules();
    recorder = new platform::MessageRecorder;
    opened.clear();
}

void TestApp::cleanup()
{
    destroyDataModules();
    delete recorder;
    delete folder;
    recorder = nullptr;
    folder = nullptr;
    // Undoes dateFormatDecision's FakeLocale, which lives on that test's stack and would otherwise
    // be left dangling.
    platform::setLocaleLayer(nullptr);
}

void TestApp::startState()
{
    // The catalogue is there, but only "系统函数" reads it.
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    // Building the window must not read the catalogue for the function page.
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("DelphiLexorinV5.0"));
    // pc1 starts on page 0 with its tab bar hidden; pages are switched by the toolbar, as
    // toolbarSwitchesPages checks.
    QCOMPARE(form.pc1->count(), 4);
    QCOMPARE(form.pc1->currentIndex(), 0);
    QVERIFY(form.pc1->tabBar()->isHidden());
    QVERIFY(form.Panel4->isHidden());
    QCOMPARE(form.wb1->LocationURL(), QUrl::fromLocalFile(folder->file(QStringLiteral("wel.htm"))));
    // pubconn is already funlib, yet tliblist and TabSheet2's sy stay empty until 系统函数 fills them.
    QCOMPARE(form.state->pubconn, QStringLiteral("funlib"));
    QVERIFY(form.state->tliblist.isEmpty());
    QCOMPARE(form.TabSheet2->sy->count(), 0);

    // The notice slots exist for the worker, and nothing has been started.
    QVERIFY(form.state->notices);
    // Only slot 0 is filled; slots 1 through 9 must be empty.
    QCOMPARE((*form.state->notices)[0], QStringLiteral("127.0.0.1"));
    for (int i = 1; i < 10; ++i)
        QVERIFY((*form.state->notices)[i].isEmpty());
    QVERIFY(!form.SortThread);
    QVERIFY(!form.ad->view());

    // Five panels: the labels "Hint:" and "Status:" at 0 and 2, their values at 1 and 3 (empty at
    // start), and the contact line at 4.
    QCOMPARE(form.stb1Panels.size(), 5);
    QCOMPARE(form.stb1Panels[0]->text(), QStringLiteral("Hint:"));
    QVERIFY(form.stb1Panels[1]->text().isEmpty());
    QCOMPARE(form.stb1Panels[2]->text(), QStringLiteral("Status:"));
    QVERIFY(form.stb1Panels[3]->text().isEmpty());
    QCOMPARE(form.stb1Panels[4]->text(), AppSettings::contactLine());

    // The pages share the window's state object, not copies of it.
    QCOMPARE(form.TabSheet2->state, form.state);
    QCOMPARE(form.TabSheet3->state, form.state);
    QCOMPARE(form.TabSheet5->state, form.state);
    // Building the window must show no message box.
    QVERIFY(recorder->records.isEmpty());
}

void TestApp::menuBar()
{
    TForm1 form;
    QStringList menus;
    QList<QStringList> items;
    // Collects each top menu's caption and the captions of its items; separators give empty
    // strings.
    for (QAction *m : form.MainMenu1->actions()) {
        menus << m->text();
        QStringList captions;
        for (QAction *a : m->menu()->actions())
            captions << a->text();
        items << captions;
    }
    QCOMPARE(menus, (QStringList{QStringLiteral("系统设置"), QStringLiteral("用户中心"), QStringLiteral("附录")}));
    // The empty entries are separators, splitting the settings menu into publisher, backup and
    // import/export groups.
    QCOMPARE(items[0], (QStringList{QStringLiteral("发行者基本信息"), QString(), QStringLiteral("备份用户数据"), QStringLiteral("完整备份"),
                                    QStringLiteral("恢复用户数据"), QStringLiteral("启动时自动备份"), QString(),
                                    QStringLiteral("导出用户函数库"), QStringLiteral("导入用户函数库"),
                                    QStringLiteral("导出代码库"), QStringLiteral("导入代码库")}));
    QCOMPARE(items[1], (QStringList{QStringLiteral("访问开发商网站"), QStringLiteral("使用帮助"), QStringLiteral("关于软件")}));
    QCOMPARE(items[2], (QStringList{QStringLiteral("计算器"), QStringLiteral("意见反馈"), QStringLiteral("访问用户论坛"),
                                    QStringLiteral("全文搜索")}));
    // Ctrl+Shift+F opens the full-text window, a window of its own beside pc1's four pages.
    form.show();
    // Shortcuts reach only the active window, so the test waits for activation before sending
    // keys.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    // The shortcut creates fulltext as a window of its own; pc1 still has four pages, so no page
    // was added for it.
    QVERIFY(form.fulltext && form.fulltext->isVisible());
    QCOMPARE(form.pc1->count(), 4);
    form.fulltext->close();
}

void TestApp::toolbarOrder()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Six commands and then one entry with no caption, which check() requires to be a separator.
    const QStringList expected{QStringLiteral("系统函数"), QStringLiteral("用户函数"), QStringLiteral("用户代码库"),
                               QStringLiteral("关于软件"), QStringLiteral("使用帮助"), QStringLiteral("升级检测"),
                               QString()};
    // Run twice: on the fresh window, and after initmainmenu() rebuilds a toolbar that has extra
    // actions.
    auto check = [&] {
        const QList<QAction *> actions = form.tb1->actions();
        QStringList captions;
        for (QAction *a : actions)
            captions << a->text();
        QCOMPARE(captions, expected);
        QVERIFY(actions.last()->isSeparator());
        // Activating the layout makes widgetForAction() sizes the laid-out ones.
        form.tb1->layout()->activate();
        // The trailing separator is 5 pixels wide. Each of the six buttons must have an icon and
        // be 73 × 43, and its caption names it in a failure.
        QCOMPARE(form.tb1->widgetForAction(actions.last())->width(), 5);
        for (int i = 0; i < 6; ++i) {
            QVERIFY2(!actions[i]->icon().isNull(), qPrintable(captions[i]));
            QCOMPARE(form.tb1->widgetForAction(actions[i])->size(), QSize(73, 43));
        }
    };
    check();
    QCOMPARE(form.tb1->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(form.tb1->iconSize(), QSize(24, 24));

    // Whatever the toolbar held before, it ends with exactly the six commands.
    form.tb1->addAction(QStringLiteral("旧按钮"));
    // One action is appended and one put before the first, so check() proves initmainmenu()
    // removes both.
    form.tb1->insertAction(form.tb1->actions().first(), new QAction(QStringLiteral("另一个"), &form));
    // A page other than 0, to show that initmainmenu() also returns pc1 to page 0.
    form.pc1->setCurrentIndex(2);
    form.initmainmenu();
    check();
    QCOMPARE(form.pc1->currentIndex(), 0);
}

void TestApp::toolbarSwitchesPages_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("publb");
    // Each command selects its page and sets state->publb; after 用户代码库, publb is empty.
    QTest::newRow("系统函数") << QStringLiteral("系统函数") << 1 << QStringLiteral("xelb");
    QTest::newRow("用户函数") << QStringLiteral("用户函数") << 2 << QStringLiteral("userlb1");
    QTest::newRow("用户代码库") << QStringLiteral("用户代码库") << 3 << QString();
}

void TestApp::toolbarSwitchesPages()
{
    QFETCH(QString, caption);
    QFETCH(int, page);
    QFETCH(QString, publb);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAction *a = toolbarAction(form, caption);
    QVERIFY(a);
    // A real mouse click on the tool button rather than trigger(), so the button's connection is
    // exercised.
    QTest::mouseClick(form.tb1->widgetForAction(a), Qt::LeftButton);
    QCOMPARE(form.pc1->currentIndex(), page);
    QVERIFY(form.pc1->tabBar()->isHidden());
    QCOMPARE(form.state->publb, publb);
}

void TestApp::toolbarShortcuts_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("page"); // -1: no page switch
    QTest::newRow("系统函数") << QStringLiteral("系统函数") << QKeySequence(Qt::CTRL | Qt::Key_1) << 1;
    QTest::newRow("用户函数") << QStringLiteral("用户函数") << QKeySequence(Qt::CTRL | Qt::Key_2) << 2;
    QTest::newRow("用户代码库") << QStringLiteral("用户代码库") << QKeySequence(Qt::CTRL | Qt::Key_3) << 3;
    // The rows with page -1 (使用帮助 and 升级检测) are not checked for a page change.
    QTest::newRow("使用帮助") << QStringLiteral("使用帮助") << QKeySequence(Qt::Key_F1) << -1;
    QTest::newRow("升级检测") << QStringLiteral("升级检测") << QKeySequence(Qt::CTRL | Qt::Key_6) << -1;
}

// Each command's keys do what its button does, wherever the focus is in the window, and its
// tooltip names them; the menus keep their items.
void TestApp::toolbarShortcuts()
{
    QFETCH(QString, caption);
    QFETCH(QKeySequence, keys);
    QFETCH(int, page);
    TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QAction *a = toolbarAction(form, caption);
    QVERIFY(a);
    QCOMPARE(a->shortcut(), keys);
    // The tooltip is the caption, a space, and the keys in native text in parentheses, for example
    // 系统函数 (Ctrl+1) where native text spells Ctrl.
    QCOMPARE(a->toolTip(), caption + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    QSignalSpy triggered(a, &QAction::triggered);
    // Focus sits in a line edit of the function page, so the shortcut must work while a child
    // widget has focus.
    form.TabSheet2->Edit1->setFocus();
    QTest::keySequence(&form, keys);
    // Exactly one trigger is expected; in Qt, a key sequence bound to two actions in one window is
    // ambiguous and triggers neither.
    QCOMPARE(triggered.count(), 1);
    if (page >= 0)
        QCOMPARE(form.pc1->currentIndex(), page);
    // The help window that F1 opened is closed before the form goes out of scope.
    if (form.helpForm)
        form.helpForm->close();
    // No menu item may carry a shortcut, so each key sequence belongs to its toolbar action alone.
    for (QAction *m : form.MainMenu1->actions())
        for (QAction *item : m->menu()->actions())
            QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
}

// The splitters and the window's place are kept in lexorin.ini; the first start has none.
void TestApp::layoutIsRemembered()
{
    int before = 0;
    {
        TForm1 form;
        // On first start there is no stored place for a 1600 × 900 screen, and maximized() is
        // true.
        QCOMPARE(form.layout->windowGeometry(QRect(0, 0, 1600, 900)), QRect());
        QVERIFY(form.layout->maximized());
        // This geometry is what the second window reads back.
        form.setGeometry(40, 50, 1200, 700);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // postweb() brings up the code page; processEvents() lets its splitter lay out before
        // sizes() is read.
        form.postweb();
        QCoreApplication::processEvents();
        before = form.TabSheet5->splitter->sizes().first();
        // the user drags the code page's splitter handle 90 pixels to the right
        QSplitterHandle *handle = form.TabSheet5->splitter->handle(1);
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // The move carries the held left button and a global position mapped from the handle,
        // which the handle needs to treat it as a drag.
        QMouseEvent move(QEvent::MouseMove, from + QPoint(90, 0), handle->mapToGlobal(from + QPoint(90, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(90, 0));
        // A 90-pixel drag must show up exactly in the first pane's size.
        QCOMPARE(form.TabSheet5->splitter->sizes().first(), before + 90);
        // Closing and destroying the window leaves the layout in lexorin.ini for the next window.
        QVERIFY(form.close());
    }
    IniFile ini(Tmylib::getpath() + QStringLiteral("lexorin.ini"));
    // The window was left in normal state, so maximized is stored as "0".
    QCOMPARE(ini.value(QStringLiteral("layout"), QStringLiteral("maximized")), QStringLiteral("0"));
    TForm1 again;
    // The stored place comes back because it lies on the given 1600 × 900 screen.
    QCOMPARE(again.layout->windowGeometry(QRect(0, 0, 1600, 900)), QRect(40, 50, 1200, 700));
    QVERIFY(!again.layout->maximized());
    again.setGeometry(40, 50, 1200, 700);
    again.show();
    // As with the first window, the code page is brought up and events processed before the
    // splitter is read.
    again.postweb();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCoreApplication::processEvents();
    QCOMPARE(again.TabSheet5->splitter->sizes().first(), before + 90);
    // a place on a screen that has gone is not used
    QCOMPARE(again.layout->windowGeometry(QRect(2000, 0, 800, 600)), QRect());
}

void TestApp::eachCommandStartsItsPageAfresh()
{
    // Each page is dirtied, then its command must reset it: mysoft for TabSheet2, favweb for
    // TabSheet3, postweb for TabSheet5.
    TForm1 form;

    TFunPage *f = form.TabSheet2;
    for (QLineEdit *e : {f->fe1, f->Edit1, f->Edit2, f->Edit3, f->Edit4})
        e->setText(QStringLiteral("old"));
    f->Memo1->setPlainText(QStringLiteral("old"));
    f->mydem->setPlainText(QStringLiteral("old"));
    f->lb1->addItem(QStringLiteral("old"));
    f->fpc->setCurrentIndex(2);
    // Index 1 differs from the reset value 0 that is checked below.
    f->rg1->setItemIndex(1);
    // User-library values that mysoft() must replace with xelb and xefun.
    form.state->publb = QStringLiteral("userlb3");
    form.state->pubfunlib = QStringLiteral("userfun3");
    form.mysoft();
    for (QLineEdit *e : {f->fe1, f->Edit1, f->Edit2, f->Edit3, f->Edit4})
        QVERIFY(e->text().isEmpty());
    QVERIFY(f->Memo1->toPlainText().isEmpty());
    QVERIFY(f->mydem->toPlainText().isEmpty());
    QCOMPARE(f->lb1->count(), 0);
    QCOMPARE(f->fpc->currentIndex(), 0);
    QCOMPARE(f->rg1->itemIndex(), 0);
    QCOMPARE(form.state->publb, QStringLiteral("xelb"));
    QCOMPARE(form.state->pubfunlib, QStringLiteral("xefun"));

    TUserPage *u = form.TabSheet3;
    for (QLineEdit *e : {u->Edit5, u->Edit6, u->Edit7, u->Edit8})
        e->setText(QStringLiteral("old"));
    u->Memo2->setPlainText(QStringLiteral("old"));
    u->mydem2->setPlainText(QStringLiteral("old"));
    u->upc->setCurrentIndex(1);
    form.favweb();
    for (QLineEdit *e : {u->Edit5, u->Edit6, u->Edit7, u->Edit8})
        QVERIFY(e->text().isEmpty());
    QVERIFY(u->Memo2->toPlainText().isEmpty());
    QVERIFY(u->mydem2->toPlainText().isEmpty());
    QCOMPARE(u->upc->currentIndex(), 0);

    TCodePage *c = form.TabSheet5;
    // Five rows, a filled cell, column 3 shown and column 1 narrowed; postweb() must undo all of
    // these.
    c->ag1->setRowCount(5);
    c->ag1->setItem(0, 1, new QTableWidgetItem(QStringLiteral("old")));
    c->ag1->setColumnHidden(3, false);
    c->ag1->setColumnWidth(1, 10);
    c->Edit9->setText(QStringLiteral("old"));
    // The second tab of wpc2 is made visible and current; postweb() must hide it again and return
    // to tab 0.
    c->wpc2->setTabVisible(1, true);
    c->wpc2->setCurrentIndex(1);
    form.postweb();
    QCOMPARE(c->ag1->rowCount(), 1);
    QVERIFY(!c->ag1->item(0, 1));
    QVERIFY(c->ag1->isColumnHidden(3));
    QCOMPARE(c->ag1->columnWidth(0), 45);
    QCOMPARE(c->ag1->columnWidth(1), 390);
    QCOMPARE(c->ag1->columnWidth(2), 160);
    QVERIFY(c->Edit9->text().isEmpty());
    QCOMPARE(c->wpc2->currentIndex(), 0);
    QVERIFY(c->wpc2->isTabVisible(0));
    QVERIFY(!c->wpc2->isTabVisible(1));
}

void TestApp::unsavedArticleIsNotLeftSilently()
{
    TForm1 form;
    form.show();
    form.postweb();
    TCodePage *c = form.TabSheet5;
    // Clicking SpeedButton16 and typing into Edit10 leaves unsaved work on the code page.
    c->SpeedButton16->click();
    c->Edit10->setText(QStringLiteral("写了一半"));
    // Cancel: another page and closing are both refused, the text stays.
    recorder->chooseNext(platform::Answer::Cancel);
    // mysoft() asks first, and Cancel keeps pc1 on page 3.
    form.mysoft();
    QCOMPARE(form.pc1->currentIndex(), 3);
    // Each chooseNext() answers one box, so it is set again before close().
    recorder->chooseNext(platform::Answer::Cancel);
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(c->Edit10->text(), QStringLiteral("写了一半"));
    // Two boxes were shown, one for the page change and one for closing.
    QCOMPARE(recorder->records.size(), 2);
    // No: the text is given up and the page changes.
    recorder->chooseNext(platform::Answer::No);
    // No answers favweb()'s question, so the page changes to 2, and close() then succeeds because
    // the dropped text no longer holds the window.
    form.favweb();
    QCOMPARE(form.pc1->currentIndex(), 2);
    QVERIFY(form.close());
}

void TestApp::clickDuringBusyWaitIsIgnored_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("page");
    QTest::newRow("系统函数") << QStringLiteral("系统函数") << 1;
    QTest::newRow("用户函数") << QStringLiteral("用户函数") << 2;
    QTest::newRow("用户代码库") << QStringLiteral("用户代码库") << 3;
}

void TestApp::clickDuringBusyWaitIsIgnored()
{
    QFETCH(QString, caption);
    QFETCH(int, page);
    TForm1 form;
    QAction *a = toolbarAction(form, caption);
    QVERIFY(a);
    // A tree being built waits with the interface alive; the command arrives in the middle.
    bool ran = false;
    // This is queued to run inside busyWait()'s event processing, so the command arrives while a
    // wait is in progress.
    QTimer::singleShot(0, [&] {
        a->trigger();
        ran = true;
    });
    // ran proves the timer fired during the wait.
    QVERIFY(busyWait(50));
    QVERIFY(ran);
    // The command triggered during the wait was ignored.
    QCOMPARE(form.pc1->currentIndex(), 0);
    // Once the wait is over the same command works, so only the wait blocked it.
    a->trigger();
    QCOMPARE(form.pc1->currentIndex(), page);
}

void TestApp::hintGoesToSecondPanel()
{
    TForm1 form;
    LinkLabel *more = form.TabSheet2->Label13;
    // A status-tip event like the one the label sends on hover; the window routes it to panel 1.
    QStatusTipEvent tip(more->statusTip());
    QApplication::sendEvent(more, &tip);
    QCOMPARE(form.stb1Panels[1]->text(), QStringLiteral("下载一些免费函数库或付费购买函数库说明"));
    // The other panels are never covered by a passing message.
    QCOMPARE(form.stb1Panels[0]->text(), QStringLiteral("Hint:"));
    // Panel 0 stays shown and is not covered by a temporary status-bar message.
    QVERIFY(form.stb1Panels[0]->isVisibleTo(&form));
    // An empty tip clears panel 1.
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(more, &none);
    QVERIFY(form.stb1Panels[1]->text().isEmpty());

    // a hint wider than its panel is cut at a whole character, marked with "…"
    auto *hint = qobject_cast<HintPanel *>(form.stb1Panels[1]);
    QVERIFY(hint);
    // Forty copies of one wide character, far wider than the panel.
    const QString longHint = QString(40, QChar(0x51FD)); // 函 × 40
    hint->setText(longHint);
    const QString shown = hint->shownText();
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // Everything before the ellipsis is a prefix of the text, so the cut falls between whole
    // characters. The width check proves the result fits the contents rect.
    QVERIFY(longHint.startsWith(shown.chopped(1)));
    QVERIFY(hint->fontMetrics().horizontalAdvance(shown) <= hint->contentsRect().width());
}

void TestApp::statusBarFitsDesignSize()
{
    TForm1 form;
    // showNormal() keeps the 931 × 542 size from being overridden by a maximized window; qWait(50)
    // lets the status bar lay out.
    form.showNormal();
    form.resize(931, 542);
    QTest::qWait(50);
    QLabel *contact = form.stb1Panels[4];
    // On failure the message reads "text width > panel width".
    QVERIFY2(contact->fontMetrics().horizontalAdvance(contact->text()) <= contact->contentsRect().width(),
             qPrintable(QStringLiteral("%1 > %2").arg(contact->fontMetrics().horizontalAdvance(contact->text()))
                            .arg(contact->contentsRect().width())));
    // The contact panel must also end inside the status bar.
    QVERIFY(contact->geometry().right() <= form.stb1->width());
}

void TestApp::closeFreesLibraryList()
{
    TForm1 form;
    form.show();
    // Two libraries are put in the list, and closing must empty it.
    form.state->tliblist = QStringList{QStringLiteral("funlib"), QStringLiteral("vclib")};
    QSignalSpy closed(&form, &TForm1::closed);
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(form.state->tliblist.isEmpty());
}

void TestApp::dateFormatDecision_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<bool>("changed");
    // changed tells whether the program rewrites the system short date. A pattern equal to
    // yyyy-mm-dd, ignoring case, leading blanks and a trailing control character, counts as
    // already in that form.
    QTest::newRow("already iso") << QStringLiteral("yyyy-mm-dd") << false;
    QTest::newRow("any case") << QStringLiteral("YYYY-MM-DD") << false;
    QTest::newRow("blanks around") << QStringLiteral(" YYYY-mm-DD") << false;
    QTest::newRow("control character after") << QStringLiteral("yyyy-mm-dd\t") << false;
    QTest::newRow("chinese default") << QStringLiteral("yyyy/M/d") << true;
    QTest::newRow("american") << QStringLiteral("M/d/yy") << true;
    QTest::newRow("dotted") << QStringLiteral("dd.MM.yyyy") << true;
    // An empty pattern is treated as unreadable and is rewritten.
    QTest::newRow("unreadable") << QString() << true;
    // The two trailing spaces are not ignored as the tab was, so this pattern is rewritten.
    QTest::newRow("too long to read") << QStringLiteral("yyyy-mm-dd  ") << true;
}

void TestApp::dateFormatDecision()
{
    QFETCH(QString, system);
    QFETCH(bool, changed);
    FakeLocale fake;
    fake.pattern = system;
    // The fake locale replaces the system one until cleanup() clears the layer.
    platform::setLocaleLayer(&fake);
    // The program format starts in American style, so the test can see TForm1 change it.
    platform::setProgramDateFormat(QLatin1Char('/'), QStringLiteral("m/d/yy"), QStringLiteral("mmmm d, yyyy"));

    TForm1 form;
    // writes counts writes to the system format: one for a pattern not already in that form, none
    // otherwise.
    QCOMPARE(fake.writes, changed ? 1 : 0);
    if (changed) {
        QCOMPARE(fake.shortDate, QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(fake.time, QStringLiteral("H:mm:ss"));
    }
    // The program's own format is set whatever the system says.
    QCOMPARE(platform::programDateSeparator(), QLatin1Char('-'));
    QCOMPARE(platform::programShortDateFormat(), QStringLiteral("yyyy-mm-dd"));
    QCOMPARE(platform::programLongDateFormat(), QStringLiteral("yyyy-mm-dd"));
    // Month and day are padded to two digits.
    QCOMPARE(platform::formatDate(QDate(2016, 7, 5)), QStringLiteral("2016-07-05"));
}

void TestApp::menuCommandsOpenAddresses_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("address");

    // vendor sets a server base and a vendor home page; rows with an empty ini use the built-in
    // addresses.
    const QByteArray vendor = "[server]\nbase=http://vendor.test\n[vendor]\nhome=https://home.test/lexorin/\n";
    // N5 opens the site, N9 the forum and N10 the feedback mail.
    QTest::newRow("site, defaults") << QByteArray() << QStringLiteral("N5") << QStringLiteral("http://www.lexorin.cn/");
    QTest::newRow("forum, defaults") << QByteArray() << QStringLiteral("N9")
                                     << QStringLiteral("http://www.lexorin.cn/discuss/");
    QTest::newRow("site, configured") << vendor << QStringLiteral("N5") << QStringLiteral("https://home.test/lexorin/");
    // The forum is the server base plus /discuss/, not the vendor home.
    QTest::newRow("forum on the server") << vendor << QStringLiteral("N9") << QStringLiteral("http://vendor.test/discuss/");
    // A home page that is not a web address falls back to the built-in site.
    QTest::newRow("no scripts as home page")
        << QByteArray("[vendor]\nhome=javascript:alert(1)\n") << QStringLiteral("N5")
        << QStringLiteral("http://www.lexorin.cn/");
    // A file: base is refused for both the site and the forum.
    const QByteArray badBase = "[server]\nbase=file:///etc\n";
    QTest::newRow("site, server base not a web address")
        << badBase << QStringLiteral("N5") << QStringLiteral("http://www.lexorin.cn/");
    QTest::newRow("forum, server base not a web address")
        << badBase << QStringLiteral("N9") << QStringLiteral("http://www.lexorin.cn/discuss/");
    // A base with a scheme but no host is refused too.
    QTest::newRow("forum, server base without a host")
        << QByteArray("[server]\nbase=http:\n") << QStringLiteral("N9")
        << QStringLiteral("http://www.lexorin.cn/discuss/");
    // The expected mailto address is built with Tmylib::contactUrl from the configured mail,
    // subject and body, then fully encoded so it compares as text.
    QTest::newRow("feedback")
        << QByteArray("[vendor]\nmail=me@vendor.test\n") << QStringLiteral("N10")
        << Tmylib::contactUrl(QStringLiteral("me@vendor.test"), QStringLiteral("关于对LexorinV5.0的一些意见"),
                              QStringLiteral("请在此留下你宝贵的意见："))
               .toString(QUrl::FullyEncoded);
}

void TestApp::menuCommandsOpenAddresses()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, item);
    QFETCH(QString, address);
    // An empty ini column means no lexorin.ini is written.
    if (!ini.isEmpty())
        folder->writeFile(QStringLiteral("lexorin.ini"), ini);
    // Settings are re-read so this row's lexorin.ini, or its absence, takes effect.
    Settings::reload();
    TForm1 form;
    // Menu items are found by object name, such as N5.
    QAction *a = form.findChild<QAction *>(item);
    QVERIFY(a);
    a->trigger();
    // Exactly one address is opened, compared fully encoded, with no message box.
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toString(QUrl::FullyEncoded), address);
    QVERIFY(recorder->records.isEmpty());
}

void TestApp::feedbackMailSubject()
{
    TForm1 form;
    // No lexorin.ini is written here, so the recipient is AppSettings::feedbackMail().
    form.N10Click();
    QCOMPARE(opened.size(), 1);
    const QUrl mail = opened.first();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), AppSettings::feedbackMail());
    const QUrlQuery q(mail);
    // queryItemValue matches keys case-sensitively, so the body key must be exactly Body; both
    // values are compared decoded.
    QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("关于对LexorinV5.0的一些意见"));
    QCOMPARE(q.queryItemValue(QStringLiteral("Body"), QUrl::FullyDecoded), QStringLiteral("请在此留下你宝贵的意见："));
}

void TestApp::publisherReadsFile()
{
    // Without softinfo.ini, readini() leaves all four fields empty.
    TForm2 empty;
    empty.readini();
    for (QLineEdit *e : {empty.Edit1, empty.Edit2, empty.Edit3, empty.Edit4})
        QVERIFY(e->text().isEmpty());

    // softmail is absent, so Edit3 stays empty; the other fields come from their [Mycount] keys.
    folder->writeFile(QStringLiteral("softinfo.ini"),
                      "[Mycount]\nsoftname=张三工作室\nsofturl=http://a.test/\nsoftqq=12345\n");
    TForm2 form;
    form.readini();
    QCOMPARE(form.Edit1->text(), QStringLiteral("张三工作室"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("http://a.test/"));
    QVERIFY(form.Edit3->text().isEmpty());
    QCOMPARE(form.Edit4->text(), QStringLiteral("12345"));
}

void TestApp::publisherRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    const QString account = QStringLiteral("淘宝客对应的淘宝账号不能为空");
    const QString pid = QStringLiteral("淘宝客PID不能为空");
    // The name is checked first, so with both fields empty the account message is shown, not the
    // PID one.
    QTest::newRow("both empty") << QString() << QString() << account;
    // Spaces and tabs alone count as blank.
    QTest::newRow("blank name") << QStringLiteral(" \t ") << QStringLiteral("http://a.test/") << account;
    QTest::newRow("blank url") << QStringLiteral("张三") << QStringLiteral("   ") << pid;
    // Control characters alone count as blank too.
    QTest::newRow("control characters only") << QStringLiteral("张三") << QStringLiteral("\x01\x1f") << pid;
}

void TestApp::publisherRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, message);
    const QByteArray before = "[Mycount]\nsoftname=old\nsofturl=old\nsoftmail=old\nsoftqq=old\n";
    // The file's bytes before the click; they are compared afterwards to show nothing was written.
    folder->writeFile(QStringLiteral("softinfo.ini"), before);
    TForm2 form;
    form.readini();
    form.Edit1->setText(name);
    form.Edit2->setText(url);
    form.Edit3->setText(QStringLiteral("new@mail"));
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    // Exactly one box, with the refusal text, the caption 信息提示, and the publisher window as
    // parent.
    QCOMPARE(recorder->records.size(), 1);
    QCOMPARE(recorder->last().text, message);
    QCOMPARE(recorder->last().caption, QStringLiteral("信息提示"));
    QCOMPARE(recorder->last().parent, &form); // above the window, which stays on top
    QCOMPARE(readBytes(TForm2::iniPath()), before);
}

void TestApp::publisherSaveWritesAllKeys()
{
    // The file has an unrelated section and only two of the keys; saving must leave just [Mycount]
    // with all four.
    folder->writeFile(QStringLiteral("softinfo.ini"), "[Other]\nx=1\n[Mycount]\nsoftmail=old@mail\nsoftqq=999\n");
    TForm2 form;
    form.show();
    // Surrounding spaces, the tab and CR LF must be stripped before saving.
    form.Edit1->setText(QStringLiteral("  张三工作室 "));
    form.Edit2->setText(QStringLiteral("\thttp://a.test/\r\n"));
    form.Edit3->clear();
    form.Edit4->clear();
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    // One box, 保存完毕, and the window stays open after saving.
    QCOMPARE(recorder->texts(), QStringList{QStringLiteral("保存完毕")});
    QCOMPARE(recorder->last().caption, QStringLiteral("信息提示"));
    QVERIFY(form.isVisible());

    IniFile ini(TForm2::iniPath());
    QCOMPARE(ini.sections(), QStringList{QStringLiteral("Mycount")});
    const QString s = QStringLiteral("Mycount");
    // The keys come in this order, and the empty ones are written with empty values rather than
    // left out, as the "x" defaults show.
    QCOMPARE(ini.keys(s), (QStringList{QStringLiteral("softname"), QStringLiteral("softurl"),
                                       QStringLiteral("softmail"), QStringLiteral("softqq")}));
    QCOMPARE(ini.value(s, QStringLiteral("softname")), QStringLiteral("张三工作室"));
    QCOMPARE(ini.value(s, QStringLiteral("softurl")), QStringLiteral("http://a.test/"));
    QVERIFY(ini.value(s, QStringLiteral("softmail"), QStringLiteral("x")).isEmpty());
    QVERIFY(ini.value(s, QStringLiteral("softqq"), QStringLiteral("x")).isEmpty());

    // A new window reads the trimmed name back.
    TForm2 again;
    again.readini();
    QCOMPARE(again.Edit1->text(), QStringLiteral("张三工作室"));
}

void TestApp::aboutCreditLine_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("date");
    // The credit date is today minus 30 days. 1 March 2023 gives 30 January, since February has 28
    // days; 2024 gives 31 January, since it has 29; 10 January 2025 gives 11 December 2024.
    QTest::newRow("1 March, common year") << QDate(2023, 3, 1) << QStringLiteral("2023-01-30");
    QTest::newRow("1 March, leap year") << QDate(2024, 3, 1) << QStringLiteral("2024-01-31");
    QTest::newRow("across the year") << QDate(2025, 1, 10) << QStringLiteral("2024-12-11");
}

void TestApp::aboutCreditLine()
{
    QFETCH(QDate, today);
    QFETCH(QString, date);
    folder->writeFile(QStringLiteral("lexorin.ini"),
                      "[about]\ndeveloper=李四\nplace=北京\n[vendor]\nsoftpage=http://soft.test/lexorin.htm\n");
    // The date is passed in, so the credit line does not depend on the clock.
    TForm6 form(nullptr, today);
    // Developer, date and place come from [about], with the date in yyyy-mm-dd form.
    QCOMPARE(form.Label1->text(), QStringLiteral("开发者：李四 ") + date + QStringLiteral("完成于北京"));
    QCOMPARE(form.Label2->text(), QStringLiteral("网址：http://soft.test/lexorin.htm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("关于本软件"));
    QCOMPARE(form.size(), QSize(417, 312));
    // The image holds its 473 × 284 pixmap inside the 417 × 312 window.
    QVERIFY(form.Image1->pixmap(Qt::ReturnByValue).size() == QSize(473, 284));
    QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

void TestApp::aboutLinks()
{
    folder->writeFile(QStringLiteral("lexorin.ini"), "[vendor]\nhome=http://home.test/\nshop=https://shop.test/x\n");
    TForm6 form;
    // Label2 opens the vendor home and SpeedButton1 the shop, in that order.
    QTest::mouseClick(form.Label2, Qt::LeftButton);
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("http://home.test/")), QUrl(QStringLiteral("https://shop.test/x"))}));
}

void TestApp::commandWindowsAreModalAndFreed_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("window");
    QTest::newRow("publisher") << QStringLiteral("N2") << QStringLiteral("TForm2");
    QTest::newRow("about from the menu") << QStringLiteral("N7") << QStringLiteral("TForm6");
    QTest::newRow("about from the toolbar") << QStringLiteral("关于软件") << QStringLiteral("TForm6");
}

void TestApp::commandWindowsAreModalAndFreed()
{
    QFETCH(QString, item);
    QFETCH(QString, window);
    TForm1 form;
    form.show();
    // Menu items are found by object name; when no object has that name, the command is looked up
    // by caption, as for 关于软件.
    QAction *a = form.findChild<QAction *>(item);
    if (!a)
        a = toolbarAction(form, item);
    QVERIFY(a);
    QString seen;
    // Armed before trigger(), because trigger() returns only after the modal window has closed.
    closeNextModal(&seen);
    a->trigger();
    QCOMPARE(seen, window);
    // After closing, no TForm2 or TForm6 is left among the form's children.
    QVERIFY(!form.findChild<TForm2 *>());
    QVERIFY(!form.findChild<TForm6 *>());
}

void TestApp::moreOpensDownloadWindow()
{
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    TForm1 form;
    form.show();
    QString seen;
    bool prepared = false;
    // Queued before closeNextModal's timer, so it runs first and inspects the download window
    // before that window is closed.
    QTimer::singleShot(0, [&] {
        if (auto *w = qobject_cast<Tsetkm *>(QApplication::activeModalWidget()))
            prepared = w->cb1->count() == 1 && w->visiblePage() == 0;
    });
    closeNextModal(&seen);
    // Emits Label13's clicked() directly instead of sending a mouse click.
    emit form.TabSheet2->Label13->clicked();
    QCOMPARE(seen, QStringLiteral("Tsetkm"));
    QVERIFY(prepared);
    QVERIFY(!form.findChild<Tsetkm *>());
}

void TestApp::helpShowsOwnPages()
{
    TForm1 form;
    QVERIFY(!form.helpForm);
    QAction *help = toolbarAction(form, QStringLiteral("使用帮助"));
    // The first help command creates helpForm and shows help/index.htm from the program folder.
    help->trigger();
    QVERIFY(form.helpForm);
    QVERIFY(form.helpForm->isVisible());
    QCOMPARE(form.helpForm->wb->LocationURL(), QUrl::fromLocalFile(folder->file(QStringLiteral("help/index.htm"))));
    THelpForm *first = form.helpForm;
    // N6 reuses the same help window and opens no outside address.
    form.findChild<QAction *>(QStringLiteral("N6"))->trigger();
    QCOMPARE(form.helpForm, first);
    QVERIFY(opened.isEmpty());
}

void TestApp::splashWindow()
{
    TForm3 splash;
    QCOMPARE(splash.size(), QSize(473, 284));
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    // Opacity is 180 of 255, about 0.706, checked to within 0.01.
    QVERIFY(qAbs(splash.windowOpacity() - 180.0 / 255.0) < 0.01);
    QVERIFY(!splash.Image1->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(splash.Image1->hasScaledContents());
}

void TestApp::theme()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Starts with no style sheet, so the failed load can be seen to leave it empty.
    app->setStyleSheet(QString());
    // A missing theme file gives false, one error box, and no sheet.
    QVERIFY(!applyTheme(*app, QStringLiteral(":/theme/missing.qss")));
    QCOMPARE(recorder->records.size(), 1);
    QCOMPARE(int(recorder->last().kind), int(platform::BoxKind::Error));
    QVERIFY(app->styleSheet().isEmpty());

    // The default theme loads without a further box and styles the tab bar's tabs.
    QVERIFY(applyTheme(*app));
    QCOMPARE(recorder->records.size(), 1);
    QVERIFY(app->styleSheet().contains(QLatin1String("QTabBar::tab")));
    // The theme leaves fonts to the widgets, or the link labels' hover look could not show.
    for (const char *property : {"font:", "font-family", "font-size", "font-weight", "font-style"})
        QVERIFY2(!app->styleSheet().contains(QLatin1String(property)), property);
    // Reset so the remaining tests run without a theme.
    app->setStyleSheet(QString());
}

void TestApp::linkLabelsKeepTheirColourUnderTheme()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The theme is applied before the window is built.
    QVERIFY(applyTheme(*app));
    TForm1 form;
    form.resize(931, 542);
    form.show();
    // Page 1 is selected so Label13 is on screen.
    form.pc1->setCurrentIndex(1);
    LinkLabel *more = form.TabSheet2->Label13;
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Counts the pixels of the label that are clearly of one colour.
    auto pixels = [more](bool (*match)(QRgb)) {
        // grab() renders the label, as it currently looks, into an image.
        const QImage img = more->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += match(img.pixel(x, y)) ? 1 : 0;
        return n;
    };
    // The thresholds pick only clearly green or clearly red pixels, leaving out antialiased blends
    // and the background.
    auto green = [](QRgb c) { return qGreen(c) > 90 && qRed(c) < 70 && qBlue(c) < 70; };
    auto red = [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 70 && qBlue(c) < 70; };
    QVERIFY(pixels(green) > 0);
    QCOMPARE(pixels(red), 0);
    // An Enter event, as when the mouse arrives, switches the label to its hover colour: red, with
    // no green left.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(more, &enter);
    QVERIFY(pixels(red) > 0);
    QCOMPARE(pixels(green), 0);
    // The style sheet is reset after the test.
    app->setStyleSheet(QString());
}

// QTEST_MAIN creates the QApplication that the theme tests cast to, and runs every slot.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
