/*
 * Tests the category window Tsetlb against two kinds of library: the installed funlib (mode 1,
 * filled by myinisql) and a pair of user-database tables (mode 2, filled by myini). makeLibrary
 * fills either from content() and records the table names in t. open() copies those names to the
 * form, and snapshot() and countIn() later read the storage directly. Tests click rows of the ag1
 * grid or type into Edit1, Edit2 and Edit3, press the SpeedButtons, and compare the recorder's
 * messages with the grid columns and the stored rows. Mode 1 compares titles exactly and mode 2
 * without regard to case, and several rows check that split.
 */
#include "edittestkit.h"
#include "editing/tsetlb.h"
#include "fixture.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/mylib.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using edittest::countIn;
using edittest::snapshot;

namespace {

const QString kStr = QStringLiteral("字符串处理");
const QString kMath = QStringLiteral("数学运算");
// kEmpty is the only category without functions, so it is the one that can be deleted.
const QString kEmpty = QStringLiteral("空类别");
// kLower is in lower case, so titles differing only in case can be tried against it.
const QString kLower = QStringLiteral("abc");

// Four categories holding 3, 2, 0 and 1 functions.
LibContent content()
{
    LibContent c;
    c.categories = QStringList{kStr, kMath, kEmpty, kLower};
    // Each function gets a description built from its name and a fixed example.
    auto fn = [](const QString &name, const QString &cat) {
        FunRecord r;
        r.name = name;
        r.category = cat;
        r.description = name + QStringLiteral(" 的说明");
        r.example = QStringLiteral("code");
        return r;
    };
    // Copy, Pos and Trim are in kStr, Abs and Sqr in kMath, and lower in kLower, giving counts 3,
    // 2, 0 and 1.
    c.functions << fn(QStringLiteral("Copy"), kStr) << fn(QStringLiteral("Pos"), kStr)
                << fn(QStringLiteral("Trim"), kStr) << fn(QStringLiteral("Abs"), kMath)
                << fn(QStringLiteral("Sqr"), kMath) << fn(QStringLiteral("lower"), kLower);
    return c;
}

} // namespace

class TestTsetlb : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fill_data();
    void fill();
    void libraryWithoutCategories_data();
    void libraryWithoutCategories();
    void chooseRow_data();
    void chooseRow();
    void rename_data();
    void rename();
    void renameRefused_data();
    void renameRefused();
    void renameIsAllOrNothing_data();
    void renameIsAllOrNothing();
    void deleteCategory_data();
    void deleteCategory();
    void addCategory_data();
    void addCategory();
    void missingLibrary();

private:
    // The library of the mode, filled with content(); user libraries use library 2.
    void makeLibrary(int mode);
    // Builds the library unless makeIt is false, which is for tests that prepared it themselves.
    // The form is kept in form for cleanup.
    Tsetlb *open(int mode, bool makeIt = true);
    // Returns the texts of column c, top to bottom, with an empty string for a cell without an
    // item.
    QStringList column(int c) const;
    void clickRow(int row);

    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    Tsetlb *form = nullptr;
    // Holds the tables of the library last made, which are copied into the form and read back by
    // snapshot and countIn.
    FunTables t;
};

void TestTsetlb::init()
{
    // No library is added here, because each test makes the one for its mode.
    pf = new ProgramFolder;
    rec = new platform::MessageRecorder;
    createDataModules();
}

void TestTsetlb::cleanup()
{
    // As with the editor tests, the form is deleted before the data modules.
    delete form;
    form = nullptr;
    destroyDataModules();
    delete rec;
    delete pf;
}

void TestTsetlb::makeLibrary(int mode)
{
    // Reset so fields such as pubconn from a previous call do not carry over.
    t = FunTables();
    if (mode == 1) {
        pf->addLibrary(QStringLiteral("funlib"), content());
        t.kind = FunTables::Installed;
        t.pubconn = QStringLiteral("funlib");
        t.lbname = QStringLiteral("xelb");
        t.libname = QStringLiteral("xefun");
        return;
    }
    // The user database gets rows inserted straight into userlb2 and userfun2, with name, category
    // and description only.
    pf->addUserDb();
    t.kind = FunTables::User;
    t.lbname = QStringLiteral("userlb2");
    t.libname = QStringLiteral("userfun2");
    Connection conn;
    edittest::connectTo(conn, t);
    Query q(&conn);
    const LibContent c = content();
    for (const QString &title : c.categories)
        q.exec(QStringLiteral("insert into userlb2(title) values(?)"), {title});
    for (const FunRecord &f : c.functions)
        q.exec(QStringLiteral("insert into userfun2(funname,lb,fundem) values(?,?,?)"), {f.name, f.category, f.description});
}

