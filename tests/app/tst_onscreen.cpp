/*
 * Runs dialog tests on a real X server so that window stacking can be checked. main() starts Xvfb
 * and openbox before QApplication exists; if either cannot start, it falls back to the offscreen
 * platform and clears display, so init skips every test. Each test opens a form parented to the
 * main window and triggers a message box. withBoxes polls for the active modal QMessageBox and
 * hands it to a handler, which reads the box's place from the window manager's stacking list
 * through placeOf and stacking, then closes the box. The display variable is set by startScreen
 * and read by stacking, photograph and init.
 */
#include "editing/tmyadd.h"
#include "editing/tsetlb.h"
#include "fixture.h"
#include "platform/msg.h"
#include "platform/startup.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "widgets/mainstate.h"
#include "widgets/resultlist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <xcb/xcb.h>

// The windows on a real X server (Xvfb) with a window manager (openbox): a box asked for by a
// window that stays on top opens above that window, not beneath it. With LEXORIN_SCREENSHOTS
// naming a folder, the screen is also photographed at the moments worth seeing.
namespace {

// Created by startScreen and deleted by stopScreen after the QApplication is gone; null when never
// started.
QProcess *xvfb = nullptr;
QProcess *wm = nullptr;
// A colon followed by the number Xvfb printed, e.g. output "99\n" gives ":99"; empty means no real
// screen is in use.
QByteArray display;

// Starts Xvfb on a free display and openbox on it, before the application exists; false when
// either is missing (the tests then skip).
bool startScreen()
{
    // Both programs must be on PATH; otherwise nothing is started and display stays empty.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return false;
    xvfb = new QProcess;
    // With -displayfd 1, Xvfb picks a free display itself and writes its number on standard
    // output, so no display number is hard-coded.
    xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x700x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    QByteArray number;
    // Reads until a full line has arrived; each wait allows 20 seconds, and a timeout ends the
    // loop.
    while (!number.contains('\n') && xvfb->waitForReadyRead(20000))
        number += xvfb->readAllStandardOutput();
    // The process may already exist here; stopScreen still terminates it at the end.
    if (!number.contains('\n'))
        return false;
    display = ':' + number.trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    wm = new QProcess;
    // Only openbox gets DISPLAY at this point; the test process's own environment is set once the
    // manager has started.
    wm->setProcessEnvironment(env);
    wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // On failure display is already set, so main clears it again and the tests skip.
    if (!wm->waitForStarted(10000))
        return false;
    // These are set before main constructs QApplication, so Qt's xcb platform connects to the Xvfb
    // display.
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // These windows draw without OpenGL: Mesa's driver is not loaded for nothing (where its
    // software renderer is present, unloading it at the end leaves blocks the leak check reports).
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    return true;
}

void stopScreen()
{
    // Stops the window manager before the server it runs on; null entries are left over when
    // startScreen returned early.
    for (QProcess *p : {wm, xvfb}) {
        if (!p)
            continue;
        p->terminate();
        p->waitForFinished(5000);
        delete p;
    }
}

// The client windows bottom to top, as the window manager keeps them.
QList<quint32> stacking()
{
    QList<quint32> r;
    // A separate connection per call reads the list as the server holds it now, independent of
    // Qt's own connection.
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return r;
    }
    // Root of the first screen, the only one Xvfb was given.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_CLIENT_LIST_STACKING";
    // The only_if_exists flag of 1 yields atom 0 when no client has created the name yet, e.g.
    // before openbox sets the property; the list then stays empty.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (atom && atom->atom) {
        xcb_get_property_reply_t *prop = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (prop) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(prop));
            // The value length is in bytes, and each window id takes four bytes; e.g. 12 bytes
            // gives 3 windows.
            for (int i = 0; i < xcb_get_property_value_length(prop) / 4; ++i)
                r << ids[i];
            free(prop);
        }
    }
    // xcb replies are allocated with malloc and released with free; free of a null reply does
    // nothing.
    free(atom);
    xcb_disconnect(c);
    return r;
}

