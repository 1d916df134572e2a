/*
 * Tests the user function page TUserPage against a user database made new for each test, driving
 * it through its widgets. Helpers in the anonymous namespace write categories and functions
 * straight into user library n through funstore, bypassing the page, so a test then calls
 * readufunlb and choose to make the page read them. choose selects a library in ucb1 and runs
 * ucb1Change, which fills the tree tv2 and the table names in state; treeLines flattens the tree
 * and clickNode clicks a node as a user would. restart rebuilds the data modules and page to prove
 * writes were stored. onModal sets a callback for the next window of that type the page opens and
 * flags whether it opened.
 */
#include "editing/edittestkit.h"
#include "editing/tsetlb.h"
#include "fixture.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "userlib/taddfun2.h"
#include "userlib/tmfunlb.h"
#include "userlib/userlibs.h"
#include "userlib/userpage.h"
#include "widgets/browsetree.h"
#include "widgets/codeeditor.h"
#include "widgets/mainstate.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using edittest::onModal;

namespace {
const QString kStr = QStringLiteral("字符串");
const QString kFile = QStringLiteral("文件");
// Shown once when the library being read has no categories, as library 1 (index 0) does right
// after readufunlb in libraryNumberPicksTables.
const QString kNoCategories = QStringLiteral("该类函数暂未进行分类，故无分类查看的功能");

// Library n's tables; library 3 is the one ucb1 index 2 selects, as state's userlb3 and userfun3
// show after choose(2).
FunTables userTables(int n)
{
    return FunTables::make(FunTables::User, QString(), userlibs::categoryTable(n), userlibs::functionTable(n));
}

void addCategory(int n, const QString &title)
{
    // QCOMPARE here marks the test failed but returns only from this helper, so the caller carries
    // on.
    QCOMPARE(funstore::addCategory(userTables(n), title), funstore::Outcome::Done);
}

void addFunction(int n, const QString &name, const QString &category, const QString &description,
                 const QString &source)
{
    FunRecordEdit r;
    r.name = name;
    r.category = category;
    r.description = description;
    // The source goes into the example field, which the page shows in mydem2.
    r.example = source;
    QCOMPARE(funstore::addFunction(userTables(n), r), funstore::Outcome::Done);
}
} // namespace

// The user function page on a throw-away user database, driven through its widgets.
class TestUserPage : public QObject
{
    Q_OBJECT
private slots:
    // No library is read in init; each test seeds first and then calls readufunlb itself.
    void init();
    // Torn down in the reverse order of init, with the page before the state it was built on.
    void cleanup();
    void libraryNumberPicksTables();
    void libraryWithoutCategories();
    void exactSearch_data();
    void exactSearch();
    void keywordSearch_data();
    void keywordSearch();
    void clipboardOnTreeClickOnly();
    void keysInResultsAndSearchTabs();
    void functionGoneMeanwhile();
    void copySource();
    void addChangeDeleteRoundTrip();
    void categoryWindowInUserMode();
    void renameLibrary();
    void renameRefused_data();
    void renameRefused();
    void treeJoinsAsTheEngineCompares();
    void searchesSeeWritesAtOnce();

private:
    // Library 3: 字符串 {Trim, StrLen}, 文件 {FileOpen}, and Orphan filed under no category.
    void seedLibrary3();
    // ucb1Change is called explicitly because setCurrentIndex sends no change when the index is
    // already the one chosen.
    void choose(int index);
    // "category/name" for every node of the tree, in tree order.
    QStringList treeLines() const;
    // Clicks the first exact match, so captions must be unique in the tree; the parent is expanded
    // and the row scrolled into view so its rect can take the click.
    void clickNode(const QString &caption);
    // The user database closed and opened again, the page made anew on it.
    void restart();

    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    MainState *state = nullptr;
    TUserPage *page = nullptr;
};

void TestUserPage::init()
{
    pf = new ProgramFolder;
    pf->addUserDb();
    rec = new platform::MessageRecorder;
    createDataModules();
    state = new MainState;
    page = new TUserPage(state);
    page->resize(900, 600);
    page->show();
}