Tsetlb *TestTsetlb::open(int mode, bool makeIt)
{
    if (makeIt)
        makeLibrary(mode);
    form = new Tsetlb;
    form->lbname = t.lbname;
    form->libname = t.libname;
    form->pubconn = t.pubconn;
    // sca is what fill expects at the end of the window title.
    form->sca = mode == 1 ? QStringLiteral("Delphi函数库") : QStringLiteral("备用一");
    form->mytype = mode;
    // Mode 1 fills through myinisql and other modes through myini. true marks the first fill and
    // false a refill, and fill shows that a refill keeps the caption.
    if (mode == 1)
        form->myinisql(true);
    else
        form->myini(true);
    form->show();
    return form;
}

QStringList TestTsetlb::column(int c) const
{
    QStringList r;
    for (int row = 0; row < form->ag1->rowCount(); ++row) {
        QTableWidgetItem *it = form->ag1->item(row, c);
        r << (it ? it->text() : QString());
    }
    return r;
}

void TestTsetlb::clickRow(int row)
{
    // Column 1 holds the title. For the blank row of a library without categories there is no
    // item, so the rectangle comes from the model index.
    QTableWidgetItem *it = form->ag1->item(row, 1);
    const QRect cell = it ? form->ag1->visualItemRect(it)
                          : form->ag1->visualRect(form->ag1->model()->index(row, 1));
    // Clicking the viewport at the cell centre goes through the grid's own selection handling, as
    // a user's click would.
    QTest::mouseClick(form->ag1->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestTsetlb::fill_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::newRow("installed library") << 1 << QStringLiteral("函数库类别维护-Delphi函数库");
    QTest::newRow("user library") << 2 << QStringLiteral("函数库类别维护-备用一");
}

void TestTsetlb::fill()
{
    QFETCH(int, mode);
    QFETCH(QString, caption);
    open(mode);
    QCOMPARE(form->windowTitle(), caption);
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QStringList headers;
    for (int c = 0; c < 3; ++c)
        headers << form->ag1->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{QStringLiteral("序号"), QStringLiteral("类别名称"), QStringLiteral("拥有函数数量")}));
    // Column 0 numbers rows from 1, and column 2 counts functions per category, with 0 for kEmpty.
    QCOMPARE(column(0), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(column(1), (QStringList{kStr, kMath, kEmpty, kLower}));
    QCOMPARE(column(2), (QStringList{"3", "2", "0", "1"}));
    QVERIFY(form->Edit1->isEnabled());
    QVERIFY(rec->records.isEmpty());
    // a refill keeps the caption
    form->myinisql(false);
    QCOMPARE(form->windowTitle(), caption);
}

void TestTsetlb::libraryWithoutCategories_data()
{
    fill_data();
}

void TestTsetlb::libraryWithoutCategories()
{
    QFETCH(int, mode);
    makeLibrary(mode);
    {
        Connection conn;
        edittest::connectTo(conn, t);
        // Every category is deleted over a separate connection before the form opens, while the
        // functions stay.
        Query(&conn).exec(QStringLiteral("delete from ") + t.lbname);
    }
    // makeIt false keeps the emptied library instead of making a new one.
    open(mode, false);
    // An empty category list still shows one blank row.
    QCOMPARE(form->ag1->rowCount(), 1);
    QCOMPARE(column(1), QStringList{QString()});
    QCOMPARE(column(2), QStringList{QString()});
    // the empty row chooses nothing, and there is nothing to rename
    clickRow(0);
    QVERIFY(form->Edit1->isEnabled());
    QVERIFY(form->Edit1->text().isEmpty());
    form->Edit1->setText(QStringLiteral("x"));
    form->Edit2->setText(QStringLiteral("y"));
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("列表中没有任何内容,怎么能修改呢,请先新增一些类别吧")});
}