void photograph(const QString &name)
{
    // Without LEXORIN_SCREENSHOTS, nothing is captured and no delay is added.
    const QString dir = qEnvironmentVariable("LEXORIN_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    QTest::qWait(300); // painted
    // The import program grabs the whole root window of the Xvfb display into dir/name.png; its
    // exit code is ignored.
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), QString::fromLatin1(display),
                                                 QStringLiteral("-window"), QStringLiteral("root"),
                                                 dir + QLatin1Char('/') + name + QStringLiteral(".png")});
}

// Watches for the real boxes while `run` runs: each box goes to `onBox`, which closes it.
void withBoxes(const std::function<void(QMessageBox *)> &onBox, const std::function<void()> &run)
{
    // Polling is needed because the box runs its own modal event loop inside run(); the timer
    // keeps firing in that nested loop every 50 ms.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The "seen" mark stops a second hand-over of the same box, because onBox waits in placeOf
        // while events, and this timer, keep running.
        if (!box || !box->isVisible() || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        onBox(box);
    });
    poll.start();
    // run() returns once the boxes it opened have been closed; the timer stops when it goes out of
    // scope.
    run();
}

// Where `box` stands in the stacking order against `window`: 1 above, -1 below, 0 when the
// window manager has not listed both within ten seconds.
int placeOf(QWidget *box, QWidget *window)
{
    int place = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QList<quint32> order = stacking();
            // The list is bottom to top, so a higher index is higher on screen; e.g. order [form,
            // box] gives b = 1, w = 0, so place is 1.
            const int b = order.indexOf(quint32(box->winId()));
            const int w = order.indexOf(quint32(window->winId()));
            if (b >= 0 && w >= 0)
                place = b > w ? 1 : -1;
            // qWaitFor repeats this, processing events between tries, until place is set or 10000
            // ms pass; place carries the result, so qWaitFor's own return value is dropped.
            return place != 0;
        },
        10000);
    return place;
}

LibContent categories()
{
    LibContent c = sampleLibrary();
    // Appends one more category to the sample library used by the category window.
    c.categories << QStringLiteral("空类别");
    return c;
}

} // namespace

class TestOnScreen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resultBoxAboveCategoryWindow_data();
    void resultBoxAboveCategoryWindow();
    void saveQuestionAboveEditor();
    void resultListByKeyboard();

private:
    // Rebuilt for each test function by init and destroyed by cleanup.
    ProgramFolder *pf = nullptr;
    QMainWindow *main = nullptr;
};

void TestOnScreen::init()
{
    // main clears display when no real screen started, so every test skips here.
    if (display.isEmpty())
        QSKIP("Xvfb or openbox is not installed");
    pf = new ProgramFolder;
    pf->addLibrary(QStringLiteral("funlib"), categories());
    // Created after the folder holds the library, and destroyed before the folder in cleanup.
    createDataModules();
    main = new QMainWindow;
    main->setWindowTitle(QStringLiteral("DelphiLexorinV5.0"));
    main->setGeometry(20, 40, 900, 600);
    main->show();
    // The main window must be mapped before forms parented to it open, or their stacking could not
    // be compared with it.
    QVERIFY(QTest::qWaitForWindowExposed(main));
}

void TestOnScreen::cleanup()
{
    // Teardown runs in the reverse order of init.
    delete main;
    main = nullptr;
    destroyDataModules();
    delete pf;
    pf = nullptr;
}

void TestOnScreen::resultBoxAboveCategoryWindow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ownedByMain"); // the fault: a box owned by the main window
    QTest::addColumn<int>("place");
    // Columns: the row selected in ag1, the text of the box to measure, whether showMessage with
    // the main window as parent replaces the form's button, and the expected placeOf result.
    QTest::newRow("deleted") << 2 << QStringLiteral("删除成功") << false << 1;
    QTest::newRow("still in use") << 0 << QStringLiteral("该类别下面存在内容，不能删除，只能改名") << false << 1;
    QTest::newRow("owned by the main window: hidden") << 2 << QStringLiteral("删除成功") << true << -1;
}