void TestUserPage::cleanup()
{
    delete page;
    delete state;
    destroyDataModules();
    delete rec;
    delete pf;
}

void TestUserPage::restart()
{
    // Read before the page is deleted, so the same library is selected again afterwards.
    const int library = page->ucb1->currentIndex();
    delete page;
    destroyDataModules();
    createDataModules();
    page = new TUserPage(state);
    page->show();
    page->readufunlb();
    choose(library);
}

void TestUserPage::seedLibrary3()
{
    addCategory(3, kStr);
    addCategory(3, kFile);
    addFunction(3, QStringLiteral("Trim"), kStr, QStringLiteral("去掉两端的空白"), QStringLiteral("s := Trim(s);"));
    addFunction(3, QStringLiteral("FileOpen"), kFile, QStringLiteral("打开文件"), QStringLiteral("h := FileOpen(n, 0);"));
    addFunction(3, QStringLiteral("StrLen"), kStr, QStringLiteral("it's the length"), QString());
    // Filed under a category that does not exist, so Orphan is missing from the tree while name
    // search still finds it.
    addFunction(3, QStringLiteral("Orphan"), QStringLiteral("别处"), QStringLiteral("没有类别的函数"), QString());
}

void TestUserPage::choose(int index)
{
    page->ucb1->setCurrentIndex(index);
    page->ucb1Change();
}

QStringList TestUserPage::treeLines() const
{
    QStringList lines;
    // Two levels only: category roots, then their functions.
    for (int r = 0; r < page->tv2->topLevelItemCount(); ++r) {
        QTreeWidgetItem *root = page->tv2->topLevelItem(r);
        lines << root->text(0);
        for (int c = 0; c < root->childCount(); ++c)
            lines << root->text(0) + QStringLiteral("/") + root->child(c)->text(0);
    }
    return lines;
}

void TestUserPage::clickNode(const QString &caption)
{
    const QList<QTreeWidgetItem *> found = page->tv2->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    QVERIFY2(!found.isEmpty(), qPrintable(caption));
    QTreeWidgetItem *node = found.first();
    if (node->parent())
        node->parent()->setExpanded(true);
    page->tv2->scrollToItem(node);
    const QRect r = page->tv2->visualItemRect(node);
    QTest::mouseClick(page->tv2->viewport(), Qt::LeftButton, {}, r.center());
}

void TestUserPage::libraryNumberPicksTables()
{
    seedLibrary3();
    page->readufunlb();
    // Five libraries are listed; the combo is not editable, so none can be typed.
    QCOMPARE(page->ucb1->count(), 5);
    QCOMPARE(page->ucb1->currentIndex(), 0);
    QVERIFY(!page->ucb1->isEditable());
    QCOMPARE(rec->texts(), QStringList{kNoCategories});
    rec->clear();

    choose(2);
    QCOMPARE(state->publb, QStringLiteral("userlb3"));
    QCOMPARE(state->pubfunlib, QStringLiteral("userfun3"));
    // Roots follow the order categories were added and functions the order they were stored (Trim
    // before StrLen); Orphan is absent.
    QCOMPARE(treeLines(), (QStringList{kStr, kStr + QStringLiteral("/Trim"), kStr + QStringLiteral("/StrLen"), kFile,
                                       kFile + QStringLiteral("/FileOpen")}));
    QCOMPARE(page->ucb2->count(), 2);
    // Both categories are listed, but none is chosen until a function is shown.
    QCOMPARE(page->ucb2->currentIndex(), -1);
    QVERIFY(rec->texts().isEmpty());

    clickNode(QStringLiteral("FileOpen"));
    QCOMPARE(page->Edit5->text(), QStringLiteral("FileOpen"));
    QCOMPARE(page->Memo2->toPlainText(), QStringLiteral("打开文件"));
    QCOMPARE(page->mydem2->toPlainText(), QStringLiteral("h := FileOpen(n, 0);"));
    QCOMPARE(page->ucb2->currentText(), kFile);
    // The source view uses Pascal highlighting in a fixed-pitch font.
    QCOMPARE(page->mydem2->highlighter(), CodeEditor::Highlighter::Pascal);
    QVERIFY(page->mydem2->font().fixedPitch());

    // A category node empties the detail.
    clickNode(kStr);
    QVERIFY(page->Edit5->text().isEmpty() && page->Memo2->toPlainText().isEmpty()
            && page->mydem2->toPlainText().isEmpty());
}

