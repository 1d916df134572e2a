/*
 * Drives the function editor Tmyadd, and a user-database subclass of TFunEditor, through adding
 * and changing functions in a sample library that is built fresh for each test. Each test builds
 * the form with editor(), which copies the detail page's setup. It then types into the widgets and
 * clicks or calls the save. Finally it checks the messages captured by the MessageRecorder, and
 * the rows read back over a separate connection. For refused or failed saves, a snapshot() of the
 * tables taken before must equal one taken after, so no partial write survives. init and cleanup
 * give every test a new program folder, recorder and data modules, and the form is deleted before
 * the modules are destroyed.
 */
#include "edittestkit.h"
#include "editing/tmyadd.h"
#include "editing/tsetlb.h"
#include "fixture.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/text.h"
#include "widgets/linklabel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QTableWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <unistd.h>
#include <zlib.h>

using edittest::snapshot;

namespace {

// These are the titles of the sample library's two categories. The tests rely on combo index 0
// being kStr and index 1 being kMath.
const QString kStr = QStringLiteral("字符串处理");
const QString kMath = QStringLiteral("数学运算");

// Holds one xefun row as the test sees it. The name is read back through Tmylib::myDecrypt, the
// text columns come back as strings, and the example stays the raw blob so its bytes can be
// checked exactly.
struct StoredRow {
    QString name, unit, category, dt, description;
    QByteArray example;
};

// The rows stored under the plain name, read straight from the file.
QList<StoredRow> storedRows(const QString &name)
{
    // Uses its own Connection rather than the editor's, so the rows are read independently of the
    // form under test.
    Connection conn;
    FunTables t;
    t.pubconn = QStringLiteral("funlib");
    edittest::connectTo(conn, t);
    Query q(&conn);
    // The key is passed through Tmylib::myDecrypt(…, 1) before the query, and each stored name
    // through myDecrypt(…, 0) after it. The match is exact, so "copy" and "Copy" are separate
    // lookups.
    q.open(QStringLiteral("select * from xefun where funname=?"), {Tmylib::myDecrypt(name, 1)});
    QList<StoredRow> rows;
    for (q.first(); !q.eof(); q.next())
        rows << StoredRow{Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0), q.field(QStringLiteral("useunit")),
                          q.field(QStringLiteral("lb")), q.field(QStringLiteral("dt")),
                          q.field(QStringLiteral("fundem")), q.blob(QStringLiteral("example"))};
    // The list is empty when no row matches.
    return rows;
}

// Random Chinese text: it does not compress, so it fills pages.
QString noise(int chars)
{
    // The fixed seed makes the text identical on every run, so a failure repeats.
    QRandomGenerator gen(42);
    QString s;
    s.reserve(chars);
    for (int i = 0; i < chars; ++i)
        s += QChar(0x4E00 + int(gen.bounded(0x5000)));
    return s;
}

// The twin's shape: plain names in the user database, no unit field, no category link.
class UserEditor : public TFunEditor
{
public:
    // libtype is set in the constructor, so every later tables() call passes 2 to FunTables::make.
    UserEditor() : TFunEditor(layout(), nullptr) { libtype = 2; }
    // This layout drops the unit field and the category link, and userDatabaseTwin checks that
    // Edit4 and Label1 are then null.
    static FunEditorLayout layout()
    {
        FunEditorLayout l;
        l.unitField = false;
        l.categoryLink = false;
        l.exampleTitle = QStringLiteral("源码及使用例子");
        l.statusTitle = QStringLiteral("当前操作的函数库：");
        l.resizable = true;
        return l;
    }
    // The tables are rebuilt on each call from libtype, lbname and libname, so the test must set
    // lbname and libname before prepare() or save(). pubconn is passed empty here.
    FunTables tables() const override { return FunTables::make(libtype, QString(), lbname, libname); }
    // This is what prepare() shows in statusPanel2.
    QString libraryTitle() const override { return QStringLiteral("备用一"); }
    using TFunEditor::load;
    using TFunEditor::prepare;
    using TFunEditor::save;
};

} // namespace

