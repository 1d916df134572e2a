/*
 * Qt Test cases for Tmypubtree, the window that maintains the category table named in treename and
 * shows it in tv1 under topcaption. init seeds 开发[字符串[细节]] plus 散项 under the top node, and each
 * test calls open() itself, so it can damage the table or file first. ToolButton1, 2 and 4 open
 * pages 0, 1 and 2 for a new main category, a sub-category and a rename; shownPage reports -1 when
 * none is shown. ToolButton3 deletes after a question, and the last test opens the window modally
 * from TCodePage.
 */
#include "codefixture.h"
#include "codelib/codepage.h"
#include "codelib/tmypubtree.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

class TestMypubtree : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void missingTableIsCreated();
    void tableThatCannotBeMade();
    void addMainCategory();
    void addSubCategory_data();
    void addSubCategory();
    void rename_data();
    void rename();
    void renameKeepsQuotes();
    void remove_data();
    void remove();
    void listAllNameIsNoSelection();
    void openedFromThePage();

private:
    // Sets topcaption and treename before initree reads them, and shows the window so real clicks
    // reach tv1.
    void open();
    void select(const QString &caption);
    QString titleOf(int id);

    CodeFolder *cf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    Tmypubtree *w = nullptr;
    int mainCat = 0, sub = 0, subsub = 0, top = 0;
};

void TestMypubtree::init()
{
    cf = new CodeFolder;
    rec = new platform::MessageRecorder;
    createDataModules();
    // 开发[字符串[细节]], and 散项 under the top node.
    mainCat = cf->category(QStringLiteral("开发"), -1);
    sub = cf->category(QStringLiteral("字符串"), mainCat);
    subsub = cf->category(QStringLiteral("细节"), sub);
    // A pid of 0 files 散项 under the top node; with it the table holds four rows.
    top = cf->category(QStringLiteral("散项"), 0);
}

void TestMypubtree::cleanup()
{
    // w is null for a test that never opened the window; it is reset so the next test starts
    // without one.
    delete w;
    w = nullptr;
    destroyDataModules();
    delete rec;
    delete cf;
}

void TestMypubtree::open()
{
    w = new Tmypubtree;
    w->topcaption = QStringLiteral("我的代码库");
    w->treename = QStringLiteral("mytree");
    w->show();
    w->initree();
}

void TestMypubtree::select(const QString &caption)
{
    treetest::click(w->tv1, treetest::find(w->tv1, caption));
}

QString TestMypubtree::titleOf(int id)
{
    // Parameterised, so titles holding quotes are read back as stored.
    return cf->value(QStringLiteral("select mtitle from mytree where id=?"), {id}).toString();
}

void TestMypubtree::missingTableIsCreated()
{
    // The window creates a missing table: the tree shows only the top node and no message appears.
    cf->q.exec(QStringLiteral("drop table mytree"));
    open();
    QCOMPARE(treetest::shape(w->tv1), QStringLiteral("我的代码库"));
    QVERIFY(rec->records.isEmpty());
    QVERIFY(w->checktable(QStringLiteral("mytree")));
    QCOMPARE(w->shownPage(), -1);
    // The new table takes categories like the shipped one.
    w->ToolButton1->click();
    QCOMPARE(w->shownPage(), 0);
    w->Edit1->setText(QStringLiteral("新主类"));
    w->SpeedButton1->click();
    QCOMPARE(treetest::shape(w->tv1), QStringLiteral("我的代码库,新主类"));
    // The new table's columns concatenate to id 1, subtitle and dahao "nil", pid -1 and level 0.
    QCOMPARE(cf->value(QStringLiteral("select id||subtitle||dahao||pid||lev from mytree")).toString(),
             QStringLiteral("1nilnil-10"));
}

void TestMypubtree::tableThatCannotBeMade()
{
    // Without the database file the table cannot be made. One error box is shown and the tree
    // stays empty, without even the top node.
    QFile::remove(cf->file(QStringLiteral("syslib/userlib.lib")));
    open();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("数据库出错,请联系开发商解决")});
    QCOMPARE(w->tv1->topLevelItemCount(), 0);
}

void TestMypubtree::addMainCategory()
{
    open();
    w->ToolButton1->click();
    // A name of only blanks is refused.
    w->Edit1->setText(QStringLiteral("  \t"));
    w->SpeedButton1->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("尚未输入类别名")});
    // A name that is already there may be used again.
    rec->clear();
    // Enter in the field adds, once
    w->Edit1->setText(QStringLiteral(" 开发 "));
    QTest::keyClick(w->Edit1, Qt::Key_Return);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕了")});
    QCOMPARE(rec->last().parent, w);
    // The name is trimmed and a second 开发 is added beside the first; the message box belongs to w
    // and the page closes.
    QCOMPARE(treetest::shape(w->tv1), QStringLiteral("我的代码库[散项],开发[字符串[细节]],开发"));
    QCOMPARE(w->shownPage(), -1);
}

