#pragma once
#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

class QWidget;

// A font text: "name,charset,size,[styles],[colour]", for example
// "宋体,134,9,[Bold|Underline],[clRed]". Styles are Bold, Italic, Underline and Strikeout joined
// by '|'; the colour is a toolkit identifier ("clRed", "clGreen" ...) or a number in the
// toolkit's $00BBGGRR form.
struct FontText {
    QString name;
    int charset = 1;
    int size = 9;   // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QColor color;

    QFont font(const QFont &base = QFont()) const;
};

// The linked labels' two looks.
QString linkHoverFontText();   // "宋体,134,9,[Bold|Underline],[clRed]"
QString linkNormalFontText();  // "宋体,134,9,[],[clGreen]"

// Reads a font text; nothing for a text that does not have the form above (a missing field,
// a size or character set that is not a number, brackets missing, an unknown style or colour).
std::optional<FontText> parseFontText(const QString &text);
// A toolkit colour identifier or number; an invalid colour when it names none.
QColor colorFromIdent(const QString &ident);
// Sets the widget's font and text colour from a font text. A malformed text changes nothing
// and gives false.
bool applyFontText(QWidget *widget, const QString &text);