// Each private slot is one Qt Test case, and the matching _data slot supplies its rows. pf, rec
// and form belong to the fixture and are rebuilt by init and cleanup around every case.
class TestTmyadd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowLayout();
    void addStoresRecord_data();
    void addStoresRecord();
    void saveRefused_data();
    void saveRefused();
    void namesDifferingInCaseAreTwo();
    void readyForNextFunction();
    void changeMode();
    void changeOfRecordDeletedMeanwhile();
    void loadUnknownName();
    void categoryLinkRefreshesBox();
    void failedWriteLeavesLibrary_data();
    void failedWriteLeavesLibrary();
    void userDatabaseTwin();

private:
    // Builds and shows a Tmyadd and stores it in form, which cleanup deletes. A test that opens a
    // second editor must delete the first itself and null form.
    Tmyadd *editor(int whatdo, const QString &pubconn = QStringLiteral("funlib"));
    // Returns the installed library's table names, used by snapshot() and by separate connections.
    FunTables tables() const;

    ProgramFolder *pf = nullptr;
    platform::MessageRecorder *rec = nullptr;
    Tmyadd *form = nullptr;
};

// Every test starts with an empty recorder and a folder holding funlib filled from
// sampleLibrary(), so neither messages nor rows leak between tests.
void TestTmyadd::init()
{
    pf = new ProgramFolder;
    rec = new platform::MessageRecorder;
    createDataModules();
    pf->addLibrary(QStringLiteral("funlib"), sampleLibrary());
}

void TestTmyadd::cleanup()
{
    // The form goes first, then the modules, recorder and folder, in the reverse order of
    // creation. Nulling form keeps the next test's code from touching the deleted object.
    delete form;
    form = nullptr;
    destroyDataModules();
    delete rec;
    delete pf;
}

FunTables TestTmyadd::tables() const
{
    FunTables t;
    t.pubconn = QStringLiteral("funlib");
    t.lbname = QStringLiteral("xelb");
    t.libname = QStringLiteral("xefun");
    return t;
}

// Set up as the detail page does it.
Tmyadd *TestTmyadd::editor(int whatdo, const QString &pubconn)
{
    form = new Tmyadd;
    form->lbname = QStringLiteral("xelb");
    form->libname = QStringLiteral("xefun");
    form->pubconn = pubconn;
    form->cnname = QStringLiteral("Delphi函数库");
    QStringList titles;
    // The category titles are read from xelb through the form itself. With a pubconn that has no
    // library, this read already reports the missing-library message, which saveRefused expects.
    form->readfunlbsql(QStringLiteral("xelb"), titles);
    form->setCategories(titles);
    // whatdo must be set before myini(), because windowLayout shows that myini() retitles the form
    // by the mode.
    form->whatdo = whatdo;
    form->libtype = 1;
    form->myini();
    form->show();
    return form;
}

void TestTmyadd::windowLayout()
{
    editor(1);
    QCOMPARE(form->windowTitle(), QStringLiteral("新增函数"));
    QCOMPARE(form->tb1->text(), QStringLiteral("新增函数"));
    QCOMPARE(form->ToolButton2->text(), QStringLiteral("保存当前信息"));
    QCOMPARE(form->ToolButton3->text(), QStringLiteral("关闭本窗口"));
    QCOMPARE(form->Label1->text(), QStringLiteral("类别设置"));
    QCOMPARE(form->statusPanel1->text(), QStringLiteral("当前函数库:"));
    QCOMPARE(form->statusPanel2->text(), QStringLiteral("Delphi函数库"));
    QCOMPARE(form->exampleGroup->title(), QStringLiteral("使用例子"));
    // The sample library gives two categories, none is preselected, and the box cannot be typed
    // into.
    QCOMPARE(form->cb1->count(), 2);
    QCOMPARE(form->cb1->currentIndex(), -1);
    QVERIFY(!form->cb1->isEditable());

    // the link takes the hover look under the mouse and gives it back
    const QColor normal = form->Label1->palette().color(QPalette::WindowText);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form->Label1, &enter);
    QVERIFY(form->Label1->font().bold() && form->Label1->font().underline());
    QCOMPARE(form->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->Label1, &leave);
    QVERIFY(!form->Label1->font().bold());
    QCOMPARE(form->Label1->palette().color(QPalette::WindowText), normal);

    // Setting whatdo to 2 and running myini() again turns the same form into the change form.
    form->whatdo = 2;
    form->myini();
    QCOMPARE(form->windowTitle(), QStringLiteral("修改函数"));
    // ToolButton3 hides the form rather than leaving it shown.
    QTest::mouseClick(form->ToolButton3, Qt::LeftButton);
    QVERIFY(!form->isVisible());
}

