/*
 * Checks the start-up's display decisions in the platform layer: whether to draw without OpenGL,
 * judged from a fake device folder and an environment built for each row; how the program's own
 * QT_XCB_GL_INTEGRATION is set and later removed; whether a window manager is detected on a real X
 * server; and where the first window goes. initTestCase starts a virtual X server and opens one
 * xcb connection, which the window-manager tests share through conn_ and root_. When that fails,
 * only those tests skip. cleanupTestCase closes the connection before stopping the server.
 */
#include "platform/display.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <xcb/xcb.h>

// The display decisions of the start-up: drawing without OpenGL when no graphics device can be
// opened, and whether a window manager runs (asked of a real X server, Xvfb).
class TestDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void softwareDrawingWanted_data();
    void softwareDrawingWanted();
    void variableRemovedAfterStart_data();
    void variableRemovedAfterStart();
    void windowManagerCheck_data();
    void windowManagerCheck();
    void realWindowManager();
    void firstGeometry_data();
    void firstGeometry();

private:
    xcb_atom_t atom(const char *name);
    void setCheck(xcb_window_t on, xcb_window_t value);

    // The virtual X server started by initTestCase; it never runs when the program cannot be
    // found.
    QProcess xvfb_;
    // The server's display number in ":N" form, handed through DISPLAY to the window manager that
    // realWindowManager starts.
    QByteArray display_;
    // The one connection to the virtual server. Null means no server, and every test that needs X
    // skips.
    xcb_connection_t *conn_ = nullptr;
    // Root window of the server's first screen, where the check property is written and read.
    xcb_window_t root_ = 0;
};

void TestDisplay::initTestCase()
{
    // Without the program nothing is started and conn_ stays null, so only the tests that need X
    // are skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return;
    // Xvfb picks a free display itself and writes its number to standard output.
    xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp")});
    QByteArray number;
    // The number may arrive in pieces, so output is gathered until a newline ends it, giving up
    // after 20 seconds pass with nothing new to read.
    while (!number.contains('\n') && xvfb_.waitForReadyRead(20000))
        number += xvfb_.readAllStandardOutput();
    if (!number.contains('\n'))
        return;
    // For example, an output of "99\n" becomes the display name ":99".
    display_ = ':' + number.trimmed();
    conn_ = xcb_connect(display_.constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(conn_));
    // The server was started with a single screen, so the first root is the only one.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
}

void TestDisplay::cleanupTestCase()
{
    if (conn_)
        xcb_disconnect(conn_);
    // The server is stopped only after the connection to it is closed, and it is given up to five
    // seconds to exit.
    xvfb_.terminate();
    xvfb_.waitForFinished(5000);
}

