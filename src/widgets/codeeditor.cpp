/*
 * A plain-text code editor with syntax colouring, a line-number gutter and a vertical line at the
 * right margin. Every editor uses one shared repository, which loads the bundled definitions. The
 * constructor reads the theme's colours once into the palette and the gutter colour fields. The
 * Gutter child sends its painting back to paintGutter. updateRequest and blockCountChanged keep
 * the gutter scrolled and sized with the text. A font change works out the tab stops, the margin
 * position and the gutter width again.
 */
#include "widgets/codeeditor.h"
#include "widgets/tabkeys.h"

#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/SyntaxHighlighter>
#include <KSyntaxHighlighting/Theme>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <memory>

// Q_INIT_RESOURCE has to be used outside any namespace. Calling it also keeps the definitions
// in the binary when the editor comes from a static library.
static void initSyntaxResource()
{
    Q_INIT_RESOURCE(syntax);
}

namespace {

using KSyntaxHighlighting::Repository;
using KSyntaxHighlighting::Theme;

// Loading every definition's metadata is not cheap, so all editors share one repository.
Repository &repository()
{
    // Initialised once under the C++ static rules. The resource is registered before the search
    // path is added, so ":/lexorin-syntax" exists when definitions are looked up.
    static const std::unique_ptr<Repository> repo = [] {
        initSyntaxResource();
        auto r = std::make_unique<Repository>();
        r->addCustomSearchPath(QStringLiteral(":/lexorin-syntax"));
        return r;
    }();
    return *repo;
}

Theme editorTheme()
{
    const Theme theme = repository().theme(QStringLiteral("Lexorin"));
    // Falls back to the library's light default when no theme named "Lexorin" is found.
    return theme.isValid() ? theme : repository().defaultTheme(Repository::LightTheme);
}

QString definitionFor(CodeEditor::Highlighter h)
{
    switch (h) {
    case CodeEditor::Highlighter::Pascal: return QStringLiteral("Lexorin Pascal");
    case CodeEditor::Highlighter::Cpp: return QStringLiteral("C++");
    case CodeEditor::Highlighter::Java: return QStringLiteral("Java");
    case CodeEditor::Highlighter::VB: return QStringLiteral("Lexorin VB");
    // The HTML flavour, because examples open with <?php and may carry markup around it.
    case CodeEditor::Highlighter::Php: return QStringLiteral("PHP (HTML)");
    }
    // Reached only for a value outside the listed ones; the empty name gives an invalid
    // definition.
    return QString();
}

QFont editorFont()
{
    // The font family list is checked once per process.
    static const bool hasCourierNew = QFontDatabase().families().contains(QStringLiteral("Courier New"));
    QFont font = hasCourierNew ? QFont(QStringLiteral("Courier New"), 10)
                               : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QColor editorColor(const Theme &theme, Theme::EditorColorRole role)
{
    return QColor::fromRgba(theme.editorColor(role));
}

} // namespace

class CodeEditor::Gutter : public QWidget
{
public:
    // A child widget drawn over the left viewport margin that updateGutterWidth reserves.
    explicit Gutter(CodeEditor *editor) : QWidget(editor), m_editor(editor) {}
    QSize sizeHint() const override { return QSize(m_editor->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent *event) override { m_editor->paintGutter(event); }

private:
    CodeEditor *m_editor;
};

CodeEditor::CodeEditor(QWidget *parent)
    : QPlainTextEdit(parent), m_gutter(new Gutter(this))
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    tabkeys::ctrlTabLeaves(this);

    // All colours are taken once here; a later theme change is not picked up.
    const Theme theme = editorTheme();
    m_gutterBackground = editorColor(theme, Theme::IconBorder);
    m_gutterBorder = editorColor(theme, Theme::Separator);
    m_lineNumber = editorColor(theme, Theme::LineNumbers);
    m_currentLineNumber = editorColor(theme, Theme::CurrentLineNumber);
    m_marginLine = editorColor(theme, Theme::WordWrapMarker);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, editorColor(theme, Theme::BackgroundColor));
    pal.setColor(QPalette::Text, QColor::fromRgba(theme.textColor(Theme::Normal)));
    pal.setColor(QPalette::Highlight, editorColor(theme, Theme::TextSelection));
    pal.setColor(QPalette::HighlightedText, QColor::fromRgba(theme.selectedTextColor(Theme::Normal)));
    setPalette(pal);

    // The highlighter is created on the document and stays with it.
    m_syntax = new KSyntaxHighlighting::SyntaxHighlighter(document());
    m_syntax->setTheme(theme);

    // The gutter width depends on the digit count, so it is recomputed when the number of lines
    // changes.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGutterWidth(); });
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::updateGutter);
    connect(this, &QPlainTextEdit::cursorPositionChanged, m_gutter, qOverload<>(&QWidget::update));

    setFont(editorFont());
    applyFontMetrics();
    // New editors colour as Pascal until setHighlighter is called.
    setHighlighter(Highlighter::Pascal);
}