void TestTmyadd::addStoresRecord_data()
{
    // name, unit, description and example are what gets typed, while storedName and storedExample
    // are what must come back. wide re-adds funlib with a third argument of true before the editor
    // opens.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("example");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedExample");
    QTest::newRow("plain") << "IntToStr" << "SysUtils" << QStringLiteral("整数转字符串") << "program p;\nbegin\nend."
                           << false << "IntToStr" << "program p;\nbegin\nend.";
    QTest::newRow("wide layout") << "IntToStr" << "SysUtils" << QStringLiteral("整数转字符串") << "x := 1;" << true
                                 << "IntToStr" << "x := 1;";
    // Blanks at both ends of every field are trimmed before storing, including newlines and tabs.
    QTest::newRow("blanks around everything") << "  Trim1 \t" << " SysUtils " << QStringLiteral("\n 说明 \n")
                                              << "\n\n  code;  \n\n" << false << "Trim1" << "code;";
    // The example includes a character outside the BMP, which is a surrogate pair in UTF-16, so it
    // checks that both units survive compression.
    QTest::newRow("chinese example") << QStringLiteral("显示") << "Dialogs" << QStringLiteral("中文")
                                     << QStringLiteral("// 中文注释\nShowMessage('你好，世界');\n{ 𠀀 }") << false
                                     << QStringLiteral("显示") << QStringLiteral("// 中文注释\nShowMessage('你好，世界');\n{ 𠀀 }");
    // A whitespace-only example trims to empty but is still stored as a stream.
    QTest::newRow("empty example") << "NoExample" << "" << "" << " \n\t\r\n " << false << "NoExample" << "";
    QTest::newRow("quotes") << "Say\"Hi'" << "a\"b" << QStringLiteral("他说\"好\"，'行'") << "s := '\"';" << false
                            << "Say\"Hi'" << "s := '\"';";
}

void TestTmyadd::addStoresRecord()
{
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(QString, description);
    QFETCH(QString, example);
    QFETCH(bool, wide);
    QFETCH(QString, storedName);
    QFETCH(QString, storedExample);
    if (wide)
        pf->addLibrary(QStringLiteral("funlib"), sampleLibrary(), true);
    editor(1);
    form->Edit3->setText(name);
    form->Edit4->setText(unit);
    // Index 1 is kMath, which the stored category must equal.
    form->cb1->setCurrentIndex(1);
    form->Memo1->setPlainText(description);
    form->Memo2->setPlainText(example);
    QTest::mouseClick(form->ToolButton2, Qt::LeftButton);
    // Exactly one message is expected: the add-success text.
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕，请关闭窗口吧!")});

    const QList<StoredRow> rows = storedRows(storedName);
    QCOMPARE(rows.size(), 1);
    const StoredRow &r = rows.first();
    QCOMPARE(r.name, storedName);
    // Unit and description are compared with lexorin::trimText of what was typed.
    QCOMPARE(r.unit, lexorin::trimText(unit));
    QCOMPARE(r.category, kMath);
    QCOMPARE(r.description, lexorin::trimText(description));
    // dt must have the shape YYYY-MM-DD hh:mm:ss, and the failure text shows the stored value.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(r.dt).hasMatch(),
             qPrintable(r.dt));
    // the example is one zlib stream of the UTF-16LE text, even when that text is empty
    QByteArray raw(storedExample.size() * 2 + 16, '\0');
    // raw has room for two bytes per UTF-16 unit plus 16 spare. For "x := 1;" that is 7*2+16 = 30
    // bytes, and uncompress sets rawLen to the 14 bytes it actually wrote.
    uLongf rawLen = uLongf(raw.size());
    // Z_OK also shows the inflated text fit in raw, because zlib returns Z_BUF_ERROR when the
    // output buffer is too small.
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(raw.data()), &rawLen,
                        reinterpret_cast<const Bytef *>(r.example.constData()), uLong(r.example.size())),
             Z_OK);
    raw.resize(int(rawLen));
    // The expected bytes are the string's UTF-16 units as they lie in memory, two bytes each.
    QCOMPARE(raw, QByteArray(reinterpret_cast<const char *>(storedExample.utf16()), storedExample.size() * 2));
    // Even the empty example leaves a non-empty blob, because a zlib stream of nothing still has
    // its header and checksum.
    QVERIFY(!r.example.isEmpty());

    // and the editor reads back what it wrote
    delete form;
    form = nullptr;
    editor(2);
    // The blanks added around the name show that readfunforsql trims before looking up.
    QVERIFY(form->readfunforsql(QStringLiteral(" ") + storedName + QStringLiteral(" ")));
    QCOMPARE(form->Edit3->text(), storedName);
    // Memo2 shows the inflated example, byte for byte what was stored.
    QCOMPARE(form->Memo2->toPlainText(), storedExample);
    QCOMPARE(form->cb1->currentText(), kMath);
}

