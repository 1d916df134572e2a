/*
 * Drives the function reference page, TFunPage, against libraries built in a temporary program
 * folder. It covers the letter and category trees, the clicks and keys that show a function, the
 * name, description and exact searches, messages for missing or damaged files, and reads after a
 * library file is replaced or written. init builds a fresh folder, message recorder, data modules,
 * main state and page for each test, and cleanup tears them down in reverse order. Most tests go
 * through openPage; the page's messages are collected by the recorder and checked as text.
 */
#include "fixture.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "storage/fileidentity.h"
#include "util/settings.h"
#include "util/mylib.h"
#include "widgets/browsetree.h"
#include "widgets/codeeditor.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"
#include "widgets/waitpanel.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QSet>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Builds one function row. The example names the function, so a test can tell whose example is
// shown. The unit is SysUtils unless another is given.
FunRecord fun(const QString &name, const QString &cat, const QString &desc, const QString &unit = QStringLiteral("SysUtils"))
{
    FunRecord r;
    r.name = name;
    r.unit = unit;
    r.category = cat;
    r.description = desc;
    r.example = QStringLiteral("program ex;\nbegin\n  WriteLn(") + name + QStringLiteral(");\nend.");
    return r;
}

// The two category titles used throughout; library() adds a third, empty one.
const QString kStr = QStringLiteral("字符串处理");
const QString kMath = QStringLiteral("数学运算");

// Functions chosen for the edge cases: lower-case and other initials, blanks around a category,
// a name listed twice, 100% and _ in descriptions.
LibContent library()
{
    LibContent c;
    // Category table order is strings, maths, then a category no function names.
    c.categories = QStringList{kStr, kMath, QStringLiteral("空类别")};
    // Row order matters: trees and result lists follow it, so ABS comes before abs2 and _Under
    // before 9Lives.
    c.functions << fun(QStringLiteral("Copy"), kStr, QStringLiteral("取子串"), QStringLiteral("System"))
                << fun(QStringLiteral("GetTab"), kStr, QStringLiteral("取得制表符 100%"))
                << fun(QStringLiteral("ABS"), kMath, QStringLiteral("绝对值"))
                << fun(QStringLiteral("abs2"), kMath + QStringLiteral("  "), QStringLiteral("绝对值_2"))
                << fun(QStringLiteral("_Under"), kStr, QStringLiteral("下划线开头"))
                << fun(QStringLiteral("9Lives"), kMath, QStringLiteral("数字开头"))
                << fun(QStringLiteral("中文名"), kMath, QStringLiteral("中文开头"))
                << fun(QStringLiteral("Twin"), kStr, QStringLiteral("第一个"))
                << fun(QStringLiteral("Twin"), kMath, QStringLiteral("第二个"))
                << fun(QStringLiteral("Loose"), QStringLiteral(" ") + kMath, QStringLiteral("类别带空格"));
    return c;
}

} // namespace

class TestFunPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void letterTree_data();
    void letterTree();
    void categoryTree_data();
    void categoryTree();
    void emptyCategoryTable();
    void highlighterFromDisplayName_data();
    void highlighterFromDisplayName();
    void missingLibrary();
    void missingCatalogue();
    void damagedLibraryShowsEngineError();
    void functionClick();
    void groupClickLeavesClipboard();
    void undecodableRowsAndExamples();
    void nameSearch_data();
    void nameSearch();
    void enterDoesWhatTheButtonDoes();
    void descriptionSearch_data();
    void descriptionSearch();
    void exactSearch();
    void choiceDuringWaitWins_data();
    void choiceDuringWaitWins();
    void nullCategoryJoinsNoCategory();
    void keyboardBrowsing();
    void resultListsByKeyboard_data();
    void resultListsByKeyboard();
    void tabKeysAndSearchTabs();
    void leftTabsStayWhole();
    void indexedLibraryKeepsRowOrder();
    void replacedLibraryIsReadAfresh_data();
    void replacedLibraryIsReadAfresh();
    void writtenLibraryShowsChangesAtOnce();
    void showFunctionPicksFirstNode_data();
    void showFunctionPicksFirstNode();
    void detailFirstShowsBeforeTheTree_data();
    void detailFirstShowsBeforeTheTree();

private:
    void openPage(const QString &kmname = QStringLiteral("Delphi函数库"), bool wide = false, bool indexed = false);
    QStringList roots() const;
    QStringList children(int root) const;
    QStringList items(QListWidget *l) const;

    // Program folder the test writes the catalogue and library files into.
    ProgramFolder *pf = nullptr;
    // Collects the message boxes the page raises; tests compare their captions, kinds and texts.
    platform::MessageRecorder *rec = nullptr;
    MainState *state = nullptr;
    // The page under test, rebuilt for each test so no tree or connection outlives it.
    TFunPage *page = nullptr;
};

void TestFunPage::init()
{
    pf = new ProgramFolder;
    rec = new platform::MessageRecorder;
    // Data modules are created before the state and page that use them, and are destroyed only
    // after both are deleted.
    createDataModules();
    state = new MainState;
    page = new TFunPage(state);
    // A zero wait lets tree builds run straight through. Tests that need a window for choices
    // during a build raise it.
    page->treeWaitMs = 0;
    page->resize(1000, 700);
}

void TestFunPage::cleanup()
{
    // Teardown runs in the reverse order of init.
    delete page;
    delete state;
    destroyDataModules();
    delete rec;
    delete pf;
}