// With no categories the tree stays empty, yet both searches still reach the function and show its
// source.
void TestUserPage::libraryWithoutCategories()
{
    addFunction(1, QStringLiteral("MyTrim"), QStringLiteral("无"), QStringLiteral("修剪文本"), QStringLiteral("源码"));
    page->readufunlb();
    QCOMPARE(rec->texts(), QStringList{kNoCategories});
    QCOMPARE(page->tv2->topLevelItemCount(), 0);

    page->Edit7->setText(QStringLiteral("trim"));
    // The lowercase keyword finds MyTrim, so name search ignores case.
    QTest::keyClick(page->Edit7, Qt::Key_Return);
    QCOMPARE(page->ulb1->count(), 1);
    page->Edit8->setText(QStringLiteral("修剪"));
    QTest::keyClick(page->Edit8, Qt::Key_Return);
    QCOMPARE(page->ulb2->count(), 1);
    page->ulb2->setCurrentRow(0);
    page->ulb2Click();
    QCOMPARE(page->mydem2->toPlainText(), QStringLiteral("源码"));
    // No box beyond the one from reading the library.
    QCOMPARE(rec->texts(), QStringList{kNoCategories});
}

void TestUserPage::exactSearch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("current");  // empty: nothing selected
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("message");

    // The search trims the typed text and ignores case, then selects the node under its stored
    // caption.
    QTest::newRow("function, other case") << QStringLiteral("  fileOPEN ") << QStringLiteral("FileOpen")
                                          << QStringLiteral("FileOpen") << QString();
    QTest::newRow("category") << kStr << kStr << QString() << QString();
    // Stored but not in the tree, so nothing is selected and a not-found box appears.
    QTest::newRow("not in the tree") << QStringLiteral("Orphan") << QString() << QString()
                                     << QStringLiteral("找不到该函数资料");
    // A blank entry selects nothing and shows no box.
    QTest::newRow("blank") << QStringLiteral("   ") << QString() << QString() << QString();
}

