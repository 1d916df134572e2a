/*
 * Qt Test cases drive the code-library page through its own widgets. Each test seeds categories
 * and articles with CodeFolder's direct SQL, then clicks tree nodes, buttons and keys, and checks
 * the table ag1, the labels and the stored rows. A platform::MessageRecorder collects each message
 * box the page shows in rec->records. answerNext and chooseNext set what the next question
 * returns. init builds the folder, recorder, data modules, MainState and page in that order, and
 * cleanup removes them in reverse, so every test starts from fresh data.
 */
#include "codefixture.h"
#include "codelib/codepage.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "util/body.h"
#include "widgets/mainstate.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using platform::Answer;

namespace {
// Returns n copies of s; an n of zero or less gives an empty list. It is used to expect the same
// message once per control that was tried.
QStringList repeated(const QString &s, int n)
{
    QStringList r;
    for (int i = 0; i < n; ++i)
        r << s;
    return r;
}
// The message each paging control and the page box show when there is no paged list to move
// through, both for an empty category and in whole-category mode.
const QString kNoPaging =
    QStringLiteral("当前状态不可用，您执行的可能是列出所有数据或没有找到任何数据，无法进行分页查看");
}

class TestCodePage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tree_data();
    void tree();
    void pages_data();
    void pages();
    void pagingStaysInRange();
    void emptyCategoryAndWholeCategory();
    void topNodeAndMainCategoryListNothing();
    void titleSearch_data();
    void titleSearch();
    void listAllShowsDates();
    void newArticle();
    void newArticleNeedsTitleAndSubCategory_data();
    void newArticleNeedsTitleAndSubCategory();
    void bodiesAsStored_data();
    void bodiesAsStored();
    void changeArticle();
    void openNothingOrMissing();
    void deleteArticle();
    void leavingAsksFirst_data();
    void leavingAsksFirst();

private:
    // Categories: 开发 (main) with sub-categories 字符串 and 文件.
    void categories();
    // Reads column c of ag1 from top to bottom, with an empty string for a cell that has no item.
    // An empty result therefore still shows up as one blank entry when the table keeps a single
    // empty row.
    QStringList column(int c) const;
    // treetest::click needs a shown tree, and init shows the page before any test runs.
    void clickNode(const QString &caption) { treetest::click(page->rv1, treetest::find(page->rv1, caption)); }
    // Sets the page-number box and presses Enter, which is how a typed page number takes effect.
    void typePage(const QString &text);

    CodeFolder *cf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    MainState *state = nullptr;
    TCodePage *page = nullptr;
    // Ids from categories(); they stay 0 in tests that never call it.
    int mainCat = 0, strCat = 0, fileCat = 0;
};

void TestCodePage::init()
{
    cf = new CodeFolder;
    rec = new platform::MessageRecorder;
    createDataModules();
    state = new MainState;
    page = new TCodePage(state);
    // Shown at a fixed size so the real mouse clicks of treetest::click and QTest land on visible
    // items.
    page->resize(1000, 700);
    page->show();
}

void TestCodePage::cleanup()
{
    // Torn down in the reverse order of init.
    delete page;
    delete state;
    destroyDataModules();
    delete rec;
    delete cf;
}

void TestCodePage::categories()
{
    // A pid of -1 makes a main category; both sub-categories take mainCat as their pid.
    mainCat = cf->category(QStringLiteral("开发"), -1);
    strCat = cf->category(QStringLiteral("字符串"), mainCat);
    fileCat = cf->category(QStringLiteral("文件"), mainCat);
    // Rebuilds the tree so the rows just inserted through SQL appear in rv1.
    page->initree();
}

QStringList TestCodePage::column(int c) const
{
    QStringList r;
    for (int i = 0; i < page->ag1->rowCount(); ++i) {
        const QTableWidgetItem *it = page->ag1->item(i, c);
        r << (it ? it->text() : QString());
    }
    return r;
}

void TestCodePage::typePage(const QString &text)
{
    page->edtPageNO->setText(text);
    QTest::keyClick(page->edtPageNO, Qt::Key_Return);
}

