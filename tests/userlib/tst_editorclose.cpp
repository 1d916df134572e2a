/*
 * Runs the two function editors, Tmyadd and Taddfun2, through the same close and focus tests. Each
 * test gets a new program folder, a message recorder and data modules with ABS stored in user
 * library 1. open builds the chosen editor and fills its library fields, then sets whatdo: 1 for
 * adding, or 2 for changing, which loads ABS. closeAsks may type into the fields and sets the
 * recorder's next answer. It then closes the editor by its button, by Escape or by close(), and
 * checks the boxes shown, whether the window stays open, and what stored now reads back.
 */
#include "editing/tmyadd.h"
#include "fixture.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "userlib/taddfun2.h"
#include "userlib/userlibs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

// Closing either function editor over typed work asks first; closing it untouched does not.
class TestEditorClose : public QObject
{
    Q_OBJECT
private slots:
    // Every test starts from a new folder holding the funlib library and a user database, then
    // files ABS under its category in user library 1, so changing mode has a record to load.
    void init();
    // The editor is deleted and nulled before the data modules and folder go, so the next init
    // starts with no form alive.
    void cleanup();
    void closeAsks_data();
    void closeAsks();
    void nameFieldTakesTheCursor_data();
    void nameFieldTakesTheCursor();

private:
    TFunEditor *open(const QString &which, int whatdo);
    // The stored record of that name in the editor's library; empty name when there is none.
    FunRecordEdit stored(const QString &name) const;

    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    // Set by open, and only one editor exists per test; closeAsks and nameFieldTakesTheCursor
    // reach its widgets through the shared TFunEditor members.
    TFunEditor *form = nullptr;
};

// The question both editors must ask before closing over typed work; every closeAsks row with
// boxes expects it first.
static const QString kQuestion = QStringLiteral("当前函数已修改但尚未保存，是否先保存？");

void TestEditorClose::init()
{
    pf = new ProgramFolder;
    pf->addLibrary(QStringLiteral("funlib"), sampleLibrary());
    pf->addUserDb();
    rec = new platform::MessageRecorder;
    createDataModules();
    // These are the tables open points Taddfun2 at, category table 1 and function table 1.
    const FunTables user = FunTables::make(FunTables::User, QString(), userlibs::categoryTable(1), userlibs::functionTable(1));
    // A failure here marks the test failed during init, before any editor is built.
    QCOMPARE(funstore::addCategory(user, QStringLiteral("数学运算")), funstore::Outcome::Done);
    FunRecordEdit r;
    r.name = QStringLiteral("ABS");
    r.category = QStringLiteral("数学运算");
    r.description = QStringLiteral("绝对值");
    QCOMPARE(funstore::addFunction(user, r), funstore::Outcome::Done);
}

void TestEditorClose::cleanup()
{
    delete form;
    form = nullptr;
    destroyDataModules();
    delete rec;
    delete pf;
}

// Prepared as the pages prepare them; in changing mode ABS is loaded.
TFunEditor *TestEditorClose::open(const QString &which, int whatdo)
{
    if (which == QLatin1String("Tmyadd")) {
        auto *w = new Tmyadd;
        w->lbname = QStringLiteral("xelb");
        w->libname = QStringLiteral("xefun");
        w->pubconn = QStringLiteral("funlib");
        w->cnname = QStringLiteral("Delphi函数库");
        // Stored through the shared base, so the category list, mode, init and show below are
        // written once for both editors.
        form = w;
    } else {
        auto *w = new Taddfun2;
        w->lbname = userlibs::categoryTable(1);
        w->libname = userlibs::functionTable(1);
        w->sca = QStringLiteral("Delphi函数");
        form = w;
    }
    // Index 1 of this list is the category closeAsks picks when it types a new function.
    form->setCategories({QStringLiteral("字符串处理"), QStringLiteral("数学运算")});
    form->whatdo = whatdo;
    // whatdo is set before myini and before ABS is read, so both calls see the mode.
    if (auto *w = qobject_cast<Tmyadd *>(form)) {
        w->myini();
        if (whatdo == 2)
            w->readfunforsql(QStringLiteral("ABS"));
    } else {
        auto *u = qobject_cast<Taddfun2 *>(form);
        u->myini();
        if (whatdo == 2)
            u->readfun(QStringLiteral("ABS"));
    }
    // Shown so that isVisible after closing tells whether the window stayed open.
    form->show();
    return form;
}