void TestFunPage::openPage(const QString &kmname, bool wide, bool indexed)
{
    // The library is added before the catalogue names it, and the catalogue is written before
    // gettklist reads it into the library list sy.
    pf->addLibrary(QStringLiteral("funlib"), library(), wide, indexed);
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=") + kmname + QStringLiteral("\nmdbname=funlib\n"));
    page->gettklist();
    // Choosing entry 0 and calling syChange opens that library and builds the tree in the current
    // grouping, letters by default.
    page->sy->setCurrentIndex(0);
    page->syChange();
}

// Labels of the tree's top-level nodes, in order.
QStringList TestFunPage::roots() const
{
    QStringList r;
    for (int i = 0; i < page->tv1->topLevelItemCount(); ++i)
        r << page->tv1->topLevelItem(i)->text(0);
    return r;
}

// Labels of one root's children; an index past the end gives an empty list.
QStringList TestFunPage::children(int root) const
{
    QStringList r;
    QTreeWidgetItem *it = page->tv1->topLevelItem(root);
    for (int i = 0; it && i < it->childCount(); ++i)
        r << it->child(i)->text(0);
    return r;
}

QStringList TestFunPage::items(QListWidget *l) const
{
    QStringList r;
    for (int i = 0; i < l->count(); ++i)
        r << l->item(i)->text();
    return r;
}

void TestFunPage::letterTree_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("indexed");
    QTest::newRow("narrow xefun") << false << false;
    QTest::newRow("wide xefun") << true << false;
    QTest::newRow("narrow xefun, built with indexes") << false << true;
    QTest::newRow("wide xefun, built with indexes") << true << true;
}

void TestFunPage::letterTree()
{
    QFETCH(bool, wide);
    QFETCH(bool, indexed);
    openPage(QStringLiteral("Delphi函数库"), wide, indexed);
    const QStringList r = roots();
    // There are 26 letter groups and one for every other initial, each label carrying its count.
    // Index 19 is T and index 26 holds the others.
    QCOMPARE(r.size(), 27);
    QCOMPARE(r.at(0), QStringLiteral("A开头(共2个)"));
    QCOMPARE(r.at(1), QStringLiteral("B开头(共0个)"));
    QCOMPARE(r.at(2), QStringLiteral("C开头(共1个)"));
    QCOMPARE(r.at(19), QStringLiteral("T开头(共2个)"));
    QCOMPARE(r.at(26), QStringLiteral("其它开头(共3个)"));
    // A lower-case initial joins its capital's group, and children keep row order.
    QCOMPARE(children(0), (QStringList{QStringLiteral("ABS"), QStringLiteral("abs2")}));
    // An underscore, a digit and a Chinese character all fall into the last group.
    QCOMPARE(children(26), (QStringList{QStringLiteral("_Under"), QStringLiteral("9Lives"), QStringLiteral("中文名")}));
    // The category combo box lists all three categories of the table, the empty one included.
    QCOMPARE(page->cb1->count(), 3);
    // Every storage layout, narrow or wide, with or without indexes, builds the same tree and
    // raises no message.
    QVERIFY(rec->records.isEmpty());
}

void TestFunPage::categoryTree_data()
{
    QTest::addColumn<bool>("indexed");
    QTest::newRow("plain") << false;
    QTest::newRow("built with indexes") << true;
}

void TestFunPage::categoryTree()
{
    QFETCH(bool, indexed);
    openPage(QStringLiteral("Delphi函数库"), false, indexed);
    // Grouping index 1 selects the category tree, which rg1Click then builds.
    page->rg1->setItemIndex(1);
    page->rg1Click();
    // Roots follow the category table's order and include a category with no functions.
    QCOMPARE(roots(), (QStringList{kStr, kMath, QStringLiteral("空类别")}));
    QCOMPARE(children(0), (QStringList{QStringLiteral("Copy"), QStringLiteral("GetTab"), QStringLiteral("_Under"),
                                       QStringLiteral("Twin")}));
    // "abs2" and "Loose" carry blanks around their category: listed under none
    QCOMPARE(children(1), (QStringList{QStringLiteral("ABS"), QStringLiteral("9Lives"), QStringLiteral("中文名"),
                                       QStringLiteral("Twin")}));
    // A category no function names still shows, with no children.
    QCOMPARE(children(2), QStringList());
}

void TestFunPage::emptyCategoryTable()
{
    openPage();
    Tsqdm m;
    QVERIFY(m.openconnxe(QStringLiteral("funlib")));
    // Empties the category table through a second connection, then closes it so the page's next
    // read sees the change.
    m.FDQuery1.exec(QStringLiteral("delete from xelb"));
    m.FDConnection1.disconnect();
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QCOMPARE(page->tv1->topLevelItemCount(), 0);
    // No category tree is built, and the one message says the functions have not been classified.
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("该类函数暂未进行分类，故无分类查看的功能")});
}

void TestFunPage::highlighterFromDisplayName_data()
{
    QTest::addColumn<QString>("kmname");
    QTest::addColumn<int>("expected");
    // The highlighter follows the library's display name, matched regardless of case. A name
    // matching two languages takes the one checked first, and a name matching none falls back to
    // Pascal.
    QTest::newRow("Delphi") << QStringLiteral("Delphi函数库") << int(CodeEditor::Highlighter::Pascal);
    QTest::newRow("DELPHI upper") << QStringLiteral("DELPHI 7") << int(CodeEditor::Highlighter::Pascal);
    QTest::newRow("vb and java: java first") << QStringLiteral("VB与Java") << int(CodeEditor::Highlighter::Java);
    QTest::newRow("php") << QStringLiteral("PHP函数库") << int(CodeEditor::Highlighter::Php);
    QTest::newRow("vb") << QStringLiteral("VB函数库") << int(CodeEditor::Highlighter::VB);
    QTest::newRow("vc") << QStringLiteral("VC++函数库") << int(CodeEditor::Highlighter::Cpp);
    QTest::newRow("none of them") << QStringLiteral("汇编函数库") << int(CodeEditor::Highlighter::Pascal);
}

