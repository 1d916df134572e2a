/*
 * Tests that dataseed::prepare fills the user's data folder from an installed program's shipped
 * files on first start, and on later starts keeps what the user changed while taking in newer
 * shipped libraries. init runs before each test and builds a fresh temporary tree. The tree holds
 * a program folder with the installed marker and a shipped folder with two libraries, three ini
 * files and a page. XDG_DATA_HOME points into the tree, so Tmylib::getpath resolves to
 * xdg/lexorin/. Tests call prepare several times to act out restarts and upgrades, changing
 * shipped or user files between calls. cleanup resets the program folder and XDG_DATA_HOME before
 * the tree goes.
 */
#include "fixture.h"
#include "storage/catalogue.h"
#include "storage/editrecord.h"
#include "storage/libfile.h"
#include "storage/dataseed.h"
#include "util/mylib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using testfiles::readFile;
using testfiles::writeFile;

// The data folder of an installed program: a package root <root>/usr/lib/lexorin (the program
// folder with its marker) and <root>/usr/share/lexorin (the shipped files), and a home.
class TestUserData : public QObject
{
    Q_OBJECT

    QTemporaryDir *tmp = nullptr;
    // program is the folder handed to Tmylib::setProgramDir; shipped and home end in a slash so
    // relative names append directly; xdg is the value given to XDG_DATA_HOME.
    QString program, shipped, xdg, home;

    // ship writes into the package as an upgrade would, while user reads the copy in the data
    // folder.
    void ship(const QString &relative, const QByteArray &bytes) { writeFile(shipped + relative, bytes); }
    QByteArray user(const QString &relative) const { return readFile(home + relative); }
    void prepare()
    {
        QString error;
        // A failed QVERIFY2 returns from this helper only; the caller goes on, but the running
        // test is already marked failed with the error text from dataseed::prepare.
        QVERIFY2(dataseed::prepare(&error), qPrintable(error));
    }

private slots:
    void init()
    {
        tmp = new QTemporaryDir;
        program = tmp->filePath(QStringLiteral("root/usr/lib/lexorin"));
        shipped = tmp->filePath(QStringLiteral("root/usr/share/lexorin/"));
        xdg = tmp->filePath(QStringLiteral("xdg"));
        home = xdg + QStringLiteral("/lexorin/");
        // The empty marker file makes Tmylib treat the program as installed;
        // programFolderWithoutMarkerKeepsEverythingBeside shows that without it data stays beside
        // the program.
        writeFile(program + QLatin1Char('/') + QLatin1String(Tmylib::kInstalledMarker), "");
        ship(QStringLiteral("syslib/funlib.lib"), "funlib v1");
        ship(QStringLiteral("syslib/userlib.lib"), "user database template");
        // The shipped catalogue names one library, funlib, so upgrade can count how many entries a
        // new library version adds.
        ship(QStringLiteral("mytklib.ini"), "[Item1]\nkmname=Delphi函数库\nmdbname=funlib\ndaver=2026-12-01\n");
        ship(QStringLiteral("lexorin.ini"), "[server]\n");
        ship(QStringLiteral("softinfo.ini"), "[Mycount]\n");
        ship(QStringLiteral("wel.htm"), "welcome");
        Tmylib::setProgramDir(program);
        // LEXORIN_HOME takes precedence over XDG_DATA_HOME (see homeWinsAndPagesStayShipped), so
        // it is cleared to keep getpath on the XDG home.
        qunsetenv("LEXORIN_HOME");
        qputenv("XDG_DATA_HOME", xdg.toUtf8());
    }
    void cleanup()
    {
        // An empty program folder resets Tmylib before the temporary tree is deleted, so no later
        // test resolves paths into a removed folder.
        Tmylib::setProgramDir(QString());
        qunsetenv("XDG_DATA_HOME");
        delete tmp;
    }

