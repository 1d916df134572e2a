/*
 * Drives the detail page's add, change, delete and category commands through their buttons, as the
 * user would. Each result is checked twice: in the page's own tree, lists and boxes, and in the
 * library file as dumped by the separate library tool. Each test builds a fresh program folder,
 * message recorder, data modules and page in init and tears them down in cleanup. openPage loads
 * the sample library before any command is used. Modal windows are scripted with onModal, which
 * must be armed before the click that opens them.
 */
#include "edittestkit.h"
#include "editing/tmyadd.h"
#include "editing/tsetlb.h"
#include "fixture.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "widgets/browsetree.h"
#include "storage/datamodules.h"
#include "storage/editrecord.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using edittest::onModal;

namespace {
// Two category titles of the sample library: kStr is the first entry and holds GetTab; kMath is
// the entry at index 1 of the category boxes.
const QString kStr = QStringLiteral("字符串处理");
const QString kMath = QStringLiteral("数学运算");
} // namespace

// The commands of the detail page that open the editing windows, driven as the user does, and
// the library read back afterwards by the page and by the library tool.
class TestEditCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nothingChosen();
    void addFromPage();
    void changeFromPage();
    void deleteFromPage_data();
    void deleteFromPage();
    void categoriesFromPage();

private:
    void openPage();
    void clickFunction(const QString &name);
    QStringList children(const QString &rootPrefix) const;
    // Every function name `lexorin-lib dump` lists, with its category.
    QStringList dumped() const;

    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    MainState *state = nullptr;
    TFunPage *page = nullptr;
};

// The data modules are created before the main state and page that use them, and cleanup deletes
// everything in the reverse order.
void TestEditCommands::init()
{
    pf = new ProgramFolder;
    rec = new platform::MessageRecorder;
    createDataModules();
    state = new MainState;
    page = new TFunPage(state);
    page->treeWaitMs = 0;
    page->resize(1000, 700);
    page->show();
}

void TestEditCommands::cleanup()
{
    delete page;
    delete state;
    destroyDataModules();
    delete rec;
    delete pf;
}

// Registers the sample library as funlib and lists it in the catalogue under the title the windows
// later show. It then chooses that first entry so the page loads it.
void TestEditCommands::openPage()
{
    pf->addLibrary(QStringLiteral("funlib"), sampleLibrary());
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"));
    page->gettklist();
    page->sy->setCurrentIndex(0);
    page->syChange();
}

// Roots are matched by prefix because letter roots carry a count after the letter, as in
// "N开头(共1个)". The children of every matching root are gathered in tree order.
QStringList TestEditCommands::children(const QString &rootPrefix) const
{
    QStringList r;
    for (int i = 0; i < page->tv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *root = page->tv1->topLevelItem(i);
        if (!root->text(0).startsWith(rootPrefix))
            continue;
        for (int c = 0; c < root->childCount(); ++c)
            r << root->child(c)->text(0);
    }
    return r;
}

// Looks the function up by name as the search box does, and records a failure unless the page then
// shows it as current.
void TestEditCommands::clickFunction(const QString &name)
{
    page->fe1->setText(name);
    page->SpeedButton6Click();
    QCOMPARE(page->Edit3->text(), name);
}

// The tool's path comes from the LEXORIN_LIB environment variable and it reads the library file
// itself, so this checks what reached disk, not what the page holds.
QStringList TestEditCommands::dumped() const
{
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("LEXORIN_LIB")),
            {QStringLiteral("dump"), Tsqdm::libraryPath(QStringLiteral("funlib"))});
    // A timeout or nonzero exit yields a single marker line, so a failed run shows up in a
    // comparison's output rather than as an empty list.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {QStringLiteral("<lexorin-lib failed>")};
    QStringList r;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        // The tool writes one JSON object per line; each becomes name|category|description, the
        // form the tests compare against.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        r << o.value(QStringLiteral("name")).toString() + QLatin1Char('|') + o.value(QStringLiteral("category")).toString()
                 + QLatin1Char('|') + o.value(QStringLiteral("description")).toString();
    }
    return r;
}