void TestMypubtree::addSubCategory_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("message");  // of "新增子类"; empty: the page opens
    QTest::addColumn<QString>("shape");
    // A sub-category under the top node or a main category gets level 1, and one under a level-1
    // node gets level 2. A level-2 parent is refused, as is having no selection.
    QTest::newRow("under the top node") << QStringLiteral("我的代码库") << QString()
                                        << QStringLiteral("我的代码库[散项,新类],开发[字符串[细节]]");
    QTest::newRow("under a main category") << QStringLiteral("开发") << QString()
                                           << QStringLiteral("我的代码库[散项],开发[字符串[细节],新类]");
    QTest::newRow("under level 1") << QStringLiteral("字符串") << QString()
                                   << QStringLiteral("我的代码库[散项],开发[字符串[细节,新类]]");
    QTest::newRow("under level 2") << QStringLiteral("细节")
                                   << QStringLiteral("不能在此类下面继续添加子类了，最多只能有一层的子类")
                                   << QStringLiteral("我的代码库[散项],开发[字符串[细节]]");
    QTest::newRow("nothing selected") << QString() << QStringLiteral("尚未选择任何主类进行添加子类")
                                      << QStringLiteral("我的代码库[散项],开发[字符串[细节]]");
}

void TestMypubtree::addSubCategory()
{
    QFETCH(QString, parent);
    QFETCH(QString, message);
    QFETCH(QString, shape);
    open();
    if (!parent.isEmpty())
        select(parent);
    w->ToolButton2->click();
    if (!message.isEmpty()) {
        QCOMPARE(rec->texts(), QStringList{message});
        QCOMPARE(w->shownPage(), -1);
        // The add button refuses the same parent on its own.
        rec->clear();
        w->Edit2->setText(QStringLiteral("新类"));
        w->SpeedButton2->click();
        // SpeedButton2 checks the parent again itself and shows exactly one message.
        QCOMPARE(rec->texts().size(), 1);
    } else {
        QCOMPARE(w->shownPage(), 1);
        // Label2 shows the caption of the chosen parent.
        QCOMPARE(w->Label2->text(), parent);
        w->SpeedButton2->click();
        QCOMPARE(rec->texts(), QStringList{QStringLiteral("请输入要增加的子类名")});
        rec->clear();
        // Enter in the sub-category field acts as its button
        w->Edit2->setText(QStringLiteral("新类"));
        QTest::keyClick(w->Edit2, Qt::Key_Return);
        QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕了")});
        QCOMPARE(rec->last().parent, w);
        const int depth = parent == QStringLiteral("我的代码库") || parent == QStringLiteral("开发") ? 1 : 2;
        QCOMPARE(cf->value(QStringLiteral("select lev from mytree where mtitle='新类'")).toInt(), depth);
    }
    QCOMPARE(treetest::shape(w->tv1), shape);
}

void TestMypubtree::rename_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("message");
    // Renaming is refused with no selection and for the top node and main categories; only
    // sub-categories open page 2.
    QTest::newRow("nothing selected") << QString() << QStringLiteral("尚未选择任何要修改的类别名");
    QTest::newRow("top node") << QStringLiteral("我的代码库") << QStringLiteral("根类别名不能修改");
    QTest::newRow("main category") << QStringLiteral("开发") << QStringLiteral("根类别名不能修改");
    QTest::newRow("sub-category") << QStringLiteral("字符串") << QString();
}

void TestMypubtree::rename()
{
    QFETCH(QString, node);
    QFETCH(QString, message);
    open();
    if (!node.isEmpty())
        select(node);
    w->ToolButton4->click();
    if (!message.isEmpty()) {
        QCOMPARE(rec->texts(), QStringList{message});
        QCOMPARE(w->shownPage(), -1);
        // A refused rename leaves the main category's title unchanged.
        QCOMPARE(titleOf(mainCat), QStringLiteral("开发"));
        return;
    }
    QCOMPARE(w->shownPage(), 2);
    // The rename field starts with the current caption.
    QCOMPARE(w->Edit3->text(), node);
    w->Edit3->setText(QStringLiteral("文本"));
    // The recorder declines by default, so only the question appears and the title is unchanged.
    w->SpeedButton3->click(); // answered No
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("确定要修改吗?")});
    QCOMPARE(rec->last().caption, QStringLiteral("修改确认"));
    QCOMPARE(titleOf(sub), node);
    rec->clear();
    rec->answerNext(true);
    w->SpeedButton3->click();
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("确定要修改吗?"), QStringLiteral("修改完毕")}));
    QCOMPARE(titleOf(sub), QStringLiteral("文本"));
    // After the rename the tree is rebuilt with the new caption.
    QCOMPARE(treetest::shape(w->tv1), QStringLiteral("我的代码库[散项],开发[文本[细节]]"));
}