void TestUserPage::exactSearch()
{
    QFETCH(QString, typed);
    QFETCH(QString, current);
    QFETCH(QString, shownName);
    QFETCH(QString, message);
    seedLibrary3();
    page->readufunlb();
    choose(2);
    rec->clear();

    page->Edit6->setText(typed);
    QTest::keyClick(page->Edit6, Qt::Key_Return);
    QTreeWidgetItem *node = page->tv2->currentItem();
    QCOMPARE(node ? node->text(0) : QString(), current);
    if (node) {
        // The found node and its parent are both expanded.
        QVERIFY(node->isExpanded());
        if (node->parent())
            QVERIFY(node->parent()->isExpanded());
    }
    // No label is opened for editing: typing goes nowhere.
    QVERIFY(page->tv2->viewport()->findChildren<QLineEdit *>().isEmpty());
    QCOMPARE(page->Edit5->text(), shownName);
    QCOMPARE(rec->texts(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestUserPage::keywordSearch_data()
{
    QTest::addColumn<bool>("byDescription");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("message");

    // Rows that still expect old are refused searches, which must leave the list as it was.
    QTest::newRow("name, any case") << false << QStringLiteral("STR") << QStringList{QStringLiteral("StrLen")} << QString();
    QTest::newRow("name, outside the tree too")
        << false << QStringLiteral("an") << QStringList{QStringLiteral("Orphan")} << QString();
    QTest::newRow("description") << true << QStringLiteral("文件") << QStringList{QStringLiteral("FileOpen")} << QString();
    QTest::newRow("quote") << true << QStringLiteral("it's") << QStringList{QStringLiteral("StrLen")} << QString();
    // A quote in the keyword is matched as text; with no match, the list is emptied and a box says
    // so.
    QTest::newRow("quote, no match") << false << QStringLiteral("a'b") << QStringList() << QStringLiteral("没有找到任何类似函数");
    QTest::newRow("empty") << false << QStringLiteral("  ") << QStringList{QStringLiteral("old")}
                           << QStringLiteral("请输入要查找的关键词");
    // A single Chinese character is one character, below the two a search needs.
    QTest::newRow("one Chinese character") << true << QStringLiteral("文") << QStringList{QStringLiteral("old")}
                                           << QStringLiteral("最少要输入两个字符查询才有意义");
}

void TestUserPage::keywordSearch()
{
    QFETCH(bool, byDescription);
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    QFETCH(QString, message);
    seedLibrary3();
    page->readufunlb();
    choose(2);
    rec->clear();
    QListWidget *list = byDescription ? page->ulb2 : page->ulb1;
    // Placed before searching, to tell a list that was refilled from one that was left alone.
    list->addItem(QStringLiteral("old"));
    QLineEdit *edit = byDescription ? page->Edit8 : page->Edit7;
    edit->setText(keyword);
    QTest::mouseClick(byDescription ? page->SpeedButton10 : page->SpeedButton9, Qt::LeftButton);
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    QCOMPARE(items, found);
    QCOMPARE(rec->texts(), message.isEmpty() ? QStringList() : QStringList{message});
}

// The arrows and Enter in a result list show the function; a search tab, once chosen, has the
// cursor in its box; Tab leaves the description.
void TestUserPage::keysInResultsAndSearchTabs()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    rec->clear();
    QApplication::setActiveWindow(page);
    QVERIFY(QTest::qWaitForWindowActive(page));
    QLineEdit *const boxes[] = {page->Edit6, page->Edit7, page->Edit8};
    // The order revisits tab 1 to check focus moves on every switch, not just the first.
    for (int tab : {1, 2, 0, 1}) {
        page->upc->tabBar()->setCurrentIndex(tab);
        QCOMPARE(QApplication::focusWidget(), boxes[tab]);
    }
    // Seeded so the end can prove that moving through results and pressing Enter never copy.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // "tr" matches both Trim and StrLen, ignoring case.
    QTest::keyClicks(page->Edit7, QStringLiteral("tr"));
    QTest::keyClick(page->Edit7, Qt::Key_Return);
    QCOMPARE(page->ulb1->count(), 2);
    // With no row current, the first Down selects row 0 and shows it.
    QTest::keyClick(page->ulb1, Qt::Key_Down);
    QCOMPARE(page->Edit5->text(), page->ulb1->item(0)->text());
    QTest::keyClick(page->ulb1, Qt::Key_Down);
    QCOMPARE(page->Edit5->text(), page->ulb1->item(1)->text());
    // Cleared so the Enter check sees the description written again.
    page->Memo2->clear();
    QTest::keyClick(page->ulb1, Qt::Key_Enter);
    QVERIFY(!page->Memo2->toPlainText().isEmpty());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(rec->texts(), QStringList());
    page->Memo2->setFocus();
    QTest::keyClick(page->Memo2, Qt::Key_Tab);
    QVERIFY(!page->Memo2->hasFocus());
}

void TestUserPage::clipboardOnTreeClickOnly()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    page->Edit7->setText(QStringLiteral("Trim"));
    page->SpeedButton9Click();
    // A result-list click shows the function without copying its name.
    QTest::mouseClick(page->ulb1->viewport(), Qt::LeftButton, {},
                      page->ulb1->visualItemRect(page->ulb1->item(0)).center());
    QCOMPARE(page->Edit5->text(), QStringLiteral("Trim"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

    clickNode(QStringLiteral("StrLen"));
    // A tree click copies the function's name.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("StrLen"));
    // Moving with the keys shows the function without copying it.
    QTest::keyClick(page->tv2, Qt::Key_Up);
    QCOMPARE(page->Edit5->text(), QStringLiteral("Trim"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("StrLen"));
}

void TestUserPage::functionGoneMeanwhile()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    rec->clear();
    // Deleted by lowercase name behind the page's back; the tree still shows Trim.
    QCOMPARE(funstore::deleteFunction(userTables(3), QStringLiteral("trim")), funstore::Outcome::Done);
    clickNode(QStringLiteral("Trim"));
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("找不到该函数名")});
    QVERIFY(page->Memo2->toPlainText().isEmpty() && page->mydem2->toPlainText().isEmpty());

    // Changing or deleting the shown function that is gone opens no editor and leaves the
    // tree as the library is now.
    QCOMPARE(funstore::deleteFunction(userTables(3), QStringLiteral("FileOpen")), funstore::Outcome::Done);
    // SpeedButton7 changes and SpeedButton11 deletes; answerNext(true) answers yes to any
    // confirmation first, so only the function's absence stops the command.
    for (QPushButton *command : {page->SpeedButton7, page->SpeedButton11}) {
        rec->clear();
        rec->answerNext(true);
        clickNode(QStringLiteral("StrLen"));
        QCOMPARE(funstore::deleteFunction(userTables(3), QStringLiteral("StrLen")), funstore::Outcome::Done);
        bool opened = false;
        onModal<Taddfun2>([](Taddfun2 *) {}, &opened);
        QTest::mouseClick(command, Qt::LeftButton);
        QTest::qWait(1); // the watch for an editor runs now, finding none
        QVERIFY(!opened);
        // endsWith, because a confirmation may be recorded before the not-found box.
        QVERIFY(rec->texts().endsWith(QStringLiteral("找不到该函数名")));
        // The tree is reloaded: Trim and FileOpen are gone, and StrLen was just deleted.
        QCOMPARE(treeLines(), (QStringList{kStr, kFile}));
        QVERIFY(page->Edit5->text().isEmpty());
        // StrLen is put back, and the tree reloaded, for the next command.
        addFunction(3, QStringLiteral("StrLen"), kStr, QString(), QString());
        page->ucb1Change();
    }
}

void TestUserPage::copySource()
{
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(page->SpeedButton13, Qt::LeftButton);
    // With no source shown, the empty text is copied, replacing the clipboard.
    QCOMPARE(QApplication::clipboard()->text(), QString());
    page->mydem2->setPlainText(QStringLiteral("typed, not stored"));
    QTest::mouseClick(page->SpeedButton13, Qt::LeftButton);
    // Whatever the source view holds is copied, stored or not; each copy shows the same box.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("typed, not stored"));
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("复制完毕"), QStringLiteral("复制完毕")}));
}