void TestTsetlb::chooseRow_data()
{
    fill_data();
}

void TestTsetlb::chooseRow()
{
    QFETCH(int, mode);
    open(mode);
    QVERIFY(form->Edit1->text().isEmpty());
    clickRow(1);
    QCOMPARE(form->Edit1->text(), kMath);
    // Choosing a row copies its title into Edit1, which locks, and into Edit2 for editing.
    QVERIFY(!form->Edit1->isEnabled());
    QCOMPARE(form->Edit2->text(), kMath);
    QCOMPARE(form->ag1->currentRow(), 1);
    // the keyboard chooses as well
    form->ag1->setFocus();
    // Key_Down moves from row 1 to row 2 (kEmpty) and chooses it in the same way.
    QTest::keyClick(form->ag1, Qt::Key_Down);
    QCOMPARE(form->ag1->currentRow(), 2);
    QCOMPARE(form->Edit1->text(), kEmpty);
    QCOMPARE(form->Edit2->text(), kEmpty);
    // a refill chooses nothing
    form->myinisql(false);
    QVERIFY(form->Edit1->isEnabled() && form->Edit1->text().isEmpty());
    QCOMPARE(form->ag1->currentRow(), -1);
}

void TestTsetlb::rename_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("newTitle");
    QTest::addColumn<QString>("stored");
    // Blanks around the new title are trimmed before storing.
    QTest::newRow("installed") << 1 << 0 << QStringLiteral("  文本处理 ") << QStringLiteral("文本处理");
    QTest::newRow("user") << 2 << 0 << QStringLiteral("文本处理") << QStringLiteral("文本处理");
    QTest::newRow("installed, quotes") << 1 << 1 << QStringLiteral("数学\"运算'") << QStringLiteral("数学\"运算'");
    QTest::newRow("user, quotes") << 2 << 1 << QStringLiteral("数学\"运算'") << QStringLiteral("数学\"运算'");
    // only the letter case changes: the category itself, not another one
    QTest::newRow("user, own case") << 2 << 3 << QStringLiteral("ABC") << QStringLiteral("ABC");
    // installed libraries compare exactly: "ABC" is a new title beside "abc"
    QTest::newRow("installed, case of another") << 1 << 0 << QStringLiteral("ABC") << QStringLiteral("ABC");
}

void TestTsetlb::rename()
{
    QFETCH(int, mode);
    QFETCH(int, row);
    QFETCH(QString, newTitle);
    QFETCH(QString, stored);
    open(mode);
    // The old title and count are taken before the change, to check that the functions moved.
    const QString old = column(1).at(row);
    const QString count = column(2).at(row);
    clickRow(row);
    form->Edit2->setText(newTitle);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改完毕")});
    QCOMPARE(column(1).at(row), stored);
    QCOMPARE(column(2).at(row), count);
    // countIn reads how many stored functions carry a title, and all of the category's functions
    // now carry the new one.
    QCOMPARE(countIn(t, stored), count.toInt());
    // In mode 2 a title differing only in case is the old one, so the old-title count must be 0
    // only in mode 1 or when the titles really differ.
    if (mode == 1 || stored.compare(old, Qt::CaseInsensitive) != 0)
        QCOMPARE(countIn(t, old), 0);
    // No row is added or removed, and the choice and both fields are cleared.
    QCOMPARE(form->ag1->rowCount(), 4);
    QVERIFY(form->Edit1->isEnabled() && form->Edit1->text().isEmpty() && form->Edit2->text().isEmpty());
}