void TestFunPage::highlighterFromDisplayName()
{
    QFETCH(QString, kmname);
    QFETCH(int, expected);
    // The highlighter is first set to one other than the expected one, so the comparison proves
    // openPage changed it.
    page->mydem->setHighlighter(CodeEditor::Highlighter::Cpp == CodeEditor::Highlighter(expected)
                                    ? CodeEditor::Highlighter::Pascal
                                    : CodeEditor::Highlighter::Cpp);
    openPage(kmname);
    QCOMPARE(int(page->mydem->highlighter()), expected);
}

void TestFunPage::missingLibrary()
{
    // The catalogue names a library file that was never added.
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=VC函数库\nmdbname=vclib\n"));
    page->gettklist();
    // The entry is still listed; only opening it fails.
    QCOMPARE(page->sy->count(), 1);
    page->sy->setCurrentIndex(0);
    page->syChange();
    // Opening reports the data module's missing-file message for that library and leaves the tree
    // empty.
    QCOMPARE(rec->texts(), QStringList{Tsqdm::missingMessage(QStringLiteral("vclib"))});
    QCOMPARE(page->tv1->topLevelItemCount(), 0);
}

void TestFunPage::missingCatalogue()
{
    // With no catalogue written, the list stays empty and a single hint box asks for a complete
    // installation.
    page->gettklist();
    QCOMPARE(page->sy->count(), 0);
    QCOMPARE(rec->records.size(), 1);
    QCOMPARE(rec->last().caption, QStringLiteral("提示"));
    QVERIFY(rec->last().text.startsWith(QStringLiteral("您当前使用的软件不完全请到官网")));
}

void TestFunPage::damagedLibraryShowsEngineError()
{
    openPage();
    // Overwrites the library with 4096 bytes that are not a database, then drops the connection so
    // the next read reopens the file.
    QFile f(pf->file(QStringLiteral("syslib/funlib.lib")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(4096, 'x'));
    f.close();
    sqdm()->FDConnection1.disconnect();
    // With grouping still 0, rg1Click rebuilds the letter tree from the damaged file.
    page->rg1Click();
    QCOMPARE(rec->records.size(), 1);
    QCOMPARE(rec->last().kind, platform::BoxKind::Error);
    // The error box carries the database engine's own text.
    QVERIFY2(rec->last().text.contains(QStringLiteral("file is encrypted or is not a database")),
             qPrintable(rec->last().text));
    // The function detail panel stays hidden.
    QVERIFY(page->cfshow->isHidden());
    // the page goes on: the tree holds its 27 groups, without counts
    QCOMPARE(roots().size(), 27);
    QCOMPARE(roots().first(), QStringLiteral("A开头"));
}

void TestFunPage::functionClick()
{
    openPage();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Group 19 is T, and its first child is the Twin that comes first in row order.
    page->tv1->setCurrentItem(page->tv1->topLevelItem(19)->child(0)); // the first "Twin"
    page->tv1Click();
    // A tree click copies the name to the clipboard and fills the disabled name box, the
    // description, category, unit and example.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Twin"));
    QCOMPARE(page->Edit3->text(), QStringLiteral("Twin"));
    QVERIFY(!page->Edit3->isEnabled());
    QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("第一个"));
    QCOMPARE(page->cb1->currentText(), kStr);
    QCOMPARE(page->Edit4->text(), QStringLiteral("SysUtils"));
    QCOMPARE(page->mydem->toPlainText(), QStringLiteral("program ex;\nbegin\n  WriteLn(Twin);\nend."));

    // a category with blanks around it still selects its item
    page->tv1->setCurrentItem(page->tv1->topLevelItem(0)->child(1)); // abs2
    page->tv1Click();
    QCOMPARE(page->cb1->currentText(), kMath);
    // Neither click raises a message.
    QVERIFY(rec->records.isEmpty());
}

void TestFunPage::groupClickLeavesClipboard()
{
    openPage();
    // A function is clicked first so the detail boxes hold something, then its group node.
    page->tv1->setCurrentItem(page->tv1->topLevelItem(2)->child(0));
    page->tv1Click();
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    page->tv1->setCurrentItem(page->tv1->topLevelItem(2));
    page->tv1Click();
    // A group click leaves the clipboard alone and clears the last function's details.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(page->Edit3->text().isEmpty());
    QVERIFY(page->Memo1->toPlainText().isEmpty());
    QVERIFY(page->mydem->toPlainText().isEmpty());
}

