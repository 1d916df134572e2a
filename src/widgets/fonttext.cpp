#include "widgets/fonttext.h"
#include "util/text.h"

#include <QPalette>
#include <QWidget>

using lexorin::trimText;

namespace {

struct NamedColor {
    const char *name;
    QRgb rgb;
};

// The toolkit's fixed colour identifiers with their RGB values.
const NamedColor namedColors[] = {
    {"clBlack", 0x000000},     {"clMaroon", 0x800000}, {"clGreen", 0x008000},
    {"clOlive", 0x808000},     {"clNavy", 0x000080},   {"clPurple", 0x800080},
    {"clTeal", 0x008080},      {"clGray", 0x808080},   {"clSilver", 0xC0C0C0},
    {"clRed", 0xFF0000},       {"clLime", 0x00FF00},   {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},      {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
    {"clWhite", 0xFFFFFF},     {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0},
    {"clCream", 0xFFFBF0},     {"clMedGray", 0xA0A0A4}, {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},    {"clWindowText", 0x000000}, {"clWindow", 0xFFFFFF},
};

// A decimal integer with nothing else around it but blanks.
std::optional<int> readInt(const QString &field)
{
    bool ok = false;
    const int v = trimText(field).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// The inside of "[...]"; nothing when the brackets are missing.
std::optional<QString> bracketed(const QString &field)
{
    const QString t = trimText(field);
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return std::nullopt;
    return t.mid(1, t.size() - 2);
}

} // namespace

QFont FontText::font(const QFont &base) const
{
    QFont f = base;
    f.setFamily(name);
    f.setPointSize(size);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    return f;
}

QString linkHoverFontText()
{
    return QStringLiteral("宋体,134,9,[Bold|Underline],[clRed]");
}

QString linkNormalFontText()
{
    return QStringLiteral("宋体,134,9,[],[clGreen]");
}

QColor colorFromIdent(const QString &identIn)
{
    const QString ident = trimText(identIn);
    for (const NamedColor &c : namedColors) {
        if (ident.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return QColor::fromRgb(c.rgb);
    }
    // A number is $00BBGGRR (or its decimal value); a high byte other than 0 is a system colour.
    bool ok = false;
    const qlonglong v = ident.startsWith(QLatin1Char('$')) ? ident.mid(1).toLongLong(&ok, 16)
                                                           : ident.toLongLong(&ok, 10);
    if (!ok || v < 0 || v > 0xFFFFFF)
        return QColor();
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

std::optional<FontText> parseFontText(const QString &text)
{
    // The first four fields end at a comma; the colour is all the rest.
    QStringList fields;
    QString rest = text;
    for (int i = 0; i < 4; ++i) {
        const int comma = rest.indexOf(QLatin1Char(','));
        if (comma < 0)
            return std::nullopt;
        fields << rest.left(comma);
        rest = rest.mid(comma + 1);
    }
    fields << rest;

    FontText ft;
    ft.name = trimText(fields[0]);
    const auto charset = readInt(fields[1]);
    const auto size = readInt(fields[2]);
    const auto styles = bracketed(fields[3]);
    const auto colour = bracketed(fields[4]);
    if (ft.name.isEmpty() || !charset || !size || !styles || !colour)
        return std::nullopt;
    if (*charset < 0 || *charset > 255 || *size <= 0 || *size > 1638)
        return std::nullopt;
    ft.charset = *charset;
    ft.size = *size;

    const QStringList names = styles->split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &raw : names) {
        const QString s = trimText(raw);
        if (s == QLatin1String("Bold"))
            ft.bold = true;
        else if (s == QLatin1String("Italic"))
            ft.italic = true;
        else if (s == QLatin1String("Underline"))
            ft.underline = true;
        else if (s == QLatin1String("Strikeout"))
            ft.strikeOut = true;
        else
            return std::nullopt;
    }

    ft.color = colorFromIdent(*colour);
    if (!ft.color.isValid())
        return std::nullopt;
    return ft;
}

bool applyFontText(QWidget *widget, const QString &text)
{
    const auto ft = parseFontText(text);
    if (!widget || !ft)
        return false;
    widget->setFont(ft->font(widget->font()));
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, ft->color);
    pal.setColor(QPalette::Text, ft->color);
    widget->setPalette(pal);
    // The widget's own rule outranks the theme's, so the colour survives the style sheet. It
    // names the widget's exact class: a bare rule would also colour the widget's tooltip.
    widget->setStyleSheet(QStringLiteral(".%1 { color: %2; }")
                              .arg(QLatin1String(widget->metaObject()->className()), ft->color.name()));
    return true;
}
