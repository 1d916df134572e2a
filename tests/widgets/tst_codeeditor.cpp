/*
 * Checks how the code editor picks a language and colours code. highlighterFor chooses a
 * highlighter from a library name, and setHighlighter loads the matching syntax definition. The
 * colours test lays out a sample program for each language and reads, through colourAt, the
 * formats the highlighter left on each block. It compares every character of a fragment with the
 * expected theme colour and weight. The last test checks that the line-number gutter widens as
 * line counts gain digits and that the viewport starts where the gutter ends.
 */
#include "widgets/codeeditor.h"

#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using Highlighter = CodeEditor::Highlighter;
Q_DECLARE_METATYPE(CodeEditor::Highlighter)

namespace {

// Theme colours the rows expect, as RGB.
const QColor Blue(0x00, 0x00, 0xFF);
const QColor Fuchsia(0xFF, 0x00, 0xFF);
const QColor Green(0x00, 0x80, 0x00);
const QColor Red(0xFF, 0x00, 0x00);
const QColor Black(0x00, 0x00, 0x00);

QString pascalSample()
{
    return QStringLiteral(
        "program ex;\n"
        "var s: string; X1: Integer;\n"
        "BEGIN\n"
        "  s := 'abc' + #65 + #$41; // note\n"
        "  X1 := $1F + 42 + 1.5 + Length('it''s' + 'a//b');\n"
        "  { brace } (* paren *)\n"
        "end.\n");
}

QString vbSample()
{
    return QStringLiteral(
        "dim s As String ' note\n"
        "Rem the whole line\n"
        "s = \"say \"\"hi\"\"\" & &H1F\n");
}

QString sample(CodeEditor::Highlighter h)
{
    switch (h) {
    case CodeEditor::Highlighter::Pascal: return pascalSample();
    case CodeEditor::Highlighter::VB: return vbSample();
    case CodeEditor::Highlighter::Cpp: return QStringLiteral("if (n > 0) return \"x\"; // c\n");
    case CodeEditor::Highlighter::Java: return QStringLiteral("if (n > 0) return \"x\"; // c\n");
    case CodeEditor::Highlighter::Php: return QStringLiteral("<?php\nif ($n > 0) return \"x\"; // c\n?>\n");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

// The colour the editor shows at a position of a block: the highlighter's format when one
// covers it, the editor's text colour otherwise.
QColor colourAt(const CodeEditor &editor, const QTextBlock &block, int pos, bool *bold = nullptr)
{
    QColor colour = editor.palette().color(QPalette::Text);
    if (bold)
        *bold = false;
    // Covering ranges are applied in list order: the last one decides the weight, and the last one
    // with a foreground decides the colour.
    const auto formats = block.layout()->formats();
    for (const QTextLayout::FormatRange &r : formats) {
        if (pos >= r.start && pos < r.start + r.length) {
            // A range without its own foreground, such as bold only, leaves the colour as it was.
            if (r.format.hasProperty(QTextFormat::ForegroundBrush))
                colour = r.format.foreground().color();
            if (bold)
                *bold = r.format.fontWeight() > QFont::Normal;
        }
    }
    return colour;
}

} // namespace

class TestCodeEditor : public QObject
{
    Q_OBJECT
private slots:
    void highlighterFor_data();
    void highlighterFor();
    void definitionLoads_data();
    void definitionLoads();
    void colours_data();
    void colours();
    void gutterGrowsWithDigits();
};

// Names are matched by ASCII-folded words in a fixed order. When none matches, including for an
// empty name, the answer is Pascal.
void TestCodeEditor::highlighterFor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Highlighter>("expected");
    QTest::newRow("delphi") << QStringLiteral("Delphi函数库") << Highlighter::Pascal;
    QTest::newRow("upper case") << QStringLiteral("DELPHI") << Highlighter::Pascal;
    // Java is checked before VB, so a name containing both goes to Java.
    QTest::newRow("java before vb") << QStringLiteral("VB and Java") << Highlighter::Java;
    QTest::newRow("php") << QStringLiteral("PHP函数") << Highlighter::Php;
    QTest::newRow("vb") << QStringLiteral("VB函数库") << Highlighter::VB;
    QTest::newRow("vc") << QStringLiteral("VC函数库") << Highlighter::Cpp;
    QTest::newRow("none of the words") << QStringLiteral("C++库") << Highlighter::Pascal;
    QTest::newRow("empty") << QString() << Highlighter::Pascal;
    // U+0130 lowers to 'i' in Unicode, but only ASCII folds here: no "delphi", so "vb" wins.
    QTest::newRow("non-ASCII capital") << QStringLiteral("DELPH\u0130 VB") << Highlighter::VB;
}

void TestCodeEditor::highlighterFor()
{
    QFETCH(QString, name);
    QFETCH(Highlighter, expected);
    QCOMPARE(CodeEditor::highlighterFor(name), expected);
}

// Each highlighter paired with the name its loaded definition reports. Pascal and VB load the
// program's own definitions; the others load stock ones.
void TestCodeEditor::definitionLoads_data()
{
    QTest::addColumn<Highlighter>("highlighter");
    QTest::addColumn<QString>("definition");
    QTest::newRow("pascal") << Highlighter::Pascal << QStringLiteral("Lexorin Pascal");
    QTest::newRow("vb") << Highlighter::VB << QStringLiteral("Lexorin VB");
    QTest::newRow("c++") << Highlighter::Cpp << QStringLiteral("C++");
    QTest::newRow("java") << Highlighter::Java << QStringLiteral("Java");
    QTest::newRow("php") << Highlighter::Php << QStringLiteral("PHP (HTML)");
}

void TestCodeEditor::definitionLoads()
{
    QFETCH(Highlighter, highlighter);
    QFETCH(QString, definition);
    CodeEditor editor;
    editor.setHighlighter(highlighter);
    QCOMPARE(editor.highlighter(), highlighter);
    QCOMPARE(editor.definitionName(), definition);
}

// Each row gives the highlighter, the sample line, a fragment found by its first occurrence on
// that line, and the colour and boldness every character of it must have.
void TestCodeEditor::colours_data()
{
    QTest::addColumn<Highlighter>("highlighter");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("bold");

    const auto P = Highlighter::Pascal;
    // Pascal keywords in any case are blue and bold. Identifiers and operators keep plain black.
    QTest::newRow("pascal keyword") << P << 0 << QStringLiteral("program") << Blue << true;
    QTest::newRow("pascal upper-case keyword") << P << 2 << QStringLiteral("BEGIN") << Blue << true;
    QTest::newRow("pascal type name") << P << 1 << QStringLiteral("string") << Blue << true;
    QTest::newRow("pascal identifier") << P << 3 << QStringLiteral("s") << Black << false;
    QTest::newRow("pascal identifier with digit") << P << 4 << QStringLiteral("X1") << Black << false;
    QTest::newRow("pascal assignment") << P << 3 << QStringLiteral(":=") << Black << false;
    QTest::newRow("pascal string") << P << 3 << QStringLiteral("'abc'") << Fuchsia << false;
    QTest::newRow("pascal decimal char code") << P << 3 << QStringLiteral("#65") << Red << false;
    QTest::newRow("pascal hex char code") << P << 3 << QStringLiteral("#$41") << Red << false;
    QTest::newRow("pascal line comment") << P << 3 << QStringLiteral("// note") << Green << false;
    QTest::newRow("pascal hex number") << P << 4 << QStringLiteral("$1F") << Blue << false;
    QTest::newRow("pascal number") << P << 4 << QStringLiteral("42") << Blue << false;
    QTest::newRow("pascal float") << P << 4 << QStringLiteral("1.5") << Blue << false;
    // A doubled quote stays inside the string.
    QTest::newRow("pascal doubled quote") << P << 4 << QStringLiteral("'it''s'") << Fuchsia << false;
    // Slashes inside a string do not start a comment.
    QTest::newRow("pascal slashes in string") << P << 4 << QStringLiteral("'a//b'") << Fuchsia << false;
    // The ); after the last string must be plain, which shows that the string ends at its closing
    // quote.
    QTest::newRow("pascal after string") << P << 4 << QStringLiteral(");") << Black << false;
    QTest::newRow("pascal brace comment") << P << 5 << QStringLiteral("{ brace }") << Green << false;
    QTest::newRow("pascal paren comment") << P << 5 << QStringLiteral("(* paren *)") << Green << false;

    const auto V = Highlighter::VB;
    // VB keywords are blue but, unlike Pascal's, not bold.
    QTest::newRow("vb keyword") << V << 0 << QStringLiteral("dim") << Blue << false;
    QTest::newRow("vb type") << V << 0 << QStringLiteral("String") << Blue << false;
    QTest::newRow("vb quote comment") << V << 0 << QStringLiteral("' note") << Green << false;
    QTest::newRow("vb rem comment") << V << 1 << QStringLiteral("Rem the whole line") << Green << false;
    QTest::newRow("vb string") << V << 2 << QStringLiteral("\"say \"\"hi\"\"\"") << Fuchsia << false;
    QTest::newRow("vb hex") << V << 2 << QStringLiteral("&H1F") << Blue << false;

    // The stock definitions take their colours from the same theme.
    const struct {
        Highlighter h;
        const char *name;
        int line;
    } stock[] = {{Highlighter::Cpp, "c++", 0}, {Highlighter::Java, "java", 0}, {Highlighter::Php, "php", 1}};
    for (const auto &s : stock) {
        const QByteArray n(s.name);
        QTest::newRow((n + " control flow").constData()) << s.h << s.line << QStringLiteral("return") << Blue << true;
        QTest::newRow((n + " string").constData()) << s.h << s.line << QStringLiteral("\"x\"") << Fuchsia << false;
        // The fragment 0 is the literal in n > 0, the first 0 on each of these lines.
        QTest::newRow((n + " number").constData()) << s.h << s.line << QStringLiteral("0") << Blue << false;
        QTest::newRow((n + " comment").constData()) << s.h << s.line << QStringLiteral("// c") << Green << false;
    }
}

void TestCodeEditor::colours()
{
    QFETCH(Highlighter, highlighter);
    QFETCH(int, line);
    QFETCH(QString, fragment);
    QFETCH(QColor, colour);
    QFETCH(bool, bold);

    // Text first, language after: switching the language has to recolour what is there.
    CodeEditor editor;
    editor.setPlainText(sample(highlighter));
    editor.setHighlighter(highlighter);
    // Lets any rehighlighting queued by the switch run before the formats are read.
    QCoreApplication::processEvents();

    const QTextBlock block = editor.document()->findBlockByNumber(line);
    QVERIFY(block.isValid());
    const int start = block.text().indexOf(fragment);
    QVERIFY2(start >= 0, qPrintable(fragment));
    for (int i = start; i < start + fragment.size(); ++i) {
        bool isBold = false;
        const QColor at = colourAt(editor, block, i, &isBold);
        // The failure message names the offset into the fragment and the colour found there.
        const QByteArray where = QByteArray::number(i - start) + " of " + fragment.toUtf8();
        QVERIFY2(at == colour, (where + ": " + at.name().toLatin1()).constData());
        QVERIFY2(isBold == bold, where.constData());
    }
}

// Eight "a\n" lines make nine blocks, the last one empty, so the gutter shows one digit. 999 make
// 1,000 blocks and four digits.
void TestCodeEditor::gutterGrowsWithDigits()
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("a\n").repeated(8));
    const int nine = editor.lineNumberAreaWidth();
    editor.setPlainText(QStringLiteral("a\n").repeated(999));
    const int thousand = editor.lineNumberAreaWidth();
    QVERIFY(thousand > nine);
    // The gutter fits at least the widest number, 1000, in the editor font.
    QVERIFY(thousand >= editor.fontMetrics().horizontalAdvance(QStringLiteral("1000")));
    // The viewport's left margin equals the gutter width, so text starts right after the numbers.
    QCOMPARE(editor.viewport()->geometry().left() - editor.contentsRect().left(), thousand);
}

QTEST_MAIN(TestCodeEditor)
#include "tst_codeeditor.moc"
