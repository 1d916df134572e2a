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
#include <QWebEngineView>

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
    QTest::newRow("welcome") << QStringLiteral("assets/pages/wel.htm") << QStringLiteral("欢迎使用 Lexorin");
    QTest::newRow("local notice") << QStringLiteral("assets/pages/addtool2.htm") << QStringLiteral("Lexorin 公告");
    QTest::newRow("help") << QStringLiteral("assets/pages/help/index.htm") << QStringLiteral("Lexorin 使用帮助");
}

void TestWelcome::shippedPagesLoad()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    TWebBrowser browser;
    browser.resize(900, 600);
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
    QSignalSpy done(form.wb1, &TWebBrowser::DocumentComplete);
    form.show();
    QVERIFY(done.wait(60000));
    QCOMPARE(done.first().first().toBool(), true);
    QCOMPARE(form.pc1->currentIndex(), 0);
    QCOMPARE(form.wb1->view()->title(), QStringLiteral("欢迎使用 Lexorin"));
    // The notice panel's browser is not started until there is a notice to show.
    QVERIFY(!form.ad->view());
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