void TestTmyadd::saveRefused_data()
{
    // saveRefused replaces the message "missing" by Tsqdm::missingMessage(pubconn). focusOnName
    // says the refusal must move focus to Edit3.
    QTest::addColumn<QString>("pubconn");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("category");
    QTest::addColumn<int>("exampleChars");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("focusOnName");
    QTest::newRow("empty name") << "funlib" << "" << 0 << 0 << QStringLiteral("请输入函数名称") << true;
    // A name of only blanks and a tab counts as empty once trimmed.
    QTest::newRow("blank name") << "funlib" << " \t " << 0 << 0 << QStringLiteral("请输入函数名称") << true;
    QTest::newRow("no category") << "funlib" << "NewOne" << -1 << 0 << QStringLiteral("请选择函数所属类别") << false;
    // " Copy " matches the sample's Copy once trimmed.
    QTest::newRow("name exists") << "funlib" << " Copy " << 0 << 0 << QStringLiteral("该函数名已存在，请换名") << false;
    // One character over lexorin::kBodyMaxChars is refused with lexorin::bodyTooLongMessage().
    QTest::newRow("example too long") << "funlib" << "Big" << 0 << lexorin::kBodyMaxChars + 1
                                      << lexorin::bodyTooLongMessage() << false;
    // No library was added under the name "gone", so opening it fails.
    QTest::newRow("library missing") << "gone" << "NewOne" << 0 << 0
                                     << QStringLiteral("missing") << false;
}

void TestTmyadd::saveRefused()
{
    QFETCH(QString, pubconn);
    QFETCH(QString, name);
    QFETCH(int, category);
    QFETCH(int, exampleChars);
    QFETCH(QString, message);
    QFETCH(bool, focusOnName);
    if (message == QLatin1String("missing"))
        message = Tsqdm::missingMessage(pubconn);
    // The snapshot is taken before the editor opens, so a write by myini() or by the save would
    // show as a difference.
    const QStringList before = snapshot(tables());
    editor(1, pubconn);
    if (pubconn != QLatin1String("funlib")) {
        QCOMPARE(rec->texts(), QStringList{message}); // reading the categories already failed
        rec->clear();
        // Supplying one category by hand lets the save pass the category check and reach the
        // library, which then fails.
        form->setCategories({kStr});
    }
    // Activating the window and focusing Memo1 lets focusOnName prove that the refusal moves focus
    // to Edit3.
    QApplication::setActiveWindow(form);
    form->Memo1->setFocus();
    form->Edit3->setText(name);
    form->cb1->setCurrentIndex(category);
    form->Memo1->setPlainText(QStringLiteral("保留的说明"));
    if (exampleChars > 0) {
        // short lines keep the memo's layout cheap
        QString text = QString(QStringLiteral("x").repeated(99) + QLatin1Char('\n')).repeated(exampleChars / 100 + 1);
        // Lines of 99 x plus a newline are 100 characters, and enough lines are made to reach
        // exampleChars. The text is cut to exampleChars − 1 and closed with x, so it is exactly
        // exampleChars long with no trailing blank to trim. For example, 250 gives 3 lines = 300,
        // cut to 249, plus x = 250.
        text.truncate(exampleChars - 1);
        form->Memo2->setPlainText(text + QLatin1Char('x'));
    }
    QTest::mouseClick(form->ToolButton2, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{message});
    QCOMPARE(snapshot(tables()), before);
    // nothing typed is lost
    QCOMPARE(form->Edit3->text(), name);
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("保留的说明"));
    // A refusal leaves the form open for correction.
    QVERIFY(form->isVisible());
    if (focusOnName)
        QCOMPARE(QApplication::focusWidget(), form->Edit3);
}

