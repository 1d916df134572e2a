#pragma once
#include <QColor>
#include <QPlainTextEdit>
#include <QString>

namespace KSyntaxHighlighting {
class SyntaxHighlighter;
}

// The example view of the function pages: a plain-text editor with line numbers in a gutter,
// a fixed-pitch font, no wrapping, a right-margin line at column 160 and syntax colouring
// chosen by the library's language. Tab indents; Ctrl+Tab moves the focus on.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    enum class Highlighter { Pascal, Cpp, Java, VB, Php };

    explicit CodeEditor(QWidget *parent = nullptr);

    void setHighlighter(Highlighter h);
    Highlighter highlighter() const { return m_highlighter; }
    // The KSyntaxHighlighting definition in use; empty when none could be loaded.
    QString definitionName() const;

    // Picks the language from a library's display name ("Delphi函数库", "VB函数库" ...).
    static Highlighter highlighterFor(const QString &libraryDisplayName);

    int lineNumberAreaWidth() const;
    static constexpr int RightMarginColumn = 160;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Gutter;
    void paintGutter(QPaintEvent *event);
    void updateGutterWidth();
    void updateGutter(const QRect &rect, int dy);
    void applyFontMetrics();

    Gutter *m_gutter = nullptr;
    KSyntaxHighlighting::SyntaxHighlighter *m_syntax = nullptr;
    Highlighter m_highlighter = Highlighter::Pascal;
    QColor m_gutterBackground;
    QColor m_gutterBorder;
    QColor m_lineNumber;
    QColor m_currentLineNumber;
    QColor m_marginLine;
    qreal m_marginX = 0; // width of RightMarginColumn characters in the current font
};