void TestUserPage::addChangeDeleteRoundTrip()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    rec->clear();

    // Add two functions in one sitting; the second name differs from an existing one only in case.
    bool opened = false;
    onModal<Taddfun2>(
        [this](Taddfun2 *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("新增函数"));
            QCOMPARE(w->stb, w->statusBar);
            QCOMPARE(w->statusPanel2->text(), QStringLiteral("备用二"));
            QCOMPARE(w->libname, QStringLiteral("userfun3"));
            // This editor has no Edit4.
            QVERIFY(!w->Edit4);
            QCOMPARE(w->cb1->count(), 2);
            // Spaces around the name are trimmed before storing, since the tree later shows
            // NewFun.
            w->Edit3->setText(QStringLiteral("  NewFun "));
            w->cb1->setCurrentIndex(1);
            w->Memo1->setPlainText(QStringLiteral("新说明"));
            w->Memo2->setPlainText(QStringLiteral("x := NewFun;"));
            QTest::mouseClick(w->ToolButton2, Qt::LeftButton);
            // A save clears the name and example but keeps the category, as the next check shows.
            QVERIFY(w->Edit3->text().isEmpty() && w->Memo2->toPlainText().isEmpty());
            QCOMPARE(w->cb1->currentText(), kFile);
            // TRIM differs from Trim only in case and is refused, keeping the typed name.
            w->Edit3->setText(QStringLiteral("TRIM"));
            QTest::mouseClick(w->ToolButton2, Qt::LeftButton);
            QCOMPARE(w->Edit3->text(), QStringLiteral("TRIM"));
            // the refused name is typed work: closing asks, and "否" drops it
            rec->chooseNext(platform::Answer::No);
            QTest::mouseClick(w->ToolButton3, Qt::LeftButton);
            QVERIFY(!w->isVisible());
        },
        &opened);
    QTest::mouseClick(page->SpeedButton12, Qt::LeftButton);
    QVERIFY(opened);
    // The boxes in order: the first save, the refused duplicate, the close question.
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("添加完毕，请关闭窗口吧!"), QStringLiteral("该函数名已存在，请换名"),
                                        QStringLiteral("当前函数已修改但尚未保存，是否先保存？")}));
    const QStringList afterAdd{kStr, kStr + QStringLiteral("/Trim"), kStr + QStringLiteral("/StrLen"), kFile,
                               kFile + QStringLiteral("/FileOpen"), kFile + QStringLiteral("/NewFun")};
    // The page reloads its tree after the editor closes; cb1 index 1 filed NewFun under kFile.
    QCOMPARE(treeLines(), afterAdd);
    QVERIFY(page->Edit5->text().isEmpty());
    restart();
    QCOMPARE(treeLines(), afterAdd);

    // Change it: moved to the other category; the page shows it there.
    rec->clear();
    clickNode(QStringLiteral("NewFun"));
    onModal<Taddfun2>(
        [](Taddfun2 *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("修改函数"));
            QVERIFY(!w->Edit3->isEnabled());
            QCOMPARE(w->Memo2->toPlainText(), QStringLiteral("x := NewFun;"));
            // Index 0 moves the function to kStr.
            w->cb1->setCurrentIndex(0);
            w->Memo1->setPlainText(QStringLiteral("改过的说明"));
            QTest::mouseClick(w->ToolButton2, Qt::LeftButton);
        },
        &opened);
    QTest::mouseClick(page->SpeedButton7, Qt::LeftButton);
    QVERIFY(opened);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改完毕")});
    const QStringList afterChange{kStr, kStr + QStringLiteral("/Trim"), kStr + QStringLiteral("/StrLen"),
                                  kStr + QStringLiteral("/NewFun"), kFile, kFile + QStringLiteral("/FileOpen")};
    QCOMPARE(treeLines(), afterChange);
    // The page selects the moved function and shows its new description and category.
    QCOMPARE(page->tv2->currentItem()->text(0), QStringLiteral("NewFun"));
    QCOMPARE(page->Memo2->toPlainText(), QStringLiteral("改过的说明"));
    QCOMPARE(page->ucb2->currentText(), kStr);
    restart();
    QCOMPARE(treeLines(), afterChange);
    clickNode(QStringLiteral("NewFun"));
    QCOMPARE(page->Memo2->toPlainText(), QStringLiteral("改过的说明"));

    // Delete: No keeps it, Yes removes it and empties the detail.
    rec->clear();
    // The first delete is declined and must leave the tree unchanged.
    rec->answerNext(false);
    QTest::mouseClick(page->SpeedButton11, Qt::LeftButton);
    QCOMPARE(treeLines(), afterChange);
    rec->answerNext(true);
    QTest::mouseClick(page->SpeedButton11, Qt::LeftButton);
    QCOMPARE(rec->last().caption, QStringLiteral("删除确认"));
    QStringList afterDelete = afterChange;
    afterDelete.removeAll(kStr + QStringLiteral("/NewFun"));
    QCOMPARE(treeLines(), afterDelete);
    // A confirmed delete removes the node and empties the detail.
    QVERIFY(page->Edit5->text().isEmpty() && page->Memo2->toPlainText().isEmpty());
    restart();
    QCOMPARE(treeLines(), afterDelete);

    // With nothing shown, change and delete say so.
    rec->clear();
    page->SpeedButton7Click();
    page->SpeedButton11Click();
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("您还没有选定任何函数哦"), QStringLiteral("您还没有选定任何函数哦")}));
}