void TestTmyadd::namesDifferingInCaseAreTwo()
{
    // The installed library compares names exactly, so "copy" is added beside the sample's "Copy",
    // each lookup finds one row, and an empty example is accepted.
    editor(1);
    form->Edit3->setText(QStringLiteral("copy"));
    form->cb1->setCurrentIndex(0);
    // ToolButton2Click() is called directly and does what the button's click does.
    form->ToolButton2Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕，请关闭窗口吧!")});
    QCOMPARE(storedRows(QStringLiteral("copy")).size(), 1);
    QCOMPARE(storedRows(QStringLiteral("Copy")).size(), 1);
}

void TestTmyadd::readyForNextFunction()
{
    editor(1);
    for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
        form->Edit3->setText(name);
        form->Edit4->setText(QStringLiteral("Unit1"));
        form->Memo1->setPlainText(QStringLiteral("说明"));
        form->Memo2->setPlainText(QStringLiteral("code"));
        // Only the first round picks a category, because after an add the box keeps its choice, as
        // the checks below require.
        if (form->cb1->currentIndex() < 0)
            form->cb1->setCurrentIndex(0);
        form->ToolButton2Click();
        // After each add the fields are cleared, the name is unlocked, and the form stays open in
        // add mode for the next function.
        QVERIFY(form->Edit3->text().isEmpty());
        QVERIFY(form->Edit3->isEnabled());
        QVERIFY(form->Edit4->text().isEmpty());
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        QVERIFY(form->Memo2->toPlainText().isEmpty());
        QCOMPARE(form->cb1->currentText(), kStr);
        QCOMPARE(form->windowTitle(), QStringLiteral("新增函数"));
        QVERIFY(form->isVisible());
    }
    // Each successful add produces one message, so two rounds give two.
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("添加完毕，请关闭窗口吧!"), QStringLiteral("添加完毕，请关闭窗口吧!")}));
    QCOMPARE(storedRows(QStringLiteral("First")).first().category, kStr);
    QCOMPARE(storedRows(QStringLiteral("Second")).first().category, kStr);
}