void TestFunPage::undecodableRowsAndExamples()
{
    openPage();
    Tsqdm m;
    QVERIFY(m.openconnxe(QStringLiteral("funlib")));
    // Adds a row whose stored name cannot be deciphered; the page must skip it.
    m.FDQuery1.exec(QStringLiteral("insert into xefun(funname,lb,example) values(?,?,?)"),
                    {QStringLiteral("NOT-HEX!"), kStr, QByteArray("garbage")});
    // Adds a second row whose name is stored through Tmylib::myDecrypt with mode 1, the form the
    // page reads back, with example bytes that cannot be read.
    m.FDQuery1.exec(QStringLiteral("insert into xefun(funname,lb,fundem,example) values(?,?,?,?)"),
                    {Tmylib::myDecrypt(QStringLiteral("Broken"), 1), kStr, QStringLiteral("坏例子"),
                     QByteArray("\x78\x9c\x01\x02")});
    m.FDConnection1.disconnect();
    page->rg1Click();
    // The readable new row joins the B group.
    QCOMPARE(roots().at(1), QStringLiteral("B开头(共1个)"));
    QCOMPARE(roots().at(26), QStringLiteral("其它开头(共3个)")); // the undecipherable row is skipped
    page->tv1->setCurrentItem(page->tv1->topLevelItem(1)->child(0));
    page->tv1Click();
    // Its description shows, while the unreadable example leaves the example editor empty.
    QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("坏例子"));
    QVERIFY(page->mydem->toPlainText().isEmpty());
}

void TestFunPage::nameSearch_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("message");
    // Name search matches a substring, ignores case and trims the keyword. The result list follows
    // row order.
    QTest::newRow("ab anywhere, any case") << QStringLiteral("ab") << QStringList{QStringLiteral("GetTab"), QStringLiteral("ABS"), QStringLiteral("abs2")} << QString();
    QTest::newRow("blanks trimmed") << QStringLiteral("  twin ") << QStringList{QStringLiteral("Twin"), QStringLiteral("Twin")} << QString();
    QTest::newRow("two chinese") << QStringLiteral("中文") << QStringList{QStringLiteral("中文名")} << QString();
    // Fewer than two characters after trimming, even a single Chinese character, gets the
    // too-short message instead of a search.
    QTest::newRow("one chinese") << QStringLiteral("中") << QStringList() << QStringLiteral("最少要输入两个字符查询才有意义");
    QTest::newRow("one blank-padded") << QStringLiteral(" a ") << QStringList() << QStringLiteral("最少要输入两个字符查询才有意义");
    // Blanks alone count as no keyword.
    QTest::newRow("empty") << QStringLiteral("   ") << QStringList() << QStringLiteral("请输入要查找的关键词");
    QTest::newRow("none") << QStringLiteral("zz") << QStringList() << QStringLiteral("没有找到任何类似函数");
    // A single quote is searched as text, giving no match and the ordinary not-found message, not
    // an error.
    QTest::newRow("quote") << QStringLiteral("a'b") << QStringList() << QStringLiteral("没有找到任何类似函数");
}

void TestFunPage::nameSearch()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    QFETCH(QString, message);
    openPage();
    page->Edit1->setText(keyword);
    // SpeedButton1Click runs the name search on Edit1.
    page->SpeedButton1Click();
    QCOMPARE(items(page->lb1), found);
    QCOMPARE(rec->texts(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestFunPage::enterDoesWhatTheButtonDoes()
{
    openPage();
    page->Edit1->setText(QStringLiteral("ab"));
    // Return in a search box runs that box's search: the name search for Edit1, the description
    // search for Edit2 and the exact look-up for fe1.
    QTest::keyClick(page->Edit1, Qt::Key_Return);
    QCOMPARE(items(page->lb1).size(), 3);
    page->Edit2->setText(QStringLiteral("绝对值"));
    QTest::keyClick(page->Edit2, Qt::Key_Enter);
    QCOMPARE(items(page->lb2), (QStringList{QStringLiteral("ABS"), QStringLiteral("abs2")}));
    page->fe1->setText(QStringLiteral("copy"));
    QTest::keyClick(page->fe1, Qt::Key_Return);
    QCOMPARE(page->Edit3->text(), QStringLiteral("Copy"));
    // a list click shows the function without touching the clipboard
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    page->lb2->setCurrentRow(1);
    // lb2Click shows the function in the chosen row.
    page->lb2Click();
    QCOMPARE(page->Edit3->text(), QStringLiteral("abs2"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

void TestFunPage::descriptionSearch_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("plain") << QStringLiteral("开头") << QStringList{QStringLiteral("_Under"), QStringLiteral("9Lives"), QStringLiteral("中文名")};
    // Descriptions are matched as LIKE patterns. 0% matches any description containing 0, which
    // here is only GetTab's 100%.
    QTest::newRow("percent is a wildcard") << QStringLiteral("0%") << QStringList{QStringLiteral("GetTab")};
    // 值_ needs one more character after 值. 绝对值_2 has one, while ABS's 绝对值 ends there.
    QTest::newRow("underscore is a wildcard") << QStringLiteral("值_") << QStringList{QStringLiteral("abs2")};
    QTest::newRow("single quote") << QStringLiteral("it's") << QStringList();
    // Quotes and SQL text are matched literally and find nothing, raising only the not-found
    // message.
    QTest::newRow("double quote") << QStringLiteral("\"x\" or 1=1 --") << QStringList();
}

void TestFunPage::descriptionSearch()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    openPage();
    page->Edit2->setText(keyword);
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), found);
    // An empty result always comes with the not-found message, and a non-empty one with no
    // message.
    QCOMPARE(rec->texts(), found.isEmpty() ? QStringList{QStringLiteral("没有找到任何类似函数")} : QStringList());
}

void TestFunPage::exactSearch()
{
    openPage();
    // The exact look-up trims the name and ignores case.
    page->fe1->setText(QStringLiteral("  getTAB "));
    page->SpeedButton6Click();
    QTreeWidgetItem *cur = page->tv1->currentItem();
    QVERIFY(cur);
    QCOMPARE(cur->text(0), QStringLiteral("GetTab"));
    // The found node is made current and its group expanded, and its name is copied to the
    // clipboard as a click would.
    QVERIFY(cur->parent()->isExpanded());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("GetTab"));
    QCOMPARE(page->Edit3->text(), QStringLiteral("GetTab"));

    page->fe1->setText(QStringLiteral("nothing"));
    page->SpeedButton6Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("找不到该函数资料")});

    // a lookup by a name that differs in case finds nothing
    rec->clear();
    // readfunsql compares names case-sensitively, so gettab does not match GetTab.
    page->readfunsql(QStringLiteral("xefun"), QStringLiteral("gettab"));
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("找不到该函数名")});
}