// Reads through the open editor's own tables, so Tmyadd and Taddfun2 are each checked where they
// write; when the name is not found, the default record has an empty description, which rows write
// as an empty QString.
FunRecordEdit TestEditorClose::stored(const QString &name) const
{
    FunRecordEdit r;
    bool found = false;
    funstore::readFunction(form->tables(), name, r, found);
    return found ? r : FunRecordEdit();
}

// Each editor gets six untouched rows, covering three ways of closing times two modes, plus seven
// typed rows.
void TestEditorClose::closeAsks_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<int>("whatdo");
    QTest::addColumn<QString>("name");        // typed into the name field (adding only)
    QTest::addColumn<QString>("description"); // typed into the description; empty: nothing typed
    QTest::addColumn<QString>("how");         // "button" (关闭本窗口), "esc", "frame" (the close button)
    QTest::addColumn<int>("answer");          // 0 Yes, 1 No, 2 Cancel
    QTest::addColumn<QStringList>("boxes");   // every box, in order
    QTest::addColumn<bool>("open");           // the window still open afterwards
    QTest::addColumn<QString>("written");     // the description stored for the name; empty: none

    const QString added = QStringLiteral("添加完毕，请关闭窗口吧!");
    const QString changed = QStringLiteral("修改完毕");
    const QString noName = QStringLiteral("请输入函数名称");
    for (const QString &editor : {QStringLiteral("Tmyadd"), QStringLiteral("Taddfun2")}) {
        // QTest row names are byte strings, hence the Latin-1 prefix naming the editor.
        const QByteArray e = editor.toLatin1() + ": ";
        // nothing typed: no question, whichever way it is closed
        for (const QString &how : {QStringLiteral("button"), QStringLiteral("esc"), QStringLiteral("frame")}) {
            // Untouched rows still arm Cancel, so a wrongly asked question would leave the window
            // open and fail both the boxes and open checks.
            QTest::newRow(e + "add, untouched, " + how.toLatin1())
                << editor << 1 << QString() << QString() << how << 2 << QStringList() << false << QString();
            QTest::newRow(e + "change, untouched, " + how.toLatin1())
                << editor << 2 << QString() << QString() << how << 2 << QStringList() << false << "绝对值";
        }
        // typed work, each answer
        QTest::newRow(e + "add, typed, yes")
            << editor << 1 << "NewFun" << "新的说明" << "button" << 0 << QStringList{kQuestion, added} << false << "新的说明";
        QTest::newRow(e + "add, typed, no")
            << editor << 1 << "NewFun" << "新的说明" << "esc" << 1 << QStringList{kQuestion} << false << QString();
        QTest::newRow(e + "add, typed, cancel")
            << editor << 1 << "NewFun" << "新的说明" << "frame" << 2 << QStringList{kQuestion} << true << QString();
        // The name is left empty, so Yes tries to save, the save is refused with the no-name box,
        // and the window stays open with nothing stored.
        QTest::newRow(e + "add, yes, save refused")
            << editor << 1 << "" << "没有名字的说明" << "button" << 0 << QStringList{kQuestion, noName} << true << QString();
        QTest::newRow(e + "change, typed, yes")
            << editor << 2 << QString() << "改过的说明" << "esc" << 0 << QStringList{kQuestion, changed} << false << "改过的说明";
        QTest::newRow(e + "change, typed, no")
            << editor << 2 << QString() << "改过的说明" << "button" << 1 << QStringList{kQuestion} << false << "绝对值";
        QTest::newRow(e + "change, typed, cancel")
            << editor << 2 << QString() << "改过的说明" << "esc" << 2 << QStringList{kQuestion} << true << "绝对值";
    }
}