void TestUserPage::categoryWindowInUserMode()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    bool opened = false;
    onModal<Tsetlb>(
        [](Tsetlb *w) {
            // Opened from the page in mode 2, on library 3's category table.
            QCOMPARE(w->mytype, 2);
            QCOMPARE(w->lbname, QStringLiteral("userlb3"));
            w->Edit3->setText(QStringLiteral("网络"));
            w->SpeedButton3Click();
        },
        &opened);
    page->Label10Click();
    QVERIFY(opened);
    // After the window closes, the page's category combo and tree both gain the new category as
    // the third entry.
    QCOMPARE(page->ucb2->count(), 3);
    QCOMPARE(page->tv2->topLevelItem(2)->text(0), QStringLiteral("网络"));
    restart();
    QCOMPARE(page->tv2->topLevelItemCount(), 3);
}

void TestUserPage::renameLibrary()
{
    addCategory(2, kStr);
    addFunction(2, QStringLiteral("Mine"), kStr, QString(), QString());
    page->readufunlb();
    bool opened = false;
    onModal<Tmfunlb>(
        [](Tmfunlb *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("用户函数库设定"));
            // A header row plus one row per library.
            QCOMPARE(w->ag1->rowCount(), 6);
            QCOMPARE(w->ag1->item(0, 1)->text(), QStringLiteral("函数库名称"));
            QCOMPARE(w->ag1->item(2, 0)->text(), QStringLiteral("2"));
            // Column 0 of row 2 holds "2", so this chooses library 2; its current title fills the
            // read-only Edit1.
            w->ag1ClickCell(2, 0);
            QCOMPARE(w->Edit1->text(), QStringLiteral("备用一"));
            QVERIFY(w->Edit1->isReadOnly());
            w->Edit2->setText(QStringLiteral("我的库"));
            QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
            // Saving updates the grid and clears the old-title field.
            QCOMPARE(w->ag1->item(2, 1)->text(), QStringLiteral("我的库"));
            QVERIFY(w->Edit1->text().isEmpty());
        },
        &opened);
    page->Label6Click();
    QVERIFY(opened);
    QVERIFY(rec->texts().contains(QStringLiteral("修改完毕")));
    // The combo is renamed in place while the current library stays index 0.
    QCOMPARE(page->ucb1->itemText(1), QStringLiteral("我的库"));
    QCOMPARE(page->ucb1->currentIndex(), 0);
    restart();
    choose(1);
    QCOMPARE(page->ucb1->currentText(), QStringLiteral("我的库"));
    // Index 1 still maps to library 2's tables after the rename.
    QCOMPARE(state->pubfunlib, QStringLiteral("userfun2"));
    QCOMPARE(treeLines(), (QStringList{kStr, kStr + QStringLiteral("/Mine")}));
}