void TestFunPage::choiceDuringWaitWins_data()
{
    QTest::addColumn<bool>("library");
    QTest::addColumn<bool>("grouping");
    QTest::newRow("another library") << true << false;
    QTest::newRow("category grouping") << false << true;
    QTest::newRow("library, then grouping") << true << true;
}

void TestFunPage::choiceDuringWaitWins()
{
    QFETCH(bool, library);
    QFETCH(bool, grouping);
    const LibContent one = ::library();
    LibContent two;
    two.categories = QStringList{QStringLiteral("其它")};
    two.functions << fun(QStringLiteral("OnlyInTwo"), two.categories.first(), QStringLiteral("第二个库"));
    pf->addLibrary(QStringLiteral("lib2"), two);
    pf->addLibrary(QStringLiteral("funlib"), one);
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=VC函数库\nmdbname=lib2\n"));
    page->gettklist();
    page->sy->setCurrentIndex(0);
    // The first tree build waits 300 ms, and the timer fires 100 ms in, inside that wait.
    page->treeWaitMs = 300;
    // the user chooses while the first build waits
    QTimer::singleShot(100, page, [&] {
        if (library) {
            page->sy->setCurrentIndex(1);
            page->syChange();
        }
        if (grouping) {
            page->rg1->setItemIndex(1);
            page->rg1Click();
        }
    });
    // Starts the build for library 0 that the timer interrupts.
    page->syChange();
    // The later choice wins: the selected library, the main state's connection name and the
    // grouping all end as the timer left them.
    QCOMPARE(page->sy->currentIndex(), library ? 1 : 0);
    QCOMPARE(state->pubconn, library ? QStringLiteral("lib2") : QStringLiteral("funlib"));
    QCOMPARE(page->rg1->itemIndex(), grouping ? 1 : 0);
    const QStringList r = roots();
    // With category grouping, the first root is the chosen library's first category; otherwise the
    // tree holds the 27 letter groups.
    if (grouping)
        QCOMPARE(r.first(), library ? QStringLiteral("其它") : kStr);
    else
        QCOMPARE(r.size(), 27);
    // With no wait, a name search shows which library the page really queries, since OnlyInTwo
    // exists only in lib2.
    page->treeWaitMs = 0;
    page->Edit1->setText(QStringLiteral("OnlyInTwo"));
    page->SpeedButton1Click();
    QCOMPARE(items(page->lb1), library ? QStringList{QStringLiteral("OnlyInTwo")} : QStringList());
}

void TestFunPage::nullCategoryJoinsNoCategory()
{
    openPage();
    Tsqdm m;
    QVERIFY(m.openconnxe(QStringLiteral("funlib")));
    // Adds a blank category title and a function whose category is NULL.
    m.FDQuery1.exec(QStringLiteral("insert into xelb(title) values(' ')"));
    m.FDQuery1.exec(QStringLiteral("insert into xefun(funname,lb) values(?,NULL)"),
                    {Tmylib::myDecrypt(QStringLiteral("NoCategory"), 1)});
    m.FDConnection1.disconnect();
    page->rg1->setItemIndex(1);
    page->rg1Click();
    // The blank title shows as an empty label, and the NULL-category function is listed under no
    // root.
    QCOMPARE(roots().last(), QString());
    QCOMPARE(children(roots().size() - 1), QStringList());
}

void TestFunPage::keyboardBrowsing()
{
    openPage();
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    QTreeWidgetItem *a = page->tv1->topLevelItem(0);
    // The A group is expanded and made current, so Down moves to its first function.
    a->setExpanded(true);
    page->tv1->setCurrentItem(a);
    // Moving the current item by keyboard shows that function as a click does, but leaves the
    // clipboard alone.
    QTest::keyClick(page->tv1, Qt::Key_Down);
    QCOMPARE(page->tv1->currentItem()->text(0), QStringLiteral("ABS"));
    QCOMPARE(page->Edit3->text(), QStringLiteral("ABS"));
    QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("绝对值"));
    QTest::keyClick(page->tv1, Qt::Key_Down);
    QCOMPARE(page->Edit3->text(), QStringLiteral("abs2"));
    // Enter shows the current function again after it was cleared
    page->Memo1->clear();
    // Return shows the current function again.
    QTest::keyClick(page->tv1, Qt::Key_Return);
    QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("绝对值_2"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(rec->records.isEmpty());

    // labels are never edited in place: no trigger opens an editor on a name
    QTreeWidgetItem *abs = a->child(0);
    page->tv1->setCurrentItem(abs);
    // Items carry no editable flag and the view has no edit triggers, so F2 opens no editor.
    QVERIFY(!(abs->flags() & Qt::ItemIsEditable));
    QCOMPARE(page->tv1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QTest::keyClick(page->tv1, Qt::Key_F2);
    QVERIFY(!page->tv1->isPersistentEditorOpen(abs));
    QVERIFY(!page->tv1->viewport()->findChild<QLineEdit *>());
}

void TestFunPage::resultListsByKeyboard_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("keyword");
    QTest::newRow("name search") << 1 << QStringLiteral("ab");
    QTest::newRow("description search") << 2 << QStringLiteral("绝对值");
}