void TestTsetlb::renameRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("row"); // -1: type the old title instead
    QTest::addColumn<QString>("typedOld");
    QTest::addColumn<QString>("newTitle");
    QTest::addColumn<QString>("message");
    const QString dup = QStringLiteral("类别名重复，请换名");
    const QString none = QStringLiteral("还没有选中想要修改的类别，请重新选择");
    for (int mode : {1, 2}) {
        const QByteArray m = mode == 1 ? "installed: " : "user: ";
        // Each refusal is tried in both modes, and renaming to the column header's text or to the
        // title itself counts as a duplicate.
        QTest::newRow(m + "onto another title") << mode << 0 << "" << kMath << dup;
        QTest::newRow(m + "onto the header") << mode << 0 << "" << QStringLiteral("类别名称") << dup;
        QTest::newRow(m + "onto itself") << mode << 0 << "" << kStr << dup;
        // A new title of only blanks counts as empty.
        QTest::newRow(m + "empty new title") << mode << 0 << "" << " \t" << QStringLiteral("请输入新的类别名称，注意不能与原先的重复");
        // Here Edit1 is typed instead of a row being chosen. Both an empty entry and a title of no
        // category count as nothing chosen.
        QTest::newRow(m + "nothing chosen") << mode << -1 << "" << QStringLiteral("新名") << none;
        QTest::newRow(m + "typed title of no category") << mode << -1 << QStringLiteral("不存在") << QStringLiteral("新名") << none;
    }
    // the user database takes "ABC" for the existing "abc"
    QTest::newRow("user: onto another title in other case") << 2 << 0 << "" << "ABC" << dup;
}

void TestTsetlb::renameRefused()
{
    QFETCH(int, mode);
    QFETCH(int, row);
    QFETCH(QString, typedOld);
    QFETCH(QString, newTitle);
    QFETCH(QString, message);
    open(mode);
    const QStringList before = snapshot(t);
    if (row >= 0)
        clickRow(row);
    else
        form->Edit1->setText(typedOld);
    form->Edit2->setText(newTitle);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{message});
    // A refused rename leaves storage exactly as it was.
    QCOMPARE(snapshot(t), before);
}

void TestTsetlb::renameIsAllOrNothing_data()
{
    fill_data();
}

void TestTsetlb::renameIsAllOrNothing()
{
    QFETCH(int, mode);
    open(mode);
    {
        Connection conn;
        edittest::connectTo(conn, t);
        // The trigger aborts any update of the functions table, so the second step of the rename
        // fails after the first.
        Query(&conn).exec(QStringLiteral("create trigger nomove before update on ") + t.libname
                          + QStringLiteral(" begin select raise(abort, 'simulated write failure'); end"));
    }
    const QStringList before = snapshot(t);
    clickRow(0);
    form->Edit2->setText(QStringLiteral("文本处理"));
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    // Exactly one Error box is expected, carrying the trigger's message.
    QCOMPARE(rec->records.size(), 1);
    QCOMPARE(rec->last().kind, platform::BoxKind::Error);
    QVERIFY(rec->last().text.contains(QStringLiteral("simulated write failure")));
    // the category was renamed first, then moving its functions failed: both undone
    QCOMPARE(snapshot(t), before);
    // what was typed stays
    QCOMPARE(form->Edit2->text(), QStringLiteral("文本处理"));
}

void TestTsetlb::deleteCategory_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("titles");
    const QString ask = QStringLiteral("确定要删除选定的类别吗?");
    for (int mode : {1, 2}) {
        const QByteArray m = mode == 1 ? "installed: " : "user: ";
        // Row 2 is kEmpty, the only category without functions, and row 1 is kMath with two.
        QTest::newRow(m + "empty category") << mode << 2 << true << QStringList{ask, QStringLiteral("删除成功")}
                                            << QStringList{kStr, kMath, kLower};
        // When the answer is no, only the question appears and nothing is removed.
        QTest::newRow(m + "answered no") << mode << 2 << false << QStringList{ask} << QStringList{kStr, kMath, kEmpty, kLower};
        QTest::newRow(m + "category with functions") << mode << 1 << true
                                                     << QStringList{ask, QStringLiteral("该类别下面存在内容，不能删除，只能改名")}
                                                     << QStringList{kStr, kMath, kEmpty, kLower};
    }
}