void TestOnScreen::resultBoxAboveCategoryWindow()
{
    QFETCH(int, row);
    QFETCH(QString, message);
    QFETCH(bool, ownedByMain);
    QFETCH(int, place);
    Tsetlb form(main);
    form.lbname = QStringLiteral("xelb");
    form.libname = QStringLiteral("xefun");
    form.pubconn = QStringLiteral("funlib");
    form.sca = QStringLiteral("Delphi函数库");
    form.mytype = 1;
    form.myinisql(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Selects the row that SpeedButton2Click acts on; each data row pairs it with the message
    // expected to come last.
    form.ag1->setCurrentCell(row, 1);
    QStringList seen;
    int found = 0;
    // Every box text is recorded. Only the box matching message is measured and photographed. Yes
    // is clicked where offered so a question lets the action go on; other boxes close with
    // done(0).
    withBoxes(
        [&](QMessageBox *box) {
            seen << box->text();
            if (box->text() == message) {
                found = placeOf(box, &form);
                photograph(QStringLiteral("result-box-above-category-window-")
                               + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
            }
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->done(0);
        },
        [&] {
            if (ownedByMain)
                platform::showMessage(main, message);
            else
                form.SpeedButton2Click();
        });
    // The expected message must be the last box, after any question that preceded it.
    QCOMPARE(seen.last(), message);
    QCOMPARE(found, place);
}

void TestOnScreen::saveQuestionAboveEditor()
{
    Tmyadd editor(main);
    editor.lbname = QStringLiteral("xelb");
    editor.libname = QStringLiteral("xefun");
    editor.pubconn = QStringLiteral("funlib");
    editor.cnname = QStringLiteral("Delphi函数库");
    editor.setCategories({QStringLiteral("字符串处理"), QStringLiteral("数学运算")});
    editor.whatdo = 1;
    editor.myini();
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Text is entered before ToolButton3 is clicked; the box that appears is answered with Cancel,
    // and the test then checks that the text is still there.
    editor.Edit3->setText(QStringLiteral("StrToIntDef"));
    editor.Memo1->setPlainText(QStringLiteral("把字符串转成整数，转换失败时返回默认值"));
    int found = 0;
    QString caption;
    withBoxes(
        [&](QMessageBox *box) {
            caption = box->windowTitle();
            found = placeOf(box, &editor);
            photograph(QStringLiteral("editor-save-question"));
            // Assumes the box offers Cancel; button() returns null for a button the box lacks.
            box->button(QMessageBox::Cancel)->click();
        },
        [&] { QTest::mouseClick(editor.ToolButton3, Qt::LeftButton); });
    QCOMPARE(caption, QStringLiteral("信息提示"));
    QCOMPARE(found, 1);
    QVERIFY(editor.isVisible()); // 取消 keeps the window and what was typed
    QCOMPARE(editor.Edit3->text(), QStringLiteral("StrToIntDef"));
}

// Arrow keys through the name search's results show each function in turn (a picture of it).
void TestOnScreen::resultListByKeyboard()
{
    MainState state;
    auto *page = new TFunPage(&state, main);
    page->treeWaitMs = 0;
    main->setCentralWidget(page);
    state.pubconn = QStringLiteral("funlib");
    state.publb = QStringLiteral("xelb");
    state.pubfunlib = QStringLiteral("xefun");
    page->fpc->setCurrentIndex(1);
    // Typing "ab" and pressing Return runs the name search; at least two results are needed for
    // two Down presses to move twice.
    QTest::keyClicks(page->Edit1, QStringLiteral("ab"));
    QTest::keyClick(page->Edit1, Qt::Key_Return);
    QVERIFY(page->lb1->count() >= 2);
    page->lb1->setFocus();
    QTest::keyClick(page->lb1, Qt::Key_Down);
    QTest::keyClick(page->lb1, Qt::Key_Down);
    // After two moves, Edit3 must match the current item, so each keyboard step updates the shown
    // function.
    QCOMPARE(page->Edit3->text(), page->lb1->currentItem()->text());
    photograph(QStringLiteral("result-list-by-keyboard"));
}

int main(int argc, char **argv)
{
    // This runs before QApplication so that DISPLAY and QT_QPA_PLATFORM are in place when Qt
    // chooses its platform.
    const bool onScreen = startScreen();
    if (!onScreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Lexorin"));
        platform::installChineseTranslations();
        if (!onScreen)
            display.clear();
        TestOnScreen t;
        rc = QTest::qExec(&t, argc, argv);
    }
    stopScreen();
    return rc;
}

#include "tst_onscreen.moc"