// Up/Down and Enter in a result list show the function as a click does, clipboard untouched.
void TestFunPage::resultListsByKeyboard()
{
    QFETCH(int, tab);
    QFETCH(QString, keyword);
    openPage();
    // Shown so that key clicks reach the list and focus works.
    page->show();
    // fpc tab 1 holds the name search and tab 2 the description search.
    page->fpc->setCurrentIndex(tab);
    QLineEdit *edit = tab == 1 ? page->Edit1 : page->Edit2;
    QListWidget *list = tab == 1 ? static_cast<QListWidget *>(page->lb1) : page->lb2;
    edit->setText(keyword);
    QTest::keyClick(edit, Qt::Key_Return);
    // Both keywords find at least two functions, so Down can move twice.
    QVERIFY(list->count() >= 2);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // The list has no current row yet, so the first Down lands on row 0.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(page->Edit3->text(), list->item(0)->text());
    const QString first = page->Memo1->toPlainText();
    QVERIFY(!first.isEmpty());
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(page->Edit3->text(), list->item(1)->text());
    // The two functions have different descriptions, so the text must change.
    QVERIFY(page->Memo1->toPlainText() != first);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(page->Edit3->text(), list->item(0)->text());
    // Enter shows the current one again
    page->Memo1->clear();
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(page->Memo1->toPlainText(), first);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(rec->records.isEmpty());
}

// Tab leaves the description; the example keeps Tab for indenting and is left with Ctrl+Tab;
// switching the search tabs puts the cursor in the tab's search box.
void TestFunPage::tabKeysAndSearchTabs()
{
    openPage();
    page->show();
    // Focus checks need the window to be active.
    QApplication::setActiveWindow(page);
    QVERIFY(QTest::qWaitForWindowActive(page));
    page->Memo1->setFocus();
    // Tab in the description box moves focus on and inserts nothing.
    QTest::keyClick(page->Memo1, Qt::Key_Tab);
    QVERIFY(!page->Memo1->hasFocus());
    QVERIFY(!page->Memo1->toPlainText().contains(QLatin1Char('\t')));
    page->mydem->setPlainText(QStringLiteral("begin"));
    page->mydem->setFocus();
    // With the cursor at the start, an inserted tab lands before begin.
    page->mydem->moveCursor(QTextCursor::Start);
    QTest::keyClick(page->mydem, Qt::Key_Tab);
    QVERIFY(page->mydem->hasFocus());
    QCOMPARE(page->mydem->toPlainText(), QStringLiteral("\tbegin"));
    // Ctrl+Tab leaves the example without changing its text or switching PageControl2's tab.
    QTest::keyClick(page->mydem, Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY(!page->mydem->hasFocus());
    QCOMPARE(page->mydem->toPlainText(), QStringLiteral("\tbegin"));
    QCOMPARE(page->PageControl2->currentIndex(), 0);

    // The search box for each fpc tab index: exact look-up, name search, description search.
    QLineEdit *const boxes[] = {page->fe1, page->Edit1, page->Edit2};
    // The order 1, 2, 0 makes every step a change from the tab before it.
    for (int tab : {1, 2, 0}) {
        page->fpc->tabBar()->setCurrentIndex(tab);
        QCOMPARE(QApplication::focusWidget(), boxes[tab]);
    }
}

void TestFunPage::leftTabsStayWhole()
{
    // the main window's font
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    page->setFont(f);
    openPage();
    page->show();
    // Narrows the left pane to 214 pixels.
    page->splitter->setSizes({214, 700});
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QTabBar *bar = page->fpc->tabBar();
    // Tabs must fit whole: no scroll buttons, no elided captions, and a left panel no wider than
    // the splitter gave it.
    QVERIFY(!bar->usesScrollButtons());
    QCOMPARE(bar->elideMode(), Qt::ElideNone);
    QVERIFY2(page->leftPanel->width() <= 214, QByteArray::number(page->leftPanel->width()).constData());
    // every caption fits its tab
    for (int i = 0; i < bar->count(); ++i)
        QVERIFY2(bar->tabRect(i).width() >= bar->fontMetrics().horizontalAdvance(bar->tabText(i)),
                 qPrintable(bar->tabText(i)));
    // The last tab ends inside the bar.
    QVERIFY(bar->tabRect(bar->count() - 1).right() <= bar->width());
}

// A library answered from its name index lists the functions in row order all the same: the
// index holds them in the order of their enciphered names, which differs here.
void TestFunPage::indexedLibraryKeepsRowOrder()
{
    LibContent c;
    c.categories = QStringList{kStr, kMath};
    QStringList rowOrder, strs, maths;
    // Builds thirty functions, Fn00 to Fn29. Every third one, starting with Fn00, goes to maths
    // and the rest to strings: 10 and 20.
    for (int i = 0; i < 30; ++i) {
        // Width 2 with '0' fill, so 7 gives Fn07.
        const QString name = QStringLiteral("Fn%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString &cat = i % 3 ? kStr : kMath;
        c.functions << fun(name, cat, QStringLiteral("说明"));
        rowOrder << name;
        (i % 3 ? strs : maths) << name;
    }
    // Stored with indexes.
    pf->addLibrary(QStringLiteral("funlib"), c, false, true);
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi\nmdbname=funlib\n"));

    // the engine's own order for a bare read of the names is not the row order
    QStringList engineOrder;
    QVERIFY(sqdm()->openconnxe(QStringLiteral("funlib")));
    Query &q = sqdm()->FDQuery1;
    q.open(QStringLiteral("select funname from xefun"));
    // Reads the names back in the engine's order and deciphers them with mode 0.
    for (q.first(); !q.eof(); q.next())
        engineOrder << Tmylib::myDecrypt(q.at(0).toString(), 0);
    q.close();
    // All 30 come back, in an order unlike the rows'; without this difference the test would prove
    // nothing.
    QCOMPARE(QSet<QString>(engineOrder.begin(), engineOrder.end()).size(), 30);
    QVERIFY(engineOrder != rowOrder);

    page->gettklist();
    page->sy->setCurrentIndex(0);
    page->syChange();
    // Index 5 is F. Its children, the category lists and both searches all follow row order.
    QCOMPARE(roots().at(5), QStringLiteral("F开头(共30个)"));
    QCOMPARE(children(5), rowOrder);
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QCOMPARE(children(0), strs);
    QCOMPARE(children(1), maths);
    page->Edit1->setText(QStringLiteral("fn"));
    page->SpeedButton1Click();
    QCOMPARE(items(page->lb1), rowOrder);
    page->Edit2->setText(QStringLiteral("说明"));
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), rowOrder);
    QVERIFY(rec->records.isEmpty());
}