void TestUserPage::renameRefused_data()
{
    // Row 0 clicks no cell at all.
    QTest::addColumn<int>("row");  // 0: none chosen
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing chosen") << 0 << QStringLiteral("新") << QStringLiteral("还没有选中想要修改的类别，请重新选择");
    QTest::newRow("blank new name") << 2 << QStringLiteral("  ") << QStringLiteral("请输入新的类别名称，注意不能与原先的重复");
    QTest::newRow("own name") << 2 << QStringLiteral("备用一") << QStringLiteral("类别名重复，请换名");
    // The grid's header text is refused like any existing title.
    QTest::newRow("header") << 2 << QStringLiteral("函数库名称") << QStringLiteral("类别名重复，请换名");
    // Differs from library 1's title only in letter case, and is still refused.
    QTest::newRow("another in other letters") << 2 << QStringLiteral("delphi函数") << QStringLiteral("类别名重复，请换名");
}

void TestUserPage::renameRefused()
{
    QFETCH(int, row);
    QFETCH(QString, newName);
    QFETCH(QString, message);
    // Built directly rather than opened from the page; myini fills the grid.
    Tmfunlb w;
    w.myini();
    if (row > 0)
        w.ag1ClickCell(row, 1);
    w.Edit2->setText(newName);
    w.SpeedButton1Click();
    QCOMPARE(rec->texts(), QStringList{message});
    QStringList titles;
    // Titles are read back from storage to show no refused rename was written.
    for (const userlibs::Library &lib : userlibs::read())
        titles << lib.title;
    QCOMPARE(titles, (QStringList{QStringLiteral("Delphi函数"), QStringLiteral("备用一"), QStringLiteral("备用二"),
                                  QStringLiteral("备用三"), QStringLiteral("备用四")}));
}

