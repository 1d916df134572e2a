// The 全文搜索 window over a program folder: results of the newest query only, 20 at a time and
// more on scroll, highlighted snippets, and the progress of an index being built.
#include "fixture.h"
#include "search/fulltextwindow.h"
#include "storage/db.h"
#include "tools/libsource.h"
#include "util/settings.h"

#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

// Drives a FulltextWindow against a program folder that initTestCase builds once; QtTest runs the
// slots in the order declared, so the first test searches before the second drops a table from
// funlib.
class TestFulltextWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newestQueryOnlyAndPages();
    void buildShowsProgressAndStops();

private:
    void shoot(QWidget *w, const char *name);
    // Built in initTestCase and shared by both tests, which search the libraries it holds.
    std::unique_ptr<ProgramFolder> folder;
};

void TestFulltextWindow::initTestCase()
{
    folder = std::make_unique<ProgramFolder>();
    QString catalogue;
    int n = 0;
    for (const char *lib : {"funlib", "phplib"}) {
        LibContent c;
        QString error;
        // Each library is read from data/<name> under LEXORIN_SOURCE_DIR; a failed read stops
        // initTestCase with the reader's error text, and QtTest then runs none of the tests.
        QVERIFY2(loadLibrarySource(qEnvironmentVariable("LEXORIN_SOURCE_DIR") + QStringLiteral("/data/") + QLatin1String(lib), c, error),
                 qPrintable(error));
        folder->addLibrary(QLatin1String(lib), c, false, true);
        // Items are numbered from 1. Since C++17 the left call of a chain runs before the right
        // call's arguments are evaluated, so ++n has already run when n == 1 is tested: funlib
        // becomes [Item1] with the first display name, and phplib becomes [Item2] with the second.
        catalogue += QStringLiteral("[Item%1]\nkmname=%2\nmdbname=%3\n")
                         .arg(++n)
                         .arg(n == 1 ? QStringLiteral("Delphi函数库") : QStringLiteral("PHP函数库"), QLatin1String(lib));
    }
    // Written once, after both libraries have been added.
    folder->writeCatalogue(catalogue);
}

void TestFulltextWindow::shoot(QWidget *w, const char *name)
{
    // A picture is saved only when LEXORIN_SHOTS is set and not empty; otherwise nothing is
    // written and the test goes on.
    const QString dir = qEnvironmentVariable("LEXORIN_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}

void TestFulltextWindow::newestQueryOnlyAndPages()
{
    FulltextWindow w;
    w.show();
    QSignalSpy opened(&w, &FulltextWindow::openHit);
    w.edit->setText(QStringLiteral("字符串"));
    // Two searches back to back, with no wait between them; the checks below expect the second
    // query's hit in row 0.
    w.searchNow();
    w.edit->setText(QStringLiteral("字符串转换 Int64"));
    w.searchNow();
    // Polled for up to 20 s, because the search finishes in the background.
    QTRY_VERIFY_WITH_TIMEOUT(w.upToDate(), 20000);
    QVERIFY(w.list->count() > 0);
    // Role UserRole + 1 holds the row's HTML snippet, with the matched words inside a highlighting
    // span.
    QVERIFY(w.list->item(0)->data(Qt::UserRole + 1).toString().contains(QStringLiteral("StrToInt64")));
    QVERIFY(w.list->item(0)->data(Qt::UserRole + 1).toString().contains(QStringLiteral(">字符串转换</span>")));
    shoot(&w, "fulltext-chinese.png");
    // No row lies over the next (the first row was once measured at a narrow width, and its
    // selected background covered the two below it).
    for (int i = 0; i + 1 < w.list->count(); ++i) {
        // The loop stops one row short of the end, so an empty list or a one-row list checks
        // nothing.
        const QRect row = w.list->visualItemRect(w.list->item(i));
        const QRect next = w.list->visualItemRect(w.list->item(i + 1));
        QVERIFY2(row.bottom() < next.top(), qPrintable(QStringLiteral("row %1: %2..%3, next from %4").arg(i).arg(row.top()).arg(row.bottom()).arg(next.top())));
    }

    w.edit->setText(QStringLiteral("字符串"));
    w.searchNow();
    QTRY_VERIFY_WITH_TIMEOUT(w.upToDate(), 20000);
    // The broad query finds more than one page of results, but only pageRows rows are listed at
    // first.
    QCOMPARE(w.list->count(), FulltextWindow::pageRows);
    // Scrolling to the end asks for the next page; the wait ends once exactly two pages are
    // listed.
    w.list->verticalScrollBar()->setValue(w.list->verticalScrollBar()->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(w.list->count() == 2 * FulltextWindow::pageRows, 20000);

    w.list->setFocus();
    w.list->setCurrentRow(1);
    // Return on the current row (the second) emits openHit once, with that row's hit.
    QTest::keyClick(w.list, Qt::Key_Return);
    QCOMPARE(opened.count(), 1);
    QVERIFY(!opened.at(0).at(0).value<search::Hit>().name.isEmpty());
}

void TestFulltextWindow::buildShowsProgressAndStops()
{
    {
        // Opened in its own block so that the connection is closed before the window searches.
        Connection lib;
        lib.setFile(folder->file(QStringLiteral("syslib/funlib.lib")), Settings::libraryPassword(), true);
        // With ftx_xefun dropped from funlib, the search below can show the progress bar; if the
        // search is done before the bar is seen, the stop step is skipped.
        Query(&lib).exec(QStringLiteral("drop table ftx_xefun"));
    }
    FulltextWindow w;
    w.show();
    w.edit->setText(QStringLiteral("IntToStr"));
    w.searchNow();
    QTRY_VERIFY_WITH_TIMEOUT(w.progress->isVisible() || w.upToDate(), 20000);
    if (w.progress->isVisible()) {
        shoot(&w, "fulltext-progress.png");
        // Stopping must leave the window up to date with the bar hidden.
        QTest::mouseClick(w.stop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.upToDate(), 20000);
        QVERIFY(!w.progress->isVisible());
    }
    w.searchNow(); // goes on from what was indexed
    QTRY_VERIFY_WITH_TIMEOUT(w.upToDate(), 20000);
    QVERIFY(w.list->count() > 0);
    // The first snippet starts with the function's name in bold.
    QVERIFY(w.list->item(0)->data(Qt::UserRole + 1).toString().startsWith(QStringLiteral("<div><b>IntToStr</b>")));
}

QTEST_MAIN(TestFulltextWindow)
#include "tst_fulltextwindow.moc"