void TestFunPage::replacedLibraryIsReadAfresh_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("indexed");
    QTest::newRow("deleted, another renamed into place") << true << false;
    QTest::newRow("overwritten in place") << false << false;
    QTest::newRow("indexed, deleted, another renamed into place") << true << true;
    QTest::newRow("indexed, overwritten in place") << false << true;
}

// Names read from a library are never shown once another file has taken its place.
void TestFunPage::replacedLibraryIsReadAfresh()
{
    QFETCH(bool, renamed);
    QFETCH(bool, indexed);
    // The new file is made first: from the first read on, the program writes nothing, so only
    // the file's identity tells the files apart.
    LibContent c;
    c.categories = QStringList{kMath};
    QStringList fresh;
    for (int i = 0; i < 40; ++i) { // more pages than the first file: another size
        fresh << QStringLiteral("Zeta%1").arg(i);
        c.functions << fun(fresh.last(), kMath, QStringLiteral("新的"));
    }
    const QString other = pf->file(QStringLiteral("other.lib"));
    // The replacement uses the same storage layout as the library, indexed or not.
    LibFile::create(other, c, false, indexed);

    openPage(QStringLiteral("Delphi函数库"), false, indexed);
    // Searching first makes the page read the old file's names.
    page->Edit1->setText(QStringLiteral("ab"));
    page->SpeedButton1Click();
    QCOMPARE(items(page->lb1).size(), 3);
    page->Edit2->setText(QStringLiteral("开头"));
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2).size(), 3);
    const QString lib = pf->file(QStringLiteral("syslib/funlib.lib"));
    const FileIdentity before = fileIdentity(lib);
    // Either a new file takes the old name, or the old file is rewritten with the new bytes; both
    // change the identity.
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

    page->SpeedButton1Click();
    // None of the new names contains ab, so any hit would come from the old file.
    QCOMPARE(items(page->lb1), QStringList());
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("没有找到任何类似函数")});
    page->SpeedButton2Click();
    // The old descriptions are gone too, and the new keyword finds all forty in row order.
    QCOMPARE(items(page->lb2), QStringList());
    page->Edit2->setText(QStringLiteral("新的"));
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), fresh);
    page->rg1->setItemIndex(0);
    page->rg1Click();
    // The A group is empty, and the Z group at index 25 holds the new names.
    QCOMPARE(roots().at(0), QStringLiteral("A开头(共0个)"));
    QCOMPARE(children(25), fresh);
    page->rg1->setItemIndex(1);
    page->rg1Click();
    // The new file has only its one category.
    QCOMPARE(roots(), QStringList{kMath});
    QCOMPARE(children(0), fresh);
}

// What the program writes to a library (the function editor writes through the same storage)
// shows at once, even when the file keeps its size and its time.
void TestFunPage::writtenLibraryShowsChangesAtOnce()
{
    openPage(QStringLiteral("Delphi函数库"), false, true);
    // Group 2 is C and holds Copy alone before anything is written.
    QCOMPARE(children(2), QStringList{QStringLiteral("Copy")});
    page->Edit2->setText(QStringLiteral("新增"));
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), QStringList());
    rec->records.clear();

    // a new function, written through a connection of its own
    const QString lib = pf->file(QStringLiteral("syslib/funlib.lib"));
    {
        // A separate connection in its own block, released at the block's end before the page
        // reads.
        Connection conn;
        conn.setFile(lib, Settings::libraryPassword(), true);
        Query w(&conn);
        w.exec(QStringLiteral("insert into xefun(funname,useunit,lb,fundem) values(?,?,?,?)"),
               {Tmylib::myDecrypt(QStringLiteral("Added"), 1), QStringLiteral("System"), kStr, QStringLiteral("新增")});
    }
    page->rg1Click();
    QCOMPARE(roots().at(0), QStringLiteral("A开头(共3个)"));
    // The new row follows the existing ones in row order.
    QCOMPARE(children(0), (QStringList{QStringLiteral("ABS"), QStringLiteral("abs2"), QStringLiteral("Added")}));
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QCOMPARE(children(0).last(), QStringLiteral("Added"));
    page->SpeedButton2Click();
    // The 新增 search that found nothing before now finds the new row.
    QCOMPARE(items(page->lb2), QStringList{QStringLiteral("Added")});
    page->Edit2->setText(QStringLiteral("子串"));
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), QStringList{QStringLiteral("Copy")});

    // a name changed in place through the module's own query, the file's size and time put back
    const FileIdentity before = fileIdentity(lib);
    // Renames Copy to Cope through the page's own data module query.
    sqdm()->FDQuery1.exec(QStringLiteral("update xefun set funname=? where funname=?"),
                          {Tmylib::myDecrypt(QStringLiteral("Cope"), 1), Tmylib::myDecrypt(QStringLiteral("Copy"), 1)});
    struct timespec t[2];
    // Access and change time are both set to the old change time, split into seconds and
    // nanoseconds: 5000000007 ns gives 5 s and 7 ns.
    t[0].tv_sec = t[1].tv_sec = before.mtimeNs / 1000000000;
    t[0].tv_nsec = t[1].tv_nsec = before.mtimeNs % 1000000000;
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(lib).constData(), t, 0), 0);
    // The file's identity shows no change, yet both searches below must show the new name.
    QCOMPARE(fileIdentity(lib), before);
    page->Edit1->setText(QStringLiteral("cop"));
    page->SpeedButton1Click();
    QCOMPARE(items(page->lb1), QStringList{QStringLiteral("Cope")});
    page->SpeedButton2Click();
    QCOMPARE(items(page->lb2), QStringList{QStringLiteral("Cope")});
    QVERIFY(rec->records.isEmpty());
}