// The tree reads the table once; a stored category joins a title as "lb=?" does in the user
// database: without regard to ASCII case, never with spaces or NULL, rows in table order.
void TestUserPage::treeJoinsAsTheEngineCompares()
{
    addCategory(3, QStringLiteral("Str"));
    addCategory(3, QStringLiteral("Ptr"));
    // Rows are inserted with raw SQL to store category values funstore is not used for here:
    // another case, a trailing space, NULL and full-width letters.
    dm()->openconnuser();
    Query &q = dm()->ADOQuery1;
    const QString insert = QStringLiteral("insert into userfun3(funname,lb,fundem) values(?,?,?)");
    q.exec(insert, {QStringLiteral("Upper"), QStringLiteral("STR"), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("Spaced"), QStringLiteral("Str "), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("Lower"), QStringLiteral("str"), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("None"), QVariant(), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("  Exact "), QStringLiteral("Str"), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("Wide"), QStringLiteral("ＳＴＲ"), QStringLiteral("x")});
    q.exec(insert, {QStringLiteral("Pointer"), QStringLiteral("pTR"), QStringLiteral("x")});
    q.close();
    page->readufunlb();
    choose(2);
    // Upper, Lower and Exact join Str in insert order, and Exact shows without its spaces; Spaced,
    // None and Wide join nothing; pTR joins Ptr.
    QCOMPARE(treeLines(), (QStringList{QStringLiteral("Str"), QStringLiteral("Str/Upper"), QStringLiteral("Str/Lower"),
                                       QStringLiteral("Str/Exact"), QStringLiteral("Ptr"), QStringLiteral("Ptr/Pointer")}));
}

// A function written through the page's own storage shows in both searches at once.
void TestUserPage::searchesSeeWritesAtOnce()
{
    seedLibrary3();
    page->readufunlb();
    choose(2);
    page->Edit7->setText(QStringLiteral("Fresh"));
    page->SpeedButton9Click();
    QCOMPARE(page->ulb1->count(), 0);
    page->Edit8->setText(QStringLiteral("新写"));
    page->SpeedButton10Click();
    // Both searches start out empty for this name and description.
    QCOMPARE(page->ulb2->count(), 0);

    addFunction(3, QStringLiteral("FreshOne"), kStr, QStringLiteral("新写的函数"), QString());
    // Searched again without readufunlb, so the results must come from the stored rows as they now
    // stand.
    page->SpeedButton9Click();
    QCOMPARE(page->ulb1->count(), 1);
    QCOMPARE(page->ulb1->item(0)->text(), QStringLiteral("FreshOne"));
    page->SpeedButton10Click();
    QCOMPARE(page->ulb2->count(), 1);
    QCOMPARE(page->ulb2->item(0)->text(), QStringLiteral("FreshOne"));
}

QTEST_MAIN(TestUserPage)
#include "tst_userpage.moc"