void TestTsetlb::deleteCategory()
{
    QFETCH(int, mode);
    QFETCH(int, row);
    QFETCH(bool, yes);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, titles);
    open(mode);
    // nothing chosen yet: the button does nothing
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QVERIFY(rec->records.isEmpty());
    clickRow(row);
    // answerNext sets the reply the recorder gives to the coming confirmation.
    rec->answerNext(yes);
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QCOMPARE(rec->texts(), messages);
    // The first record is always the confirmation question.
    QCOMPARE(rec->records.first().caption, QStringLiteral("删除确认"));
    // the question and its answer open above this window, which stays on top
    for (const platform::Record &r : qAsConst(rec->records))
        QCOMPARE(r.parent, form);
    // A refusal ends with a box captioned "提示".
    if (messages.size() > 1 && messages.last() != QStringLiteral("删除成功"))
        QCOMPARE(rec->last().caption, QStringLiteral("提示"));
    QCOMPARE(column(1), titles);
    QStringList stored;
    FunTables tt = t;
    // The titles read back from storage must match the grid, so the grid is not showing stale
    // rows.
    QVERIFY(funstore::readTitles(tt, stored));
    QCOMPARE(stored, titles);
}

void TestTsetlb::addCategory_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored"); // empty: nothing added
    QTest::addColumn<bool>("enter");     // Enter in the field instead of the button
    const QString ok = QStringLiteral("类别添加成功");
    const QString exists = QStringLiteral("该类别名已存在，请换名");
    for (int mode : {1, 2}) {
        const QByteArray m = mode == 1 ? "installed: " : "user: ";
        // Blanks are trimmed, and a title matching an existing one after trimming is refused.
        QTest::newRow(m + "blanks around") << mode << QStringLiteral("  新类别 \t") << ok << QStringLiteral("新类别") << false;
        QTest::newRow(m + "quotes") << mode << QStringLiteral("引号\"和'") << ok << QStringLiteral("引号\"和'") << false;
        QTest::newRow(m + "existing") << mode << QStringLiteral(" 数学运算") << exists << QString() << false;
        QTest::newRow(m + "empty") << mode << QStringLiteral("   ") << QStringLiteral("类别名不能为空") << QString() << false;
        QTest::newRow(m + "Enter in the field") << mode << QStringLiteral("新类别") << ok << QStringLiteral("新类别") << true;
        QTest::newRow(m + "Enter, existing") << mode << QStringLiteral("abc ") << exists << QString() << true;
    }
    // Against kLower "abc", mode 1 compares exactly and mode 2 without regard to case.
    QTest::newRow("installed: other case is another title") << 1 << "ABC" << ok << "ABC" << false;
    QTest::newRow("user: other case is the same title") << 2 << "ABC" << exists << QString() << false;
}

void TestTsetlb::addCategory()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    QFETCH(bool, enter);
    open(mode);
    form->Edit3->setText(title);
    // Return in Edit3 must add just as the button does.
    if (enter)
        QTest::keyClick(form->Edit3, Qt::Key_Return);
    else
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{message}); // once, whichever way
    QCOMPARE(rec->last().caption, QStringLiteral("提示"));
    // The message box is parented to the form.
    QCOMPARE(rec->last().parent, form);
    QVERIFY(form->isVisible());
    QStringList expected{kStr, kMath, kEmpty, kLower};
    if (!stored.isEmpty())
        expected << stored;
    QCOMPARE(column(1), expected);
    if (!stored.isEmpty()) {
        // A new category starts with 0 functions, and the field is cleared for the next title.
        QCOMPARE(column(2).last(), QStringLiteral("0"));
        QVERIFY(form->Edit3->text().isEmpty());
    }
}

void TestTsetlb::missingLibrary()
{
    // The form is made without open(), so no library exists for pubconn "gone", and sca and mytype
    // are not set.
    form = new Tsetlb;
    form->lbname = QStringLiteral("xelb");
    form->libname = QStringLiteral("xefun");
    form->pubconn = QStringLiteral("gone");
    form->myinisql(true);
    const QString missing = Tsqdm::missingMessage(QStringLiteral("gone"));
    QCOMPARE(rec->texts(), QStringList{missing});
    // The failed first fill reports once and shows one blank row.
    QCOMPARE(form->ag1->rowCount(), 1);
    form->Edit3->setText(QStringLiteral("新类别"));
    form->SpeedButton3Click();
    // Adding reports the missing library again and keeps the typed title.
    QCOMPARE(rec->texts(), (QStringList{missing, missing}));
    QCOMPARE(form->Edit3->text(), QStringLiteral("新类别"));
}

QTEST_MAIN(TestTsetlb)
#include "tst_tsetlb.moc"