void TestTmyadd::changeMode()
{
    editor(2);
    QVERIFY(form->readfunforsql(QStringLiteral("ABS")));
    QCOMPARE(form->Edit3->text(), QStringLiteral("ABS"));
    // In change mode the loaded name cannot be edited.
    QVERIFY(!form->Edit3->isEnabled());
    QCOMPARE(form->Edit4->text(), QStringLiteral("SysUtils"));
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("绝对值"));
    QCOMPARE(form->cb1->currentText(), kMath);
    QVERIFY(form->Memo2->toPlainText().contains(QStringLiteral("WriteLn('ABS')")));

    // The row count is taken first, because a change must update in place and never add a row.
    const int rowsBefore = snapshot(tables()).size();
    form->Edit4->setText(QStringLiteral("Math"));
    // Index 0 moves ABS from kMath to kStr.
    form->cb1->setCurrentIndex(0);
    form->Memo1->setPlainText(QStringLiteral("新的说明"));
    form->Memo2->setPlainText(QStringLiteral("y := Abs(-1);"));
    QTest::mouseClick(form->ToolButton2, Qt::LeftButton);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("修改完毕")});
    // A successful change closes the form, unlike an add.
    QVERIFY(!form->isVisible());
    const QList<StoredRow> rows = storedRows(QStringLiteral("ABS"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().unit, QStringLiteral("Math"));
    QCOMPARE(rows.first().category, kStr);
    QCOMPARE(rows.first().description, QStringLiteral("新的说明"));
    // lexorin::unpackBody turns the stored blob back into the example text.
    QCOMPARE(lexorin::unpackBody(rows.first().example), QStringLiteral("y := Abs(-1);"));
    QCOMPARE(snapshot(tables()).size(), rowsBefore);

    // "新增函数" inside the editor turns it to adding, the category kept
    delete form;
    form = nullptr;
    editor(2);
    QVERIFY(form->readfunforsql(QStringLiteral("Copy")));
    QTest::mouseClick(form->tb1, Qt::LeftButton);
    QCOMPARE(form->whatdo, 1);
    QVERIFY(form->Edit3->isEnabled());
    QVERIFY(form->Edit3->text().isEmpty() && form->Edit4->text().isEmpty() && form->Memo2->toPlainText().isEmpty());
    // Copy's category is kStr, and the box keeps it after switching to adding.
    QCOMPARE(form->cb1->currentText(), kStr);
}

void TestTmyadd::changeOfRecordDeletedMeanwhile()
{
    editor(2);
    QVERIFY(form->readfunforsql(QStringLiteral("GetTab")));
    {
        Connection other;
        edittest::connectTo(other, tables());
        Query(&other).exec(QStringLiteral("delete from xefun where funname=?"),
                           {Tmylib::myDecrypt(QStringLiteral("GetTab"), 1)});
    }
    const QStringList before = snapshot(tables());
    form->Memo1->setPlainText(QStringLiteral("改了"));
    // The change finds no row, reports that, closes the form and writes nothing.
    form->ToolButton2Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("找不到该函数名，无法修改")});
    QVERIFY(!form->isVisible());
    QCOMPARE(snapshot(tables()), before);
}

void TestTmyadd::loadUnknownName()
{
    editor(2);
    QVERIFY(!form->readfunforsql(QStringLiteral("abs"))); // names are case-sensitive
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("找不到该函数名")});
    // A failed load fills no field.
    QVERIFY(form->Edit3->text().isEmpty());
    QVERIFY(form->Memo1->toPlainText().isEmpty());
}

void TestTmyadd::categoryLinkRefreshesBox()
{
    editor(1);
    // A category is chosen first, to show that the refresh drops the choice.
    form->cb1->setCurrentIndex(1);
    bool opened = false;
    // onModal arranges for the callback to act on the next Tsetlb shown modally, so it must be set
    // up before the click that opens it. opened is checked afterwards to prove the callback ran.
    edittest::onModal<Tsetlb>(
        [](Tsetlb *w) {
            // The caption ends in the cnname set by editor(), mytype is 1, and the two rows are
            // the sample's categories.
            QCOMPARE(w->windowTitle(), QStringLiteral("函数库类别维护-Delphi函数库"));
            QCOMPARE(w->mytype, 1);
            QCOMPARE(w->ag1->rowCount(), 2);
            w->Edit3->setText(QStringLiteral("新类别"));
            // SpeedButton3 adds the title typed into Edit3 to the library.
            QTest::mouseClick(w->SpeedButton3, Qt::LeftButton);
            QTest::mouseClick(w->SpeedButton4, Qt::LeftButton);
        },
        &opened);
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QVERIFY(opened);
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("类别添加成功")});
    // After the dialog, the box holds the new title last and has no selection.
    QCOMPARE(form->cb1->count(), 3);
    QCOMPARE(form->cb1->itemText(2), QStringLiteral("新类别"));
    QCOMPARE(form->cb1->currentIndex(), -1);
    QVERIFY(form->cb1->currentText().isEmpty());
    form->Edit3->setText(QStringLiteral("Orphan"));
    // With no category chosen after the refresh, the save asks for one again.
    form->ToolButton2Click();
    QCOMPARE(rec->last().text, QStringLiteral("请选择函数所属类别"));
}