void TestCodePage::tree_data()
{
    // Ids are handed out from 1 in list order, so a pid of 1 refers to the first row. A pid of 0
    // files the row under the top node 我的代码库, and -1 makes it a main category.
    QTest::addColumn<QString>("rows"); // title:pid, ids follow the order
    QTest::addColumn<QString>("shape");
    QTest::newRow("empty table") << QString() << QStringLiteral("我的代码库");
    // A=1 and B=2 are main categories, a1=3 goes under A, x=4 under the top node, a11=5 under a1
    // and b1=6 under B. The result is 我的代码库[x],A[a1[a11]],B[b1].
    QTest::newRow("main, sub, under the top node, level 2")
        << QStringLiteral("A:-1,B:-1,a1:1,x:0,a11:3,b1:2")
        << QStringLiteral("我的代码库[x],A[a1[a11]],B[b1]");
    // Two main categories share a title and the third row hangs under id 1 only, so the tree keeps
    // nodes apart by id, not by caption.
    QTest::newRow("shared names") << QStringLiteral("同名:-1,同名:-1,同名:1")
                                  << QStringLiteral("我的代码库,同名[同名],同名");
    // A pid loop in a damaged table is shown once instead of recursing without end.
    QTest::newRow("pid loop") << QStringLiteral("A:-1,B:3,C:2") << QStringLiteral("我的代码库,A");
    // B (id 2) names itself as parent and is left out. C still reaches A through pid 1.
    QTest::newRow("self parent") << QStringLiteral("A:-1,B:2,C:1") << QStringLiteral("我的代码库,A[C]");
}

void TestCodePage::tree()
{
    QFETCH(QString, rows);
    QFETCH(QString, shape);
    // Section 0 is the title and section 1 the pid; an empty rows string adds nothing because of
    // SkipEmptyParts.
    for (const QString &r : rows.split(QLatin1Char(','), Qt::SkipEmptyParts))
        cf->category(r.section(QLatin1Char(':'), 0, 0), r.section(QLatin1Char(':'), 1).toInt());
    page->initree();
    QCOMPARE(treetest::shape(page->rv1), shape);
    // Building the tree, even from a damaged table, shows no message box.
    QVERIFY(rec->records.isEmpty());
}

void TestCodePage::pages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("pageBox"); // typed into the page box, then Enter; empty: page 1
    QTest::addColumn<int>("firstRank");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("tipText");
    // The rows show 25 articles per page. 26 articles give 2 pages, the second holding only rank
    // 26. 60 give pages of 25, 25 and 10, so page 3 starts at rank 51.
    QTest::newRow("25, one page") << 25 << QString() << 1 << 25 << QStringLiteral("共有 1 页");
    QTest::newRow("26, page 1") << 26 << QString() << 1 << 25 << QStringLiteral("共有 2 页");
    QTest::newRow("26, page 2 holds the last") << 26 << QStringLiteral("2") << 26 << 1 << QStringLiteral("共有 2 页");
    QTest::newRow("60, page 2") << 60 << QStringLiteral("2") << 26 << 25 << QStringLiteral("共有 3 页");
    QTest::newRow("60, page 3") << 60 << QStringLiteral("3") << 51 << 10 << QStringLiteral("共有 3 页");
    // A page past the end lands on the last page and page 0 lands on page 1; both show the same
    // rows as those pages.
    QTest::newRow("60, past the end") << 60 << QStringLiteral("99") << 51 << 10 << QStringLiteral("共有 3 页");
    QTest::newRow("60, page 0") << 60 << QStringLiteral("0") << 1 << 25 << QStringLiteral("共有 3 页");
    QTest::newRow("99, page 3 of 4") << 99 << QStringLiteral("3") << 51 << 25 << QStringLiteral("共有 4 页");
}