void TestEditorClose::closeAsks()
{
    QFETCH(QString, editor);
    QFETCH(int, whatdo);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(bool, open);
    QFETCH(QString, written);
    this->open(editor, whatdo);
    QCOMPARE(rec->texts(), QStringList());
    // An empty description means nothing is typed at all; only adding mode types a name and
    // category, because changing mode keeps the loaded name.
    if (!description.isEmpty()) {
        if (whatdo == 1) {
            form->Edit3->setText(name);
            form->cb1->setCurrentIndex(1);
        }
        form->Memo1->setPlainText(description);
    }
    // Answers are indexed by their position here (0 Yes, 1 No, 2 Cancel) and armed before closing,
    // because the question is answered by the recorder as it appears.
    rec->chooseNext(QList<platform::Answer>{platform::Answer::Yes, platform::Answer::No, platform::Answer::Cancel}.at(answer));
    if (how == QLatin1String("button"))
        QTest::mouseClick(form->ToolButton3, Qt::LeftButton);
    else if (how == QLatin1String("esc"))
        QTest::keyClick(form->Memo1, Qt::Key_Escape);
    else
        form->close();

    // Boxes are compared in order, so an extra or missing box fails the row.
    QCOMPARE(rec->texts(), boxes);
    if (!boxes.isEmpty()) {
        const platform::Record &q = rec->records.first();
        QCOMPARE(q.kind, platform::BoxKind::Question);
        QCOMPARE(q.caption, QStringLiteral("信息提示"));
        // The question must be parented to the editor itself.
        QCOMPARE(q.parent, form);
    }
    QCOMPARE(form->isVisible(), open);
    // Cancel and a refused save must keep the typed description in the still-open window.
    if (open) // nothing typed is lost
        QCOMPARE(form->Memo1->toPlainText(), description);
    // Adding rows look up the typed name; the refused row looks up NewFun to show nothing was
    // written under it either; changing rows look up ABS.
    const QString key = whatdo == 1 ? (name.isEmpty() ? QStringLiteral("NewFun") : name) : QStringLiteral("ABS");
    QCOMPARE(stored(key).description, written);
}

void TestEditorClose::nameFieldTakesTheCursor_data()
{
    QTest::addColumn<QString>("editor");
    QTest::newRow("Tmyadd") << QStringLiteral("Tmyadd");
    QTest::newRow("Taddfun2") << QStringLiteral("Taddfun2");
}

void TestEditorClose::nameFieldTakesTheCursor()
{
    QFETCH(QString, editor);
    open(editor, 1);
    // The window must be active before focusWidget says where the cursor starts.
    QApplication::setActiveWindow(form);
    QVERIFY(QTest::qWaitForWindowActive(form));
    QCOMPARE(QApplication::focusWidget(), form->Edit3);
    // Tab leaves the description; the example keeps it for indenting and is left with Ctrl+Tab
    form->Memo1->setFocus();
    // Tab in the description moves focus away and inserts nothing.
    QTest::keyClick(form->Memo1, Qt::Key_Tab);
    QVERIFY(!form->Memo1->hasFocus());
    QVERIFY(form->Memo1->toPlainText().isEmpty());
    form->Memo2->setFocus();
    // In the example memo Tab inserts a tab character instead of leaving.
    QTest::keyClick(form->Memo2, Qt::Key_Tab);
    QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("\t"));
    // Ctrl+Tab leaves the example without adding a second tab.
    QTest::keyClick(form->Memo2, Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY(!form->Memo2->hasFocus());
    QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("\t"));
}

QTEST_MAIN(TestEditorClose)
#include "tst_editorclose.moc"