void TestEditCommands::nothingChosen()
{
    // no library chosen yet
    page->Label5Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("请先在左侧中选择函数库类型一下吧")});
    rec->clear();
    openPage();
    // Change and delete with no function shown each give the same notice. Even with a yes queued
    // for delete, no confirmation is recorded and no window stays open.
    QTest::mouseClick(page->SpeedButton3, Qt::LeftButton);
    rec->answerNext(true);
    QTest::mouseClick(page->SpeedButton4, Qt::LeftButton);
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("您还没有选定任何函数哦"), QStringLiteral("您还没有选定任何函数哦")}));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestEditCommands::addFromPage()
{
    openPage();
    // Taken before the add so the new function can be checked as the only change.
    const QStringList before = dumped();
    // Opening and reading the library must not count as an edit; only the save below does.
    QVERIFY(editrecord::editedFiles().isEmpty());
    bool opened = false;
    // The single-shot timer fires once the add window's modal loop is running, so the script finds
    // it as the active modal widget.
    onModal<Tmyadd>(
        [](Tmyadd *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("新增函数"));
            QCOMPARE(w->statusPanel2->text(), QStringLiteral("Delphi函数库"));
            QCOMPARE(w->cb1->count(), 2);
            QCOMPARE(w->pubconn, QStringLiteral("funlib"));
            w->Edit3->setText(QStringLiteral("NewFun"));
            w->cb1->setCurrentIndex(1);
            w->Edit4->setText(QStringLiteral("Math"));
            w->Memo1->setPlainText(QStringLiteral("新增的函数说明"));
            w->Memo2->setPlainText(QStringLiteral("// 例子\nNewFun(1);"));
            QTest::mouseClick(w->ToolButton2, Qt::LeftButton);
            QTest::mouseClick(w->ToolButton3, Qt::LeftButton);
        },
        &opened);
    QTest::mouseClick(page->SpeedButton5, Qt::LeftButton);
    QVERIFY(opened);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕，请关闭窗口吧!")});

    // the tree is rebuilt with the new function, and the searches find it
    QVERIFY(page->tv1->topLevelItem(13)->text(0).startsWith(QStringLiteral("N开头(共1个)")));
    QCOMPARE(children(QStringLiteral("N开头")), QStringList{QStringLiteral("NewFun")});
    // wfu lies inside NewFun, not at its start, yet the name search finds it.
    page->Edit1->setText(QStringLiteral("wfu"));
    page->SpeedButton1Click();
    QCOMPARE(page->lb1->count(), 1);
    page->Edit2->setText(QStringLiteral("新增的"));
    page->SpeedButton2Click();
    QCOMPARE(page->lb2->count(), 1);
    page->lb2->setCurrentRow(0);
    page->lb2Click();
    QCOMPARE(page->Edit4->text(), QStringLiteral("Math"));
    QCOMPARE(page->cb1->currentText(), kMath);
    // Item 1 of rg1 regroups the tree by category, where NewFun must appear under kMath.
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QVERIFY(children(kMath).contains(QStringLiteral("NewFun")));
    // The tool lists the new function last, with every earlier row unchanged.
    QCOMPARE(dumped(), before + QStringList{QStringLiteral("NewFun|数学运算|新增的函数说明")});
    // the library is recorded as the user's own work; reading it is not
    QCOMPARE(editrecord::editedFiles(), QStringList{QStringLiteral("syslib/funlib.lib")});
    QVERIFY(editrecord::wasEdited(Tsqdm::libraryPath(QStringLiteral("funlib"))));
}

void TestEditCommands::changeFromPage()
{
    openPage();
    clickFunction(QStringLiteral("GetTab"));
    bool opened = false;
    onModal<Tmyadd>(
        [](Tmyadd *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("修改函数"));
            // The change window opens with whatdo 2 and the name locked, so only category and
            // texts can change.
            QCOMPARE(w->whatdo, 2);
            QCOMPARE(w->Edit3->text(), QStringLiteral("GetTab"));
            QVERIFY(!w->Edit3->isEnabled());
            QCOMPARE(w->cb1->currentText(), kStr);
            w->cb1->setCurrentIndex(1);
            w->Memo1->setPlainText(QStringLiteral("改过的说明"));
            QTest::mouseClick(w->ToolButton2, Qt::LeftButton); // closes the window
        },
        &opened);
    // The same button that gave the notice in nothingChosen now opens the change window on the
    // function chosen above.
    QTest::mouseClick(page->SpeedButton3, Qt::LeftButton);
    QVERIFY(opened);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改完毕")});
    // the changed function is shown again, selected in the rebuilt tree
    QCOMPARE(page->Edit3->text(), QStringLiteral("GetTab"));
    QCOMPARE(page->Memo1->toPlainText(), QStringLiteral("改过的说明"));
    QCOMPARE(page->cb1->currentText(), kMath);
    QVERIFY(page->tv1->currentItem());
    QCOMPARE(page->tv1->currentItem()->text(0), QStringLiteral("GetTab"));
    // The dump confirms the new category and description reached the file, not just the page.
    QVERIFY(dumped().contains(QStringLiteral("GetTab|数学运算|改过的说明")));

    // in the category tree the function has moved with its category
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QVERIFY(!children(kStr).contains(QStringLiteral("GetTab")));
    QVERIFY(children(kMath).contains(QStringLiteral("GetTab")));
}

