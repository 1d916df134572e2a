// Every library the program offers, built from its source as the build makes it, installed into
// a program folder and browsed on the function page with the highlighter of its language.
#include "fixture.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "tools/libsource.h"
#include "widgets/browsetree.h"
#include "widgets/codeeditor.h"
#include "widgets/mainstate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

class TestLibraries : public QObject
{
    Q_OBJECT
private slots:
    void installedAndBrowsed_data();
    void installedAndBrowsed();
};

// Each row names a source folder under data/, the title the catalogue gives it, the highlighter
// the page must choose, and one function whose unit and the start of whose example are checked
// after a lookup.
void TestLibraries::installedAndBrowsed_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("kmname");
    QTest::addColumn<int>("highlighter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("codeStart");

    using H = CodeEditor::Highlighter;
    QTest::newRow("Delphi") << "funlib" << "Delphi函数库" << int(H::Pascal) << "Copy" << "System"
                            << "program";
    QTest::newRow("C") << "clib" << "VC/C标准函数库" << int(H::Cpp) << "strncpy" << "string.h" << "#include";
    QTest::newRow("Java") << "javalib" << "Java函数库" << int(H::Java) << "String.substring"
                          << "java.lang.String" << "public class Main";
    QTest::newRow("PHP") << "phplib" << "PHP函数库" << int(H::Php) << "str_pad" << "standard" << "<?php";
}

void TestLibraries::installedAndBrowsed()
{
    QFETCH(QString, source);
    QFETCH(QString, kmname);
    QFETCH(int, highlighter);
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(QString, codeStart);

    LibContent content;
    QString error;
    QVERIFY2(loadLibrarySource(qEnvironmentVariable("LEXORIN_SOURCE_DIR") + QStringLiteral("/data/") + source, content, error),
             qPrintable(error));

    ProgramFolder pf;
    platform::MessageRecorder rec;
    // Data modules are created before any library is installed and are destroyed at the end of the
    // run.
    createDataModules();
    pf.addLibrary(source, content);
    // The tested library is always Item2, so index 1 of sy selects it. Item1 is always funlib,
    // which makes both items the same library in the Delphi row.
    pf.writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=") + kmname
                      + QStringLiteral("\nmdbname=") + source + QStringLiteral("\ndaver=2026-12-13\n"));
    // Item1 needs a funlib file. The Delphi row already installed the real one, so only the other
    // rows add the sample library.
    if (source != QLatin1String("funlib"))
        pf.addLibrary(QStringLiteral("funlib"), sampleLibrary());

    MainState state;
    TFunPage page(&state);
    page.treeWaitMs = 0;
    page.gettklist();
    page.sy->setCurrentIndex(1);
    page.syChange();
    // syChange leaves the chosen item's mdbname in state.pubconn.
    QCOMPARE(state.pubconn, source);
    QCOMPARE(int(page.mydem->highlighter()), highlighter);
    QVERIFY(!page.mydem->definitionName().isEmpty());
    // cb1 must hold one entry per category of the source.
    QCOMPARE(page.cb1->count(), content.categories.size());

    // Every function is in the letter tree.
    int listed = 0;
    // Children of all top-level tv1 items are summed, so the total must match the number of
    // functions in the source.
    for (int i = 0; i < page.tv1->topLevelItemCount(); ++i)
        listed += page.tv1->topLevelItem(i)->childCount();
    QCOMPARE(listed, content.functions.size());

    page.fe1->setText(name);
    page.SpeedButton6Click();
    // Any message that rec records during the lookup fails the test and prints every recorded
    // text.
    QVERIFY2(rec.records.isEmpty(), qPrintable(rec.texts().join(QLatin1Char('\n'))));
    QCOMPARE(page.Edit3->text(), name);
    QCOMPARE(page.Edit4->text(), unit);
    QVERIFY(page.mydem->toPlainText().startsWith(codeStart));
    QVERIFY(!page.Memo1->toPlainText().isEmpty());
    destroyDataModules();
}

QTEST_MAIN(TestLibraries)
#include "tst_libraries.moc"