void TestCodePage::pages()
{
    QFETCH(int, count);
    QFETCH(QString, pageBox);
    QFETCH(int, firstRank);
    QFETCH(int, rows);
    QFETCH(QString, tipText);
    categories();
    // Articles of the category alternate with others, so ranks and ids differ.
    QStringList ids;
    // Each article of 字符串 is followed by one of 文件, so ids run 1,3,5… and rank r of the category
    // is ids[r-1].
    for (int i = 1; i <= count; ++i) {
        ids << QString::number(cf->article(QStringLiteral("文章%1").arg(i), strCat));
        cf->article(QStringLiteral("其他%1").arg(i), fileCat);
    }
    clickNode(QStringLiteral("字符串"));
    // The count covers only the clicked category, not the 2×count rows in the table.
    QCOMPARE(page->Label12->text(), QStringLiteral("共有记录数：%1").arg(count));
    QCOMPARE(page->tip->text(), tipText);
    if (!pageBox.isEmpty())
        typePage(pageBox);
    // Column 3 holds article ids. For 60 articles on page 3 that is ids.mid(50, 10), ranks 51 to
    // 60.
    QCOMPARE(column(3), ids.mid(firstRank - 1, rows));
    QStringList numbers;
    for (int i = 1; i <= rows; ++i)
        numbers << QString::number(i);
    // Column 0 numbers restart at 1 on every page rather than showing the rank.
    QCOMPARE(column(0), numbers);
    QCOMPARE(column(1).first(), QStringLiteral("文章%1").arg(firstRank));
    // The box shows the page actually used, so a clamped request such as 99 is shown as
    // MainState's PageNo.
    QCOMPARE(page->edtPageNO->text(), QString::number(state->PageNo));
    QVERIFY(rec->records.isEmpty());
}

void TestCodePage::pagingStaysInRange()
{
    categories();
    // No other articles are made, so ids equal ranks and column 3 shows the first rank of each
    // page directly.
    for (int i = 1; i <= 60; ++i)
        cf->article(QStringLiteral("文章%1").arg(i), strCat);
    clickNode(QStringLiteral("字符串"));
    // Prior on page 1 stays on page 1 and shows no message.
    page->btnPrior->click();
    QCOMPARE(page->edtPageNO->text(), QStringLiteral("1"));
    QCOMPARE(column(3).first(), QStringLiteral("1"));
    page->btnLast->click();
    // Next on the last page stays on page 3.
    page->btnNext->click();
    QCOMPARE(page->edtPageNO->text(), QStringLiteral("3"));
    QCOMPARE(column(3).first(), QStringLiteral("51"));
    page->btnPrior->click();
    QCOMPARE(column(3).first(), QStringLiteral("26"));
    page->btnFirst->click();
    QCOMPARE(column(3).first(), QStringLiteral("1"));
    QVERIFY(rec->records.isEmpty());
    // A box that holds no number is reported and the page stays.
    typePage(QStringLiteral("x2"));
    QCOMPARE(rec->records.size(), 1);
    QCOMPARE(rec->last().kind, platform::BoxKind::Error);
    QCOMPARE(state->PageNo, 1);
    QCOMPARE(column(3).first(), QStringLiteral("1"));
}

void TestCodePage::emptyCategoryAndWholeCategory()
{
    categories();
    // All 30 articles go to 文件, so 字符串 lists nothing.
    for (int i = 1; i <= 30; ++i)
        cf->article(QStringLiteral("文章%1").arg(i), fileCat);
    clickNode(QStringLiteral("字符串"));
    QCOMPARE(page->Label12->text(), QStringLiteral("共有记录数：0"));
    QCOMPARE(page->tip->text(), QStringLiteral("共有 0 页"));
    // The empty list still holds one row with no items.
    QCOMPARE(column(3), QStringList{QString()});
    const QList<QPushButton *> buttons{page->btnFirst, page->btnPrior, page->btnNext, page->btnLast};
    // Four buttons plus the typed page give five paging messages.
    for (QPushButton *b : buttons)
        b->click();
    typePage(QStringLiteral("1"));
    QCOMPARE(rec->texts(), repeated(kNoPaging, 5));

    // Whole-category mode: the bar's paging part goes, one unpaged list, paging unavailable.
    rec->clear();
    // CheckBox1 turns on whole-category mode and hides the panel pnl.
    page->CheckBox1->click();
    QVERIFY(page->pnl->isHidden());
    clickNode(QStringLiteral("文件"));
    // All 30 articles are listed in one table although they are more than one page of 25;
    // numbering runs to 30.
    QCOMPARE(column(3).size(), 30);
    QCOMPARE(column(0).last(), QStringLiteral("30"));
    for (QPushButton *b : buttons)
        b->click();
    QCOMPARE(rec->texts(), repeated(kNoPaging, 4));
    // A second click leaves the mode and shows pnl again.
    page->CheckBox1->click();
    QVERIFY(!page->pnl->isHidden());
}