void CodeEditor::setHighlighter(Highlighter h)
{
    m_highlighter = h;
    // An unknown name gives an invalid definition, which leaves the text uncoloured.
    m_syntax->setDefinition(repository().definitionForName(definitionFor(h)));
}

QString CodeEditor::definitionName() const
{
    return m_syntax->definition().name();
}

// The first substring that matches wins, in the order below. Example: "VC++ Java" gives Java,
// because "java" is tested before "vc". A name with no match gives Pascal.
CodeEditor::Highlighter CodeEditor::highlighterFor(const QString &libraryDisplayName)
{
    // ASCII-only folding: QString::toLower would also turn letters such as U+0130 into 'i'.
    QString name = libraryDisplayName;
    for (QChar &c : name) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    if (name.contains(QLatin1String("delphi")))
        return Highlighter::Pascal;
    if (name.contains(QLatin1String("java")))
        return Highlighter::Java;
    if (name.contains(QLatin1String("php")))
        return Highlighter::Php;
    if (name.contains(QLatin1String("vb")))
        return Highlighter::VB;
    if (name.contains(QLatin1String("vc")))
        return Highlighter::Cpp;
    return Highlighter::Pascal;
}

int CodeEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    // Example: 1234 lines gives n = 1234, 123, 12, 1, so digits is 4 and the width is five '9'
    // advances plus 1.
    for (int n = qMax(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    // One extra digit's width split as padding on both sides of the numbers.
    return fontMetrics().horizontalAdvance(QLatin1Char('9')) * (digits + 1) + 1;
}

void CodeEditor::updateGutterWidth()
{
    // The margin keeps the text clear of the gutter; the gutter is then placed over that strip.
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    const QRect cr = contentsRect();
    m_gutter->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void CodeEditor::updateGutter(const QRect &rect, int dy)
{
    // A scroll moves the painted numbers; otherwise only the changed strip is repainted.
    if (dy)
        m_gutter->scroll(0, dy);
    else
        m_gutter->update(0, rect.y(), m_gutter->width(), rect.height());
    // When the whole viewport is refreshed, the gutter width is set again as well.
    if (rect.contains(viewport()->rect()))
        updateGutterWidth();
}

void CodeEditor::applyFontMetrics()
{
    const QFontMetricsF fm(font());
    // A tab spans four spaces of the current font.
    setTabStopDistance(4 * fm.horizontalAdvance(QLatin1Char(' ')));
    // The whole run rather than one advance times 160, so rounding matches the laid-out text.
    m_marginX = fm.horizontalAdvance(QString(RightMarginColumn, QLatin1Char('x')));
    updateGutterWidth();
    viewport()->update();
}

void CodeEditor::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    updateGutterWidth();
}

void CodeEditor::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyFontMetrics();
}

void CodeEditor::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    // contentOffset goes negative when the text is scrolled sideways, so the margin line moves
    // with the text.
    const qreal x = contentOffset().x() + document()->documentMargin() + m_marginX;
    // right() is inclusive, hence +1; when the line lies outside the repainted area, nothing is
    // drawn.
    if (x < event->rect().left() || x > event->rect().right() + 1)
        return;
    QPainter painter(viewport());
    painter.setPen(m_marginLine);
    painter.drawLine(QLineF(x, event->rect().top(), x, event->rect().bottom() + 1));
}

void CodeEditor::paintGutter(QPaintEvent *event)
{
    QPainter painter(m_gutter);
    painter.fillRect(event->rect(), m_gutterBackground);
    painter.setFont(font());

    // Leaves half a digit of padding on the right, the other half of the extra digit counted in
    // lineNumberAreaWidth.
    const int textRight = m_gutter->width() - fontMetrics().horizontalAdvance(QLatin1Char('9')) / 2 - 1;
    const int current = textCursor().blockNumber();
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    // The top of the first visible block, in viewport coordinates, which the gutter shares.
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    // Stops at the first block that starts below the repainted area.
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        // Only visible blocks that overlap the area are drawn; each block still moves top down by
        // its height.
        if (block.isVisible() && top + height >= event->rect().top()) {
            // The line that holds the cursor gets its own colour; cursorPositionChanged repaints
            // the gutter so that it follows.
            painter.setPen(number == current ? m_currentLineNumber : m_lineNumber);
            painter.drawText(QRectF(0, top, textRight, fontMetrics().height()),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(number + 1));
        }
        block = block.next();
        top += height;
        ++number;
    }

    painter.setPen(m_gutterBorder);
    const int edge = m_gutter->width() - 1;
    // The border sits in the gutter's last pixel column, beside the text.
    painter.drawLine(edge, event->rect().top(), edge, event->rect().bottom());
}