void TestEditCommands::deleteFromPage_data()
{
    // Confirmed must remove ABS; declined must leave the page and the file as they were.
    QTest::addColumn<bool>("yes");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
}

void TestEditCommands::deleteFromPage()
{
    QFETCH(bool, yes);
    openPage();
    const QStringList before = dumped();
    clickFunction(QStringLiteral("ABS"));
    // The answer is queued before the click because the confirmation is answered by the recorder,
    // not by a visible box.
    rec->answerNext(yes);
    QTest::mouseClick(page->SpeedButton4, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("您确定要删除当前选定的函数吗?")});
    QCOMPARE(rec->last().caption, QStringLiteral("删除确认"));
    if (!yes) {
        QCOMPARE(page->Edit3->text(), QStringLiteral("ABS"));
        QCOMPARE(dumped(), before);
        return;
    }
    QVERIFY(page->Edit3->text().isEmpty());
    QVERIFY(page->Memo1->toPlainText().isEmpty());
    // Of the A functions only abs2 is left, so that root keeps one child.
    QCOMPARE(children(QStringLiteral("A开头")), QStringList{QStringLiteral("abs2")});
    QStringList expected = before;
    // removeOne drops the single ABS line; every other function must still be dumped in the same
    // order.
    expected.removeOne(QStringLiteral("ABS|数学运算|绝对值"));
    QCOMPARE(dumped(), expected);
    // A search for abs still finds one match after ABS is gone.
    page->Edit1->setText(QStringLiteral("abs"));
    page->SpeedButton1Click();
    QCOMPARE(page->lb1->count(), 1);
}

void TestEditCommands::categoriesFromPage()
{
    openPage();
    bool opened = false;
    onModal<Tsetlb>(
        [](Tsetlb *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("函数库类别维护-Delphi函数库"));
            // Row 0 is kStr's category, with its three functions counted in column 2 and its title
            // in column 1.
            QCOMPARE(w->ag1->item(0, 2)->text(), QStringLiteral("3"));
            // Clicking the title cell selects that row, so the rename below applies to it.
            QTest::mouseClick(w->ag1->viewport(), Qt::LeftButton, {},
                              w->ag1->visualItemRect(w->ag1->item(0, 1)).center());
            w->Edit2->setText(QStringLiteral("文本处理"));
            QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
            QCOMPARE(w->ag1->item(0, 1)->text(), QStringLiteral("文本处理"));
            // The count stays 3: renaming a category keeps its functions filed under it.
            QCOMPARE(w->ag1->item(0, 2)->text(), QStringLiteral("3"));
        },
        &opened);
    // Label5 opens the category window once a library is chosen; before that it only gave a
    // notice.
    QTest::mouseClick(page->Label5, Qt::LeftButton);
    QVERIFY(opened);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改完毕")});
    // the page has re-read the library: the category box and the category tree carry the new title
    QCOMPARE(page->cb1->itemText(0), QStringLiteral("文本处理"));
    page->rg1->setItemIndex(1);
    page->rg1Click();
    QCOMPARE(page->tv1->topLevelItem(0)->text(0), QStringLiteral("文本处理"));
    // All three former kStr functions follow the renamed category, in this order.
    QCOMPARE(children(QStringLiteral("文本处理")),
             (QStringList{QStringLiteral("Copy"), QStringLiteral("GetTab"), QStringLiteral("_Under")}));
    QVERIFY(dumped().contains(QStringLiteral("Copy|文本处理|取子串")));
}

QTEST_MAIN(TestEditCommands)
#include "tst_editcommands.moc"