void TestCodePage::topNodeAndMainCategoryListNothing()
{
    categories();
    // An article filed directly under a main category.
    cf->article(QStringLiteral("在主类下"), mainCat);
    cf->article(QStringLiteral("字符串一"), strCat);
    clickNode(QStringLiteral("字符串"));
    const QStringList before = column(1);
    QCOMPARE(before, QStringList{QStringLiteral("字符串一")});
    // Clicking the main category and then the top node lists nothing new: the rows and nowkey stay
    // those of 字符串.
    clickNode(QStringLiteral("开发"));
    clickNode(QStringLiteral("我的代码库"));
    QCOMPARE(column(1), before);
    QCOMPARE(state->nowkey, QString::number(strCat));
}

void TestCodePage::titleSearch_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("messages");
    // The keyword is trimmed first. Only blanks asks for a keyword, and " 字 " trims to one
    // character, which is refused as too short.
    QTest::newRow("blank") << QStringLiteral("   ") << QStringList() << QStringList{QStringLiteral("请输入要查找的关键词")};
    QTest::newRow("one character") << QStringLiteral(" 字 ") << QStringList()
                                   << QStringList{QStringLiteral("最少要输入两个字符查询才有意义")};
    // The apostrophe is matched as text, so only "What it's for" is found and "Whats its" is not.
    QTest::newRow("quote taken literally") << QStringLiteral("it's") << QStringList{QStringLiteral("What it's for")}
                                           << QStringList();
    QTest::newRow("double quote") << QStringLiteral("\"x\"") << QStringList{QStringLiteral("say \"x\"")}
                                  << QStringList();
    // Matching ignores case and spans categories: one hit is in 字符串 and the other in 文件.
    QTest::newRow("any case, across categories")
        << QStringLiteral("STRING") << QStringList{QStringLiteral("string 处理"), QStringLiteral("StringList")}
        << QStringList();
    QTest::newRow("nothing") << QStringLiteral("无此标题") << QStringList()
                             << QStringList{QStringLiteral("没有找到任何类似内容")};
}

void TestCodePage::titleSearch()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    QFETCH(QStringList, messages);
    categories();
    for (const char *t : {"What it's for", "Whats its", "say \"x\"", "string 处理"})
        cf->article(QString::fromUtf8(t), strCat);
    cf->article(QStringLiteral("StringList"), fileCat);
    // Enter in the search box searches.
    page->Edit9->setText(keyword);
    QTest::keyClick(page->Edit9, Qt::Key_Return);
    // A successful search shows no message; messages is empty in those rows.
    QCOMPARE(rec->texts(), messages);
    if (!found.isEmpty()) {
        QStringList titles = column(1);
        // Both lists are sorted, so the order of hits is not part of the check.
        titles.sort();
        found.sort();
        QCOMPARE(titles, found);
        // A search that finds rows leaves Panel16 hidden.
        QVERIFY(page->Panel16->isHidden());
    }
}