// Creates one entry of a fake device folder from a "kind:relative path" spec: dir makes a folder,
// link a symbolic link, and anything else an empty file. Parent folders are made first.
static void makeDevice(const QString &root, const QString &spec)
{
    const QString kind = spec.section(QLatin1Char(':'), 0, 0);
    // Everything after the first colon is the path, so "dir:dri/by-path" gives root/dri/by-path.
    const QString path = root + QLatin1Char('/') + spec.section(QLatin1Char(':'), 1);
    QDir().mkpath(QFileInfo(path).path());
    if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("link")) {
        // The target root/gone is never created, so the link always dangles.
        QVERIFY(QFile::link(root + QStringLiteral("/gone"), path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

void TestDisplay::softwareDrawingWanted_data()
{
    QTest::addColumn<QStringList>("devices"); // file:, dir: (cannot be opened), link: (dangling)
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("software");
    const QStringList x11{QStringLiteral("DISPLAY=:5")};
    const QStringList none;
    // With DISPLAY set and no dri folder at all, software drawing is wanted.
    QTest::newRow("no /dev/dri") << none << x11 << true;
    // Entries not named as cards or render nodes, here by-path and controlD64, do not count as a
    // graphics device.
    QTest::newRow("dri without cards") << QStringList{QStringLiteral("dir:dri/by-path"), QStringLiteral("file:dri/controlD64")}
                                       << x11 << true;
    // A card, a render node or the nvidia0 device file that opens as a file means OpenGL is kept.
    QTest::newRow("card") << QStringList{QStringLiteral("file:dri/card0")} << x11 << false;
    QTest::newRow("render node") << QStringList{QStringLiteral("file:dri/renderD128")} << x11 << false;
    QTest::newRow("nvidia") << QStringList{QStringLiteral("file:nvidia0")} << x11 << false;
    // A folder or a dangling link under a card's name cannot be opened, so it counts as no device.
    // One openable card beside a dangling one is enough.
    QTest::newRow("card that is a folder") << QStringList{QStringLiteral("dir:dri/card0")} << x11 << true;
    QTest::newRow("dangling card link") << QStringList{QStringLiteral("link:dri/card0"), QStringLiteral("link:dri/renderD128")}
                                        << x11 << true;
    QTest::newRow("one good card of two") << QStringList{QStringLiteral("link:dri/card0"), QStringLiteral("file:dri/card1")}
                                          << x11 << false;
    // Without DISPLAY nothing asks for software. An explicit xcb platform, with or without options
    // after the colon, still does; a wayland one does not.
    QTest::newRow("no display") << none << QStringList() << false;
    QTest::newRow("xcb named") << none << (x11 + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")}) << true;
    QTest::newRow("xcb with options") << none << (x11 + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb:nomousegrab")}) << true;
    QTest::newRow("wayland") << none << (x11 + QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland")}) << false;
    // A GL integration or Quick backend the user set, even an empty value, is left alone: software
    // drawing is not wanted.
    QTest::newRow("user's GL integration") << none << (x11 + QStringList{QStringLiteral("QT_XCB_GL_INTEGRATION=xcb_egl")}) << false;
    QTest::newRow("user's empty GL integration") << none << (x11 + QStringList{QStringLiteral("QT_XCB_GL_INTEGRATION=")}) << false;
    QTest::newRow("user's Quick backend") << none << (x11 + QStringList{QStringLiteral("QT_QUICK_BACKEND=software")}) << false;
    // LEXORIN_OPENGL overrides the device scan: 1 keeps OpenGL, and 0 forces software even beside
    // a card, but only where X11 is in use.
    QTest::newRow("ours keeps OpenGL") << none << (x11 + QStringList{QStringLiteral("LEXORIN_OPENGL=1")}) << false;
    QTest::newRow("ours forces software") << QStringList{QStringLiteral("file:dri/card0")}
                                          << (x11 + QStringList{QStringLiteral("LEXORIN_OPENGL=0")}) << true;
    QTest::newRow("ours without X11") << none << QStringList{QStringLiteral("LEXORIN_OPENGL=0")} << false;
}

void TestDisplay::softwareDrawingWanted()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, env);
    QFETCH(bool, software);
    QTemporaryDir dev;
    for (const QString &d : devices)
        makeDevice(dev.path(), d);
    QProcessEnvironment e;
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    // Both the environment and the device folder are handed in, so each row supplies its own.
    QCOMPARE(platform::softwareDrawingWanted(e, dev.path()), software);
}

void TestDisplay::variableRemovedAfterStart_data()
{
    QTest::addColumn<QByteArray>("users"); // the user's QT_XCB_GL_INTEGRATION, null for none
    QTest::addColumn<bool>("prepared");
    QTest::newRow("ours") << QByteArray() << true;
    QTest::newRow("the user's") << QByteArray("xcb_glx") << false;
}

void TestDisplay::variableRemovedAfterStart()
{
    QFETCH(QByteArray, users);
    QFETCH(bool, prepared);
    // Sets up a case that wants software drawing: the xcb platform, a display, and the program's
    // variable forcing software.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", ":5");
    qputenv("LEXORIN_OPENGL", "0");
    qunsetenv("QT_QUICK_BACKEND");
    // A null array means the user set no GL integration; an empty one would be a set but empty
    // value.
    if (users.isNull())
        qunsetenv("QT_XCB_GL_INTEGRATION");
    else
        qputenv("QT_XCB_GL_INTEGRATION", users);

    // Preparing reports true and writes none into the variable only when the variable was the
    // program's to set. A value of the user's is left as it was.
    QCOMPARE(platform::prepareSoftwareDrawing(), prepared);
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), users.isNull() ? QByteArray("none") : users);
    // Forgetting removes the program's none again, so the variable ends unset, while the user's
    // value survives unchanged.
    platform::forgetSoftwareDrawing();
    QCOMPARE(qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"), !users.isNull());
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), users);
    // Leaves the process environment clean for the next row.
    qunsetenv("QT_XCB_GL_INTEGRATION");
}

xcb_atom_t TestDisplay::atom(const char *name)
{
    // only_if_exists is false, so the atom is created on the server if it does not exist yet. The
    // call blocks until the reply arrives.
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, false, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb replies are allocated for the caller to free; free also accepts the null of a failed
    // request.
    std::free(r);
    return a;
}

void TestDisplay::setCheck(xcb_window_t on, xcb_window_t value)
{
    // Replaces the property on the given window with a single 32-bit window id.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, on, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1, &value);
}

void TestDisplay::windowManagerCheck_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("running");
    QTest::newRow("no property") << QStringLiteral("none") << false;
    QTest::newRow("check window names itself") << QStringLiteral("self") << true;
    QTest::newRow("check window names another") << QStringLiteral("other") << false;
    QTest::newRow("check window without property") << QStringLiteral("bare") << false;
    QTest::newRow("check window gone") << QStringLiteral("stale") << false;
}

