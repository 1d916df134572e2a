#include "app/browser.h"
#include "app/sortthread.h"
#include "app/tform1.h"
#include "fixture.h"
#include "platform/msg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

// Notes whether a browser's engine view existed when the browser first painted.
class FirstPaintSpy : public QObject
{
public:
    explicit FirstPaintSpy(TWebBrowser *browser) : browser_(browser) { browser->installEventFilter(this); }
    bool painted = false;
    bool engineAtFirstPaint = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !painted) {
            painted = true;
            engineAtFirstPaint = browser_->view() != nullptr;
        }
        return false;
    }

private:
    TWebBrowser *browser_;
};

// The real browser engine: the shipped pages load and the main window shows the welcome page.
class TestWelcome : public QObject
{
    Q_OBJECT
private slots:
    void shippedPagesLoad_data();
    void shippedPagesLoad();
    void mainWindowShowsWelcomePage();
};

static QString sourceDir()
{
    return qEnvironmentVariable("LEXORIN_SOURCE_DIR");
}

void TestWelcome::shippedPagesLoad_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("shown");
    QTest::newRow("welcome") << QStringLiteral("assets/pages/wel.htm") << QStringLiteral("欢迎使用 Lexorin") << true;
    QTest::newRow("local notice") << QStringLiteral("assets/pages/addtool2.htm") << QStringLiteral("Lexorin 公告") << true;
    QTest::newRow("help") << QStringLiteral("assets/pages/help/index.htm") << QStringLiteral("Lexorin 使用帮助") << true;
    // A browser never put on the screen starts its engine after waiting a second.
    QTest::newRow("welcome, never shown") << QStringLiteral("assets/pages/wel.htm") << QStringLiteral("欢迎使用 Lexorin")
                                          << false;
}

void TestWelcome::shippedPagesLoad()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    QFETCH(bool, shown);
    TWebBrowser browser;
    browser.resize(900, 600);
    if (shown)
        browser.show();
    QSignalSpy done(&browser, &TWebBrowser::DocumentComplete);
    browser.Navigate(QUrl::fromLocalFile(QDir(sourceDir()).filePath(page)));
    QVERIFY(done.wait(60000));
    QCOMPARE(done.first().first().toBool(), true);
    QVERIFY(browser.view());
    QCOMPARE(browser.view()->title(), title);
}

void TestWelcome::mainWindowShowsWelcomePage()
{
    ProgramFolder folder;
    QFile page(QDir(sourceDir()).filePath(QStringLiteral("assets/pages/wel.htm")));
    QVERIFY(page.open(QIODevice::ReadOnly));
    folder.writeFile(QStringLiteral("wel.htm"), page.readAll());
    platform::MessageRecorder recorder;

    TForm1 form;
    // The engine waits until the window is on the screen; until the page draws itself the
    // browser shows the page's own background colour, never black.
    QVERIFY(!form.wb1->view());
    const QImage before = form.wb1->grab().toImage();
    QVERIFY(!before.isNull());
    QCOMPARE(before.pixelColor(before.rect().center()), TForm1::welcomeBackground());
    FirstPaintSpy firstPaint(form.wb1);
    QSignalSpy done(form.wb1, &TWebBrowser::DocumentComplete);
    form.show();
    QVERIFY(done.wait(60000));
    QCOMPARE(done.first().first().toBool(), true);
    QVERIFY(firstPaint.painted);
    QVERIFY(!firstPaint.engineAtFirstPaint);
    QCOMPARE(form.wb1->view()->page()->backgroundColor(), TForm1::welcomeBackground());
    QCOMPARE(form.pc1->currentIndex(), 0);
    QCOMPARE(form.wb1->view()->title(), QStringLiteral("欢迎使用 Lexorin"));
    // The notice panel's browser is not started until there is a notice to show; then it is.
    QVERIFY(!form.ad->view());
    folder.writeFile(QStringLiteral("addtool2.htm"), QByteArrayLiteral("<html><body>notice</body></html>"));
    QSignalSpy notice(form.ad, &TWebBrowser::DocumentComplete);
    form.showad(2, QString());
    QVERIFY(notice.wait(60000));
    QCOMPARE(notice.first().first().toBool(), true);
    QVERIFY(form.Panel4->isVisible());
    QVERIFY(recorder.records.isEmpty());
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    OnlineChecks::setEnabled(false);
    TestWelcome t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_welcome.moc"