void TestCodePage::listAllShowsDates()
{
    categories();
    // The three articles give a full timestamp, a text that is no date, and a date without a time.
    // The last one is filed under 999, which matches no category.
    cf->article(QStringLiteral("甲"), strCat, QString(), QStringLiteral("2026-03-04 05:06:07"));
    cf->article(QStringLiteral("乙"), fileCat, QString(), QStringLiteral("不是日期"));
    cf->article(QStringLiteral("丙"), 999, QString(), QStringLiteral("2026-12-31"));
    // SpeedButton18 lists the whole library, including articles whose category is not in the tree.
    page->SpeedButton18->click();
    QCOMPARE(column(1), (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}));
    // The non-date shows as blank, and a date alone gains a time of 00:00:00.
    QCOMPARE(column(2), (QStringList{QStringLiteral("2026-03-04 05:06:07"), QString(), QStringLiteral("2026-12-31 00:00:00")}));
    QCOMPARE(column(0), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

void TestCodePage::newArticle()
{
    categories();
    cf->article(QStringLiteral("已有"), fileCat);
    clickNode(QStringLiteral("文件"));
    // SpeedButton16 opens tab 1 for a new article with sb19 as the save button.
    page->SpeedButton16->click();
    QCOMPARE(page->wpc2->currentIndex(), 1);
    QCOMPARE(page->wpc2->tabText(1), QStringLiteral("新建文章"));
    QCOMPARE(page->sb19->text(), QStringLiteral("保存当前文章"));
    // The padded title is trimmed when saved.
    page->Edit10->setText(QStringLiteral("  新文章  "));
    page->rd1->setPlainText(QStringLiteral("第一行\n第二行"));
    // Taken a second early, and 366 drops its milliseconds, because the stored time holds whole
    // seconds only.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    page->sb19->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加成功")});
    QCOMPARE(page->wpc2->currentIndex(), 0);
    // After saving, the editor tab is hidden and the list tab is shown again.
    QVERIFY(!page->wpc2->isTabVisible(1));
    // The list shows the category the article went to, the date of the save included.
    QCOMPARE(column(1), (QStringList{QStringLiteral("已有"), QStringLiteral("新文章")}));
    const QDateTime saved = QDateTime::fromString(column(2).last(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(saved >= before.addMSecs(-before.time().msec()) && saved <= QDateTime::currentDateTime());
    // lb holds the selected category's id.
    QCOMPARE(cf->value(QStringLiteral("select lb from mydoc where title='新文章'")).toString(), QString::number(fileCat));
}

void TestCodePage::newArticleNeedsTitleAndSubCategory_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("message");
    // A title of only blanks counts as none. An empty node means no tree click, and both the top
    // node and a main category are refused with the same message.
    QTest::newRow("no title") << QStringLiteral(" \t") << QStringLiteral("文件") << QStringLiteral("请输入文章标题");
    QTest::newRow("no category") << QStringLiteral("标题") << QString()
                                 << QStringLiteral("请先在左侧分类栏中选择文章所属分类");
    QTest::newRow("top node") << QStringLiteral("标题") << QStringLiteral("我的代码库")
                              << QStringLiteral("请先在左侧分类栏中选择文章所属分类,不能选根目录哦");
    QTest::newRow("main category") << QStringLiteral("标题") << QStringLiteral("开发")
                                   << QStringLiteral("请先在左侧分类栏中选择文章所属分类,不能选根目录哦");
}

void TestCodePage::newArticleNeedsTitleAndSubCategory()
{
    QFETCH(QString, title);
    QFETCH(QString, node);
    QFETCH(QString, message);
    categories();
    if (!node.isEmpty())
        clickNode(node);
    page->SpeedButton16->click();
    page->Edit10->setText(title);
    page->rd1->setPlainText(QStringLiteral("正文"));
    page->sb19->click();
    // Each refusal shows one message, keeps the editor open and writes no row.
    QCOMPARE(rec->texts(), QStringList{message});
    QCOMPARE(page->wpc2->currentIndex(), 1);
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mydoc")).toInt(), 0);
}

void TestCodePage::bodiesAsStored_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // Leading blanks and trailing line breaks are stripped, so a body of only whitespace is stored
    // empty.
    QTest::newRow("blanks and line breaks") << QStringLiteral("  \n\t\n  \n") << QString();
    // Only the leading indent of the whole text goes: "    begin" loses its four spaces while
    // later lines keep theirs, and the two trailing breaks are dropped.
    QTest::newRow("indent and trailing breaks")
        << QStringLiteral("    begin\n      x := 1;\n    end;\n\n") << QStringLiteral("begin\n      x := 1;\n    end;");
    // Characters outside the Basic Multilingual Plane survive the round trip unchanged.
    QTest::newRow("Chinese and beyond the BMP") << QStringLiteral("中文注释：读取文件 𠀋 ✓") << QStringLiteral("中文注释：读取文件 𠀋 ✓");
}

void TestCodePage::bodiesAsStored()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    categories();
    clickNode(QStringLiteral("文件"));
    page->SpeedButton16->click();
    page->Edit10->setText(QStringLiteral("正文测试"));
    page->rd1->setPlainText(typed);
    page->sb19->click();
    // The tm column stores the body packed by lexorin::packBody. The check is byte for byte, and
    // unpackBody gives the text back.
    const QByteArray blob = cf->value(QStringLiteral("select tm from mydoc")).toByteArray();
    QCOMPARE(blob, lexorin::packBody(stored));
    QCOMPARE(lexorin::unpackBody(blob), stored);
    // Opened again, the editor shows what was stored.
    page->sb17->click();
    QCOMPARE(page->rd1->toPlainText(), stored);
    QCOMPARE(page->Edit10->text(), QStringLiteral("正文测试"));
}