void TestTmyadd::failedWriteLeavesLibrary_data()
{
    // how selects the obstacle, and engineText is the SQLite text the error message must contain.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("engineText");
    QTest::newRow("locked by another program") << "locked" << "database is locked";
    QTest::newRow("disk full") << "full" << "database or disk is full";
    QTest::newRow("write refused inside the transaction") << "trigger" << "simulated write failure";
    QTest::newRow("read-only file") << "readonly" << "readonly database";
    QTest::newRow("disk full (a small tmpfs)") << "tmpfs" << "database or disk is full";
}

void TestTmyadd::failedWriteLeavesLibrary()
{
    QFETCH(QString, how);
    QFETCH(QString, engineText);
    // root is not stopped by file permissions, so the read-only case cannot fail when running as
    // root.
    if (how == QLatin1String("readonly") && geteuid() == 0)
        QSKIP("root writes to a read-only file");
    const QString path = Tsqdm::libraryPath(QStringLiteral("funlib"));
    // The library on a disk of its own, unmounted again whatever happens.
    struct Mount {
        QString dir;
        ~Mount()
        {
            if (dir.isEmpty())
                return;
            // The program's connection is closed before the lazy unmount, which detaches the tmpfs
            // even if something still holds it.
            sqdm()->FDConnection1.disconnect();
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir});
        }
    } mount;
    // filler lies in syslib, so in the tmpfs case it fills the same small disk as the library. In
    // the other cases it is never created, and remove() finds nothing.
    QFile filler(pf->file(QStringLiteral("syslib/filler")));
    if (how == QLatin1String("tmpfs")) {
        const QString dir = pf->file(QStringLiteral("syslib"));
        // Mounting needs root, and a mount that fails also skips the case.
        if (geteuid() != 0
            || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=512k"), QStringLiteral("tmpfs"), dir})
                   != 0)
            QSKIP("a small disk can be mounted only as root");
        mount.dir = dir;
        // The mount hides syslib's earlier content, so funlib is written again onto the tmpfs.
        pf->addLibrary(QStringLiteral("funlib"), sampleLibrary());
    }
    if (how == QLatin1String("trigger")) {
        Connection c;
        edittest::connectTo(c, tables());
        // The trigger aborts every insert into xefun with a known message, from inside the
        // editor's write.
        Query(&c).exec(QStringLiteral("create trigger nowrite before insert on xefun "
                                      "begin select raise(abort, 'simulated write failure'); end"));
    }
    const QStringList before = snapshot(tables());
    editor(1);
    // This second connection is used only by the locked case, to hold the lock while the editor
    // saves.
    Connection other;
    edittest::connectTo(other, tables());
    Query otherQuery(&other);
    if (how == QLatin1String("locked")) {
        // The exclusive transaction keeps the editor from getting the write lock.
        otherQuery.exec(QStringLiteral("begin exclusive"));
    } else if (how == QLatin1String("full")) {
        // the program's own connection may not grow the file any further
        QVERIFY(sqdm()->openconnxe(QStringLiteral("funlib")));
        Query q(&sqdm()->FDConnection1);
        q.open(QStringLiteral("pragma page_count"));
        const QString pages = q.at(0).toString();
        // Setting max_page_count to the current page_count lets the file keep its size but not
        // grow.
        q.open(QStringLiteral("pragma max_page_count=") + pages);
    } else if (how == QLatin1String("tmpfs")) {
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray chunk(4096, 'f');
        // 4 KiB chunks are written until a write or flush falls short, which means the tmpfs is
        // full.
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
        filler.close();
    } else if (how == QLatin1String("readonly")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Closing the program's connection makes the next open meet the read-only file.
        sqdm()->FDConnection1.disconnect();
    }
    form->Edit3->setText(QStringLiteral("Unsaved"));
    form->cb1->setCurrentIndex(0);
    // 20000 random ideographs do not compress, so the stored example needs new pages that every
    // obstacle denies.
    form->Memo2->setPlainText(noise(20000));
    form->ToolButton2Click();
    if (how == QLatin1String("locked"))
        otherQuery.exec(QStringLiteral("rollback"));
    // Owner read and write are restored in every case, so the retry and cleanup can write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    // Exactly one message is expected: an Error box containing the engine text and starting with a
    // CJK character.
    QCOMPARE(rec->records.size(), 1);
    QCOMPARE(rec->last().kind, platform::BoxKind::Error);
    QVERIFY2(rec->last().text.contains(engineText), qPrintable(rec->last().text));
    QVERIFY2(rec->last().text.contains(QRegularExpression(QStringLiteral("^[\\x{4e00}-\\x{9fff}]"))),
             qPrintable(rec->last().text));
    // Nothing partial stays in the library.
    QCOMPARE(snapshot(tables()), before);
    QVERIFY(form->isVisible());
    QCOMPARE(form->Edit3->text(), QStringLiteral("Unsaved"));
    // The typed name and the full 20000-character example are still in the form.
    QCOMPARE(form->Memo2->toPlainText().size(), 20000);

    // the next save, with the obstacle gone, goes through
    // (a handle the engine opened read-only, or limited, is not reused)
    if (how == QLatin1String("full") || how == QLatin1String("readonly"))
        sqdm()->FDConnection1.disconnect();
    // Removing filler frees the tmpfs for the retry.
    filler.remove();
    // The trigger is still on xefun, so that case stops here.
    if (how == QLatin1String("trigger"))
        return;
    rec->clear();
    // The same form, with its fields untouched, now saves.
    form->ToolButton2Click();
    QCOMPARE(rec->texts(), QStringList{QStringLiteral("添加完毕，请关闭窗口吧!")});
    QCOMPARE(storedRows(QStringLiteral("Unsaved")).size(), 1);
}