void TestFunPage::showFunctionPicksFirstNode_data()
{
    QTest::addColumn<int>("grouping");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("root");
    // Each name goes to its letter group: a lower-case initial joins its capital, and digit and
    // Chinese initials go to the others.
    QTest::newRow("letter") << 0 << "Copy" << "C开头";
    QTest::newRow("lower-case initial") << 0 << "abs2" << "A开头";
    QTest::newRow("other initial") << 0 << "中文名" << "其它开头";
    QTest::newRow("digit initial") << 0 << "9Lives" << "其它开头";
    QTest::newRow("name listed twice") << 0 << "Twin" << "T开头";
    // Spaced is stored with a tab and a blank before it, yet is found under S.
    QTest::newRow("written with blanks first") << 0 << "Spaced" << "S开头";
    QTest::newRow("category tree") << 1 << "Twin" << kStr;
}

// The function's node is made current: the first node in tree order with its label.
void TestFunPage::showFunctionPicksFirstNode()
{
    QFETCH(int, grouping);
    QFETCH(QString, name);
    QFETCH(QString, root);
    LibContent c = library();
    // Added last, with leading whitespace.
    c.functions << fun(QStringLiteral("\t Spaced"), kMath, QStringLiteral("空白开头"));
    pf->addLibrary(QStringLiteral("funlib"), c);
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    page->gettklist();
    page->sy->setCurrentIndex(0);
    page->syChange();
    if (grouping != 0) {
        page->rg1->setItemIndex(grouping);
        page->rg1Click();
    }
    // showFunction takes the library's mdbname and the function's name.
    page->showFunction(QStringLiteral("funlib"), name);
    QTreeWidgetItem *current = page->tv1->currentItem();
    QVERIFY(current);
    QCOMPARE(current->text(0), name);
    QVERIFY(current->parent());
    // Group labels carry a count, so only their start is compared.
    QCOMPARE(current->parent()->text(0).left(root.size()), root);
    if (name == QLatin1String("Twin")) // the first of the two: its description says so
        QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("第一个"));
    QCOMPARE(page->Edit3->text(), name);
    QVERIFY(rec->records.isEmpty());
}

void TestFunPage::detailFirstShowsBeforeTheTree_data()
{
    QTest::addColumn<bool>("detailFirst");
    QTest::newRow("started by a look-up") << true;
    QTest::newRow("any other showing") << false;
}

// Asked for, the details are read before the tree's wait; the tree still fills and reveals the
// function. Otherwise the details wait for the tree as before.
void TestFunPage::detailFirstShowsBeforeTheTree()
{
    QFETCH(bool, detailFirst);
    pf->addLibrary(QStringLiteral("funlib"), library());
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    page->treeWaitMs = 200;
    QString nameDuringWait;
    int namesDuringWait = -1;
    // Fires at the first event loop turn, during the tree's 200 ms wait, and records the name box
    // and how many function nodes exist then.
    QTimer::singleShot(0, page, [&] {
        nameDuringWait = page->Edit3->text();
        namesDuringWait = 0;
        for (int r = 0; r < page->tv1->topLevelItemCount(); ++r)
            namesDuringWait += page->tv1->topLevelItem(r)->childCount();
    });
    // No gettklist or syChange here: showFunction alone opens funlib and fills the tree.
    page->showFunction(QStringLiteral("funlib"), QStringLiteral("Copy"), detailFirst);
    // The tree had no function nodes yet when the timer fired. With detailFirst, the name box
    // already showed Copy.
    QCOMPARE(namesDuringWait, 0);
    QCOMPARE(nameDuringWait, detailFirst ? QStringLiteral("Copy") : QString());
    QTreeWidgetItem *current = page->tv1->currentItem();
    QVERIFY(current);
    // Either way the tree ends filled, with Copy current and its details shown.
    QCOMPARE(current->text(0), QStringLiteral("Copy"));
    QCOMPARE(page->Edit3->text(), QStringLiteral("Copy"));
    QVERIFY(!page->Memo1->toPlainText().isEmpty());
    QVERIFY(rec->records.isEmpty());
}

QTEST_MAIN(TestFunPage)
#include "tst_funpage.moc"