void TestCodePage::changeArticle()
{
    categories();
    // The old date lets the check at 458 show that a change stores a new date.
    const int id = cf->article(QStringLiteral("旧标题"), strCat, QStringLiteral("旧正文"), QStringLiteral("2000-01-01 00:00:00"));
    clickNode(QStringLiteral("字符串"));
    // An item view takes a double click as a press, then the double click.
    const QPoint at = page->ag1->visualItemRect(page->ag1->item(0, 1)).center();
    QTest::mousePress(page->ag1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(page->ag1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(page->ag1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(page->wpc2->currentIndex(), 1);
    QCOMPARE(page->wpc2->tabText(1), QStringLiteral("修改文章"));
    QCOMPARE(page->sb19->text(), QStringLiteral("确定修改"));
    // MainState's docid holds the id of the article being edited.
    QCOMPARE(state->docid, id);
    QCOMPARE(page->Edit10->text(), QStringLiteral("旧标题"));
    QCOMPARE(page->rd1->toPlainText(), QStringLiteral("旧正文"));

    // A main category selected keeps the category; saving twice writes twice.
    clickNode(QStringLiteral("开发"));
    page->Edit10->setText(QStringLiteral("新标题"));
    page->sb19->click();
    page->rd1->setPlainText(QStringLiteral("新正文"));
    page->sb19->click();
    QCOMPARE(rec->texts(), repeated(QStringLiteral("修改成功"), 2));
    QCOMPARE(page->wpc2->currentIndex(), 1);
    // The shared query is closed before value() is used again.
    cf->q.open(QStringLiteral("select title,lb,indate,tm from mydoc where id=?"), {id});
    QCOMPARE(cf->q.field(QStringLiteral("title")), QStringLiteral("新标题"));
    QCOMPARE(cf->q.field(QStringLiteral("lb")), QString::number(strCat));
    QVERIFY(cf->q.field(QStringLiteral("indate")).startsWith(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    QCOMPARE(lexorin::unpackBody(cf->q.blob(QStringLiteral("tm"))), QStringLiteral("新正文"));
    cf->q.close();

    // A sub-category selected moves the article there.
    clickNode(QStringLiteral("文件"));
    page->sb19->click();
    QCOMPARE(cf->value(QStringLiteral("select lb from mydoc where id=?"), {id}).toString(), QString::number(fileCat));

    // Gone meanwhile: nothing is written.
    rec->clear();
    // The row is removed behind the page's back. Saving then reports failure and does not insert a
    // new row.
    cf->q.exec(QStringLiteral("delete from mydoc"));
    page->sb19->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改失败")});
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mydoc")).toInt(), 0);
}

void TestCodePage::openNothingOrMissing()
{
    categories();
    // Opening with an empty list shows one message and stays on tab 0.
    page->sb17->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("1没有选定任何资料，不能进行编辑噢")});
    QCOMPARE(page->wpc2->currentIndex(), 0);
    // A double click on an empty list does nothing.
    rec->clear();
    // Called directly, since an empty table has no cell to double-click.
    page->ag1DblClick();
    QVERIFY(rec->records.isEmpty());

    cf->article(QStringLiteral("将被删除"), strCat);
    clickNode(QStringLiteral("字符串"));
    // The row vanishes after being listed. Opening shows that the article cannot be found, yet tab
    // 1 is still shown.
    cf->q.exec(QStringLiteral("delete from mydoc"));
    page->sb17->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("无法找到该文章")});
    QCOMPARE(page->wpc2->currentIndex(), 1);
}

void TestCodePage::deleteArticle()
{
    categories();
    // An empty list: the question first, then the refusal.
    page->SpeedButton15->click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("确定要删除选中行的相关文档吗?")});
    rec->clear();
    rec->answerNext(true);
    page->SpeedButton15->click();
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("确定要删除选中行的相关文档吗?"), QStringLiteral("未选中任何资料，无法删除")}));
    QCOMPARE(rec->records.first().caption, QStringLiteral("信息提示"));

    // 27 articles in 字符串 make two pages; 别的 sits in 文件.
    for (int i = 1; i <= 27; ++i)
        cf->article(QStringLiteral("文章%1").arg(i), strCat);
    cf->article(QStringLiteral("别的"), fileCat);
    clickNode(QStringLiteral("字符串"));
    // Row 1 is 文章2.
    page->ag1->setCurrentCell(1, 1);
    rec->clear();
    page->SpeedButton15->click(); // No
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mydoc")).toInt(), 28);
    rec->answerNext(true);
    page->SpeedButton15->click();
    QCOMPARE(cf->value(QStringLiteral("select count(*) from mydoc where title='文章2'")).toInt(), 0);
    // Listed again as a click on the category would.
    QCOMPARE(page->Label12->text(), QStringLiteral("共有记录数：26"));
    QCOMPARE(column(1).mid(0, 2), (QStringList{QStringLiteral("文章1"), QStringLiteral("文章3")}));

    // After "列出全部文档" the whole library is listed again.
    page->SpeedButton18->click();
    page->ag1->setCurrentCell(26, 1);
    QCOMPARE(page->ag1->item(26, 1)->text(), QStringLiteral("别的"));
    rec->answerNext(true);
    page->SpeedButton15->click();
    QCOMPARE(column(1).size(), 26);
    QVERIFY(!column(1).contains(QStringLiteral("别的")));
}