void TestTmyadd::userDatabaseTwin()
{
    pf->addUserDb();
    UserEditor w;
    // The UserEditor layout leaves Edit4 and Label1 null.
    QVERIFY(!w.Edit4 && !w.Label1);
    w.lbname = QStringLiteral("userlb1");
    w.libname = QStringLiteral("userfun1");
    w.whatdo = 1;
    w.setCategories({QStringLiteral("我的类别")});
    // prepare() runs only after the names, mode and categories are set, because tables() and the
    // status panel depend on them.
    w.prepare();
    QCOMPARE(w.statusPanel2->text(), QStringLiteral("备用一"));
    w.Edit3->setText(QStringLiteral(" myFunc "));
    w.cb1->setCurrentIndex(0);
    w.Memo2->setPlainText(QStringLiteral("源码"));
    // The name is saved trimmed, as myFunc.
    w.save();
    // the user database compares names without regard to case
    w.Edit3->setText(QStringLiteral("MYFUNC"));
    w.save();
    QCOMPARE(rec->texts(), (QStringList{QStringLiteral("添加完毕，请关闭窗口吧!"), QStringLiteral("该函数名已存在，请换名")}));

    FunTables t = w.tables();
    // There is only one row, so the MYFUNC attempt wrote nothing.
    QCOMPARE(snapshot(t), QStringList{QStringLiteral("fun 1|myFunc||我的类别||源码")});
    w.whatdo = 2;
    w.prepare();
    // load finds myFunc by the name MyFunc and shows the stored spelling in the locked name field.
    QVERIFY(w.load(QStringLiteral("MyFunc")));
    QCOMPARE(w.Edit3->text(), QStringLiteral("myFunc"));
    QVERIFY(!w.Edit3->isEnabled());
    w.Memo1->setPlainText(QStringLiteral("说明"));
    w.save();
    QCOMPARE(rec->last().text, QStringLiteral("修改完毕"));
    // The change rewrites that one row with the description added.
    QCOMPARE(snapshot(t), QStringList{QStringLiteral("fun 1|myFunc||我的类别|说明|源码")});
}

QTEST_MAIN(TestTmyadd)
#include "tst_tmyadd.moc"