void TestMypubtree::renameKeepsQuotes()
{
    open();
    select(QStringLiteral("细节"));
    w->ToolButton4->click();
    // Quotes and SQL text are stored literally in 细节 alone: its parent keeps its title and mydoc
    // can still be queried.
    w->Edit3->setText(QStringLiteral("say \"hi\" '; drop table mydoc; --"));
    rec->answerNext(true);
    w->SpeedButton3->click();
    QCOMPARE(titleOf(subsub), QStringLiteral("say \"hi\" '; drop table mydoc; --"));
    QCOMPARE(titleOf(sub), QStringLiteral("字符串"));
    QVERIFY(cf->value(QStringLiteral("select count(*) from mydoc")).isValid());
}

void TestMypubtree::remove_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("message");
    // The top node counts as having children because 散项 sits under it.
    QTest::newRow("nothing selected") << QString() << QStringLiteral("尚未选择任何主类要删除的类别哦");
    QTest::newRow("has children") << QStringLiteral("字符串") << QStringLiteral("该节点下面还有子节点不能删除哦");
    QTest::newRow("top node") << QStringLiteral("我的代码库") << QStringLiteral("该节点下面还有子节点不能删除哦");
    QTest::newRow("leaf") << QStringLiteral("细节") << QString();
}

void TestMypubtree::remove()
{
    QFETCH(QString, node);
    QFETCH(QString, message);
    open();
    // The article under 细节 shows that deleting its category leaves articles in place.
    cf->article(QStringLiteral("留下的文章"), subsub);
    if (!node.isEmpty())
        select(node);
    w->ToolButton3->click();
    if (!message.isEmpty()) {
        QCOMPARE(rec->texts(), QStringList{message});
        QCOMPARE(cf->value(QStringLiteral("select count(*) from mytree")).toInt(), 4);
        return;
    }
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("确定要删除当前选定的节点吗?")});
    QCOMPARE(rec->last().caption, QStringLiteral("删除确认"));
    // The first click is declined, so all four rows remain.
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mytree")).toInt(), 4);
    rec->clear();
    rec->answerNext(true);
    w->ToolButton3->click();
    QCOMPARE(rec->texts().last(), QStringLiteral("删除完毕"));
    QCOMPARE(treetest::shape(w->tv1), QStringLiteral("我的代码库[散项],开发[字符串]"));
    // Its articles stay.
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mydoc")).toInt(), 1);

    // The top node without children is still not deleted.
    select(QStringLiteral("散项"));
    rec->answerNext(true);
    w->ToolButton3->click();
    rec->clear();
    select(QStringLiteral("我的代码库"));
    w->ToolButton3->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("根目录不能删除哦")});
}

void TestMypubtree::listAllNameIsNoSelection()
{
    // A category whose title equals the list-all caption counts as no selection for add, rename
    // and delete alike.
    cf->category(QStringLiteral("列出全部"), sub);
    open();
    select(QStringLiteral("列出全部"));
    w->ToolButton2->click();
    w->ToolButton4->click();
    w->ToolButton3->click();
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("尚未选择任何主类进行添加子类"),
                                        QStringLiteral("尚未选择任何要修改的类别名"),
                                        QStringLiteral("尚未选择任何主类要删除的类别哦")}));
}

void TestMypubtree::openedFromThePage()
{
    MainState state;
    TCodePage page(&state);
    page.initree();
    QCOMPARE(treetest::shape(page.rv1), QStringLiteral("我的代码库[散项],开发[字符串[细节]]"));
    // Add a main category in the window; the page's tree follows when it closes.
    QTimer::singleShot(0, [] {
        auto *dlg = qobject_cast<Tmypubtree *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("类目维护"));
        dlg->ToolButton1->click();
        dlg->Edit1->setText(QStringLiteral("新主类"));
        dlg->SpeedButton1->click();
        dlg->close();
    });
    // When the modal window returns, the page rebuilds its tree, so 新主类 appears there.
    emit page.Label9->clicked();
    QCOMPARE(treetest::shape(page.rv1), QStringLiteral("我的代码库[散项],开发[字符串[细节]],新主类"));
}

QTEST_MAIN(TestMypubtree)
#include "tst_mypubtree.moc"