void TestCodePage::leavingAsksFirst_data()
{
    QTest::addColumn<bool>("change");     // editing an existing article, else a new one
    QTest::addColumn<int>("answer");      // Answer
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("storedTitle");
    // Cancel stays in the editor. No leaves without saving. Yes saves and then leaves. A new
    // article saved on Yes is stored as 改后, while an edited one keeps 原来 unless Yes is chosen.
    QTest::newRow("new, cancel") << false << int(Answer::Cancel) << false << QString();
    QTest::newRow("new, no") << false << int(Answer::No) << true << QString();
    QTest::newRow("new, yes") << false << int(Answer::Yes) << true << QStringLiteral("改后");
    QTest::newRow("change, cancel") << true << int(Answer::Cancel) << false << QStringLiteral("原来");
    QTest::newRow("change, no") << true << int(Answer::No) << true << QStringLiteral("原来");
    QTest::newRow("change, yes") << true << int(Answer::Yes) << true << QStringLiteral("改后");
}

void TestCodePage::leavingAsksFirst()
{
    QFETCH(bool, change);
    QFETCH(int, answer);
    QFETCH(bool, left);
    QFETCH(QString, storedTitle);
    categories();
    if (change)
        cf->article(QStringLiteral("原来"), strCat, QStringLiteral("正文"));
    clickNode(QStringLiteral("字符串"));
    if (change)
        page->sb17->click();
    else
        page->SpeedButton16->click();
    // Nothing typed: leaving asks nothing.
    page->SpeedButton20->click();
    QVERIFY(rec->records.isEmpty());
    QCOMPARE(page->wpc2->currentIndex(), 0);

    if (change)
        page->sb17->click();
    else
        page->SpeedButton16->click();
    page->Edit10->setText(QStringLiteral("改后"));
    // chooseNext sets the three-way answer for the next question.
    rec->chooseNext(Answer(answer));
    page->SpeedButton20->click();
    QCOMPARE(rec->records.first().kind, platform::BoxKind::Question);
    QCOMPARE(page->wpc2->currentIndex(), left ? 0 : 1);
    QCOMPARE(page->Edit10->text(), left ? QString() : QStringLiteral("改后"));
    // With no row stored, value() gives an invalid variant, whose string is empty.
    QCOMPARE(cf->value(QStringLiteral("select title from mydoc")).toString(), storedTitle);
    // canLeave either matches left or asks the question again, which adds a second record.
    QVERIFY(page->canLeave() == left || rec->records.size() == 2);
}

QTEST_MAIN(TestCodePage)
#include "tst_codepage.moc"