    void firstStartFillsDataFolder()
    {
        // Both paths end in a slash, because helpers and callers append relative names such as
        // syslib/funlib.lib directly.
        QCOMPARE(Tmylib::getpath(), home);
        QCOMPARE(Tmylib::shippedpath(), shipped);
        prepare();
        // Every non-page shipped file arrives byte for byte.
        for (const char *f : {"syslib/funlib.lib", "syslib/userlib.lib", "mytklib.ini", "lexorin.ini", "softinfo.ini"})
            QCOMPARE(user(QLatin1String(f)), readFile(shipped + QLatin1String(f)));
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("wel.htm"))); // pages stay in the package
        // The copy must be writable by its owner, because the user later edits libraries in place.
        QVERIFY(QFileInfo(home + QStringLiteral("syslib/funlib.lib")).permissions() & QFile::WriteOwner);
    }

    void userFilesSurviveRestart()
    {
        prepare();
        writeFile(home + QStringLiteral("syslib/userlib.lib"), "my articles");
        writeFile(home + QStringLiteral("lexorin.ini"), "[server]\nbase=http://mine\n");
        writeFile(home + QStringLiteral("syslib/funlib.lib"), "funlib v1 + my function");
        // The edit is recorded against home; with that record the second prepare leaves the user's
        // version of the library alone.
        editrecord::noteEdited(home + QStringLiteral("syslib/funlib.lib"), home);
        prepare();
        QCOMPARE(user(QStringLiteral("syslib/userlib.lib")), QByteArray("my articles"));
        QCOMPARE(user(QStringLiteral("lexorin.ini")), QByteArray("[server]\nbase=http://mine\n"));
        QCOMPARE(user(QStringLiteral("syslib/funlib.lib")), QByteArray("funlib v1 + my function"));
    }

    // One row per case: a library the user never touched is replaced by the newer shipped one, an
    // edited one is kept and the new version is put beside it.
    void upgrade_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("never edited: replaced") << false;
        QTest::newRow("edited: kept, new one beside") << true;
    }
    void upgrade()
    {
        QFETCH(bool, edited);
        prepare();
        if (edited) {
            writeFile(home + QStringLiteral("syslib/funlib.lib"), "funlib v1 + my function");
            editrecord::noteEdited(home + QStringLiteral("syslib/funlib.lib"), home);
        }
        ship(QStringLiteral("syslib/funlib.lib"), "funlib v2");
        ship(QStringLiteral("syslib/userlib.lib"), "user database template v2");
        prepare();
        prepare(); // a second start changes nothing more
        // The user database is never refreshed from a newer template, since it holds the user's
        // own data.
        QCOMPARE(user(QStringLiteral("syslib/userlib.lib")), QByteArray("user database template"));
        const QList<CatalogueEntry> entries = Catalogue::read();
        if (!edited) {
            QCOMPARE(user(QStringLiteral("syslib/funlib.lib")), QByteArray("funlib v2"));
            QVERIFY(!QFileInfo::exists(home + QStringLiteral("syslib/funlib-new.lib")));
            // An unedited library is replaced in place, so the catalogue keeps its single entry.
            QCOMPARE(entries.size(), 1);
            return;
        }
        // The edited file keeps its bytes; version 2 goes to funlib-new.lib, and the catalogue
        // gains a second entry with a suffixed kmname whose mdbname is funlib-new.
        QCOMPARE(user(QStringLiteral("syslib/funlib.lib")), QByteArray("funlib v1 + my function"));
        QCOMPARE(user(QStringLiteral("syslib/funlib-new.lib")), QByteArray("funlib v2"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].kmname, QStringLiteral("Delphi函数库（新版）"));
        QCOMPARE(entries[1].mdbname, QStringLiteral("funlib-new"));

        // The next upgrade refreshes the copy beside, still catalogued once.
        ship(QStringLiteral("syslib/funlib.lib"), "funlib v3");
        // Version 3 overwrites funlib-new.lib instead of making another copy, so the entry count
        // stays at 2.
        prepare();
        QCOMPARE(user(QStringLiteral("syslib/funlib.lib")), QByteArray("funlib v1 + my function"));
        QCOMPARE(user(QStringLiteral("syslib/funlib-new.lib")), QByteArray("funlib v3"));
        QCOMPARE(Catalogue::read().size(), 2);
    }

    // Each build of a library file has a salt of its own: a package rebuilt from the same sources
    // ships other bytes, which is no newer library. A changed library still is.
    void rebuiltLibraryIsNotNewer_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("never edited") << false;
        QTest::newRow("edited") << true;
    }
    // edited picks whether the user's copy is marked as edited before the shipped library is
    // rebuilt.
    void rebuiltLibraryIsNotNewer()
    {
        QFETCH(bool, edited);
        const QString shippedLib = shipped + QStringLiteral("syslib/funlib.lib");
        const QString userLib = home + QStringLiteral("syslib/funlib.lib");
        LibFile::create(shippedLib, sampleLibrary());
        prepare();
        if (edited)
            editrecord::noteEdited(userLib, home);
        const QByteArray before = user(QStringLiteral("syslib/funlib.lib"));
        LibFile::create(shippedLib, sampleLibrary());
        // Two builds of the same content differ in bytes, which is what this test relies on.
        QVERIFY(readFile(shippedLib) != before);
        prepare();
        // Equal content means no upgrade: the user's bytes stay, no -new copy appears and no entry
        // is catalogued.
        QCOMPARE(user(QStringLiteral("syslib/funlib.lib")), before);
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("syslib/funlib-new.lib")));
        QCOMPARE(Catalogue::read().size(), 1);

        // A changed description in the first function counts as a newer library.
        LibContent changed = sampleLibrary();
        changed.functions[0].description += QStringLiteral(" (revised)");
        LibFile::create(shippedLib, changed);
        prepare();
        // Unedited, the new library replaces funlib.lib; edited, it lands in funlib-new.lib.
        const QString takenInto = edited ? QStringLiteral("syslib/funlib-new.lib") : QStringLiteral("syslib/funlib.lib");
        QCOMPARE(user(takenInto), readFile(shippedLib));
        // The user's funlib.lib keeps its old bytes exactly when it was marked edited.
        QCOMPARE(user(QStringLiteral("syslib/funlib.lib")) == before, edited);
    }

    // A library added to the package in a later version is copied into the data folder and
    // catalogued from the shipped catalogue's new section.
    void newlyShippedLibraryIsCatalogued()
    {
        prepare();
        ship(QStringLiteral("syslib/clib.lib"), "clib");
        ship(QStringLiteral("mytklib.ini"), "[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"
                                            "[Item2]\nkmname=C函数库\nmdbname=clib\ndaver=2027-01-01\n");
        prepare();
        QCOMPARE(user(QStringLiteral("syslib/clib.lib")), QByteArray("clib"));
        const QList<CatalogueEntry> entries = Catalogue::read();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].mdbname, QStringLiteral("clib"));
    }

    // LEXORIN_HOME wins over XDG_DATA_HOME and gets a trailing slash, while pages are still read
    // from the shipped folder; the XDG home is never created.
    void homeWinsAndPagesStayShipped()
    {
        QTemporaryDir own;
        qputenv("LEXORIN_HOME", own.path().toUtf8());
        QCOMPARE(Tmylib::getpath(), own.path() + QLatin1Char('/'));
        QCOMPARE(Tmylib::shippedpath(), shipped);
        prepare();
        QCOMPARE(readFile(own.filePath(QStringLiteral("syslib/funlib.lib"))), QByteArray("funlib v1"));
        QVERIFY(!QFileInfo::exists(home));
        // Cleared here because cleanup clears only XDG_DATA_HOME.
        qunsetenv("LEXORIN_HOME");
    }

    void programFolderWithoutMarkerKeepsEverythingBeside()
    {
        // Without the marker, the program folder serves as both the data folder and the shipped
        // folder.
        QFile::remove(program + QLatin1Char('/') + QLatin1String(Tmylib::kInstalledMarker));
        QVERIFY(!Tmylib::installed());
        QCOMPARE(Tmylib::getpath(), program + QLatin1Char('/'));
        QCOMPARE(Tmylib::shippedpath(), program + QLatin1Char('/'));
        prepare();
        QVERIFY(!QFileInfo::exists(home));
        // prepare creates no XDG home and does not copy the shipped catalogue into the program
        // folder.
        QVERIFY(!QFileInfo::exists(program + QStringLiteral("/mytklib.ini")));
    }

    void relativeXdgDataHomeIsIgnored()
    {
        qputenv("XDG_DATA_HOME", "relative/share");
        // A relative XDG_DATA_HOME is not honoured, as the XDG base directory rules require
        // absolute paths, so getpath falls back to ~/.local/share.
        QCOMPARE(Tmylib::getpath(), QDir::homePath() + QStringLiteral("/.local/share/lexorin/"));
    }

    void unwritableHomeIsReported()
    {
        // A plain file where the data folder should be makes the folder impossible to create.
        writeFile(xdg + QStringLiteral("/lexorin"), "a file where the folder should be");
        QString error;
        QVERIFY(!dataseed::prepare(&error));
        // prepare returns false, and its message names the path that could not be used.
        QVERIFY(error.contains(home));
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestUserData)
#include "tst_dataseed.moc"