void TestDisplay::windowManagerCheck()
{
    if (!conn_)
        QSKIP("Xvfb is not available");
    QFETCH(QString, setup);
    QFETCH(bool, running);
    // Removes any check an earlier row left, so each row starts with no window manager recorded on
    // the root.
    xcb_delete_property(conn_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
    // Creates a 1x1 input-only child of the root that is never mapped; it only has to carry a
    // property.
    auto newWindow = [this] {
        const xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        return w;
    };
    const xcb_window_t w = newWindow();
    // In self, the root names a check window that names itself, the one setup expected to count as
    // running. In other it names a different window, in bare it lacks the property, and in stale
    // it names a window that is then destroyed.
    if (setup == QLatin1String("self")) {
        setCheck(root_, w);
        setCheck(w, w);
    } else if (setup == QLatin1String("other")) {
        setCheck(root_, w);
        setCheck(w, newWindow());
    } else if (setup == QLatin1String("bare")) {
        setCheck(root_, w);
    } else if (setup == QLatin1String("stale")) {
        setCheck(root_, w);
        setCheck(w, w);
        xcb_destroy_window(conn_, w);
    }
    // Flushes the queued requests so the server has them before the check queries it.
    xcb_flush(conn_);
    QCOMPARE(platform::windowManagerRunning(conn_, root_), running);
    // The property is removed again so that later tests, realWindowManager above all, start with
    // none.
    xcb_delete_property(conn_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
    xcb_flush(conn_);
}

void TestDisplay::realWindowManager()
{
    if (!conn_)
        QSKIP("Xvfb is not available");
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("openbox is not installed");
    // Before the window manager starts, the root carries no check, so nothing counts as running.
    QCOMPARE(platform::windowManagerRunning(conn_, root_), false);
    QProcess wm;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    wm.setProcessEnvironment(env);
    // Session management is turned off for the window manager, and DISPLAY points it at the
    // virtual server.
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(wm.waitForStarted());
    // Polls until the window manager has set its properties, for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(platform::windowManagerRunning(conn_, root_), 30000);
    // Once it has gone, the property it leaves on the root window no longer counts.
    wm.terminate();
    QVERIFY(wm.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!platform::windowManagerRunning(conn_, root_), 10000);
}

void TestDisplay::firstGeometry_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("none: the whole available screen") << false << QRect(0, 0, 1600, 900);
    // With a window manager, the 931x542 window is centred in 1600x900: x = (1600 - 931) / 2 = 334
    // after rounding down, and y = (900 - 542) / 2 = 179. Without one, the window takes the whole
    // available area.
    QTest::newRow("one: centred, maximised by it") << true << QRect(334, 179, 931, 542);
}

void TestDisplay::firstGeometry()
{
    QFETCH(bool, windowManager);
    QFETCH(QRect, expected);
    QCOMPARE(platform::firstGeometry(windowManager, QRect(0, 0, 931, 542), QRect(0, 0, 1600, 900)), expected);
}

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_display.moc"
